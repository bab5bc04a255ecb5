#pragma once
// The records a document may be linked to from its detail page: for each kind, in a fixed order, the business's
// 100 newest records, whether or not the kind's module is switched on. A kind joins this list when the table it
// reads has what its label needs: today sales invoices, purchase orders, customers and employees; jobs and
// projects come before them with their modules.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrio::db {
class Session;
}

namespace tavrio::documents {

inline constexpr std::int64_t ATTACH_TARGETS_PER_KIND = 100;

struct AttachTarget {
  std::string module;
  std::int64_t record_id = 0;
  std::string value;  // "{module}:{record_id}"
  std::string label;  // "{kind} · {record label}"
};

[[nodiscard]] std::vector<AttachTarget> attachment_targets(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::documents

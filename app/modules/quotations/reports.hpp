#pragma once
// The module's read queries: the register the list page shows, and three summaries no screen shows yet.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/quotations/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::quotations {

// One status with how many records carry it and the sum of their amounts.
struct StatusSummary {
  std::string status{};
  std::int64_t count = 0;
  Money amount = 0;
};

// The business's quotations, newest date first, then highest id; only those of the status when one is given (an
// empty status means all).
[[nodiscard]] std::vector<Quotation> quotation_register(db::Session& db, std::int64_t business_id,
                                                        const std::optional<std::string>& status = std::nullopt);
// Per quotation status present: the count and the sum of the totals, by status name.
[[nodiscard]] std::vector<StatusSummary> quotation_pipeline(db::Session& db, std::int64_t business_id);
// The "sent" quotations valid until at most `last_day` ("YYYY-MM-DD"), soonest first, then id.
[[nodiscard]] std::vector<Quotation> expiring_quotations(db::Session& db, std::int64_t business_id,
                                                         const std::string& last_day);
// Per lead status present: the count and the sum of the estimated values, by status name.
[[nodiscard]] std::vector<StatusSummary> lead_pipeline(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::quotations

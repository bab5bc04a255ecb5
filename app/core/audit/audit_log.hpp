#pragma once
// Reading the audit trail every screen writes through `_audit`: the rows of a business's users, narrowed by
// the administrator's filters, newest first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrio {

namespace db {
class Session;
}

inline constexpr std::size_t AUDIT_LOG_ROW_LIMIT = 500;

// The filters as the viewer receives them; an empty text does not narrow.
struct AuditLogFilters {
  std::string user_id{};     // a whole number
  std::string table_name{};
  std::string action{};
  std::string date_from{};   // an ISO date, or date and time: rows at or after it
  std::string date_to{};     // an ISO date: rows before the start of the following day
};

struct AuditLogRow {
  std::int64_t id = 0;
  std::string table_name;
  std::int64_t record_id = 0;
  std::string action;
  std::optional<std::string> changes;  // JSON: field → [old, new]
  std::int64_t user_id = 0;
  std::string created_at;
};

struct BusinessUser {
  std::int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::string username;
};

// At most AUDIT_LOG_ROW_LIMIT rows of the business's users (rows without a user are never listed), newest
// first. The dates are compared with the stored UTC times as they are. A filter that does not parse is
// refused with std::invalid_argument: the filter form only sends well-formed values.
[[nodiscard]] std::vector<AuditLogRow> audit_log_rows(db::Session& db, std::int64_t business_id,
                                                      const AuditLogFilters& filters);

// The distinct table names among the business users' audit rows, sorted.
[[nodiscard]] std::vector<std::string> audited_tables(db::Session& db, std::int64_t business_id);

// Every user of the business, by id.
[[nodiscard]] std::vector<BusinessUser> business_users(db::Session& db, std::int64_t business_id);

}  // namespace tavrio

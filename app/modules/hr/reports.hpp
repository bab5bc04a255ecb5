#pragma once
// The hr module's reports. They read only; "today" is the business's local date.

#include <cstdint>
#include <optional>

#include "app/core/reports/report_definition.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

// One row per balance row of the year (by default the current year) of the business's active employees (of the
// branch, when given), in the balance rows' order: employee_number, name, leave_type ("Unknown" for a type that
// is not the business's), entitled, taken, balance; then employee_id, by which the profile picks its own rows.
[[nodiscard]] ReportResult leave_balances_report(db::Session& db, std::int64_t business_id,
                                                 std::optional<int> year = std::nullopt,
                                                 std::optional<std::int64_t> branch_id = std::nullopt);

}  // namespace tavrio::hr

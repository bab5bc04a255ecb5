#pragma once
// The hr module's reports. They read only; "today" is the business's local date.

#include <cstdint>
#include <optional>

#include "app/core/reports/report_definition.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

inline constexpr int CONTRACT_EXPIRY_DAYS = 90;

// The business's active employees (of the branch, when given) by last name, then first name, with their statutory
// and payment identifiers: employee_number, name, department, employment_type, hire_date, national_id,
// tin_number, nssf_number, bank_name, bank_account, mobile_money_number, phone.
[[nodiscard]] ReportResult employee_register(db::Session& db, std::int64_t business_id,
                                             std::optional<std::int64_t> branch_id = std::nullopt);

// One row per employee of the business, whatever their status (of the branch, when given), in id order, counting
// the register's days of the period (by default from the 1st of this month to today) per status and summing
// their hours: employee_number, name, present, absent, late, half_day, on_leave, hours.
[[nodiscard]] ReportResult attendance_summary(db::Session& db, std::int64_t business_id,
                                              std::optional<Date> date_from = std::nullopt,
                                              std::optional<Date> date_to = std::nullopt,
                                              std::optional<std::int64_t> branch_id = std::nullopt);

// The contracts of the business's employees, whatever their status, ending by today plus `days`, ended ones
// included, by end date: employee_number, name, contract_type, end_date, days_remaining (negative once past).
[[nodiscard]] ReportResult contract_expiries(db::Session& db, std::int64_t business_id,
                                             int days = CONTRACT_EXPIRY_DAYS);

// The active employees per department (0 for an empty one), then "Unassigned" for those without one when there
// are any; largest first, equal counts in department order with "Unassigned" after them: department, headcount.
[[nodiscard]] ReportResult headcount_by_department(db::Session& db, std::int64_t business_id);

// The period's joiners and leavers and the leavers as a percentage of the average headcount, to one decimal; by
// default from 1 January to today. One object: date_from, date_to, joiners, leavers, turnover_rate_percent.
[[nodiscard]] ReportResult turnover(db::Session& db, std::int64_t business_id,
                                    std::optional<Date> date_from = std::nullopt,
                                    std::optional<Date> date_to = std::nullopt);

// One row per balance row of the year (by default the current year) of the business's active employees (of the
// branch, when given), in the balance rows' order: employee_number, name, leave_type ("Unknown" for a type that
// is not the business's), entitled, taken, balance; then employee_id, by which the profile picks its own rows.
[[nodiscard]] ReportResult leave_balances_report(db::Session& db, std::int64_t business_id,
                                                 std::optional<int> year = std::nullopt,
                                                 std::optional<std::int64_t> branch_id = std::nullopt);

}  // namespace tavrio::hr

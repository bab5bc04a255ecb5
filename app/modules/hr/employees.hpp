#pragma once
// The people of the business: creating, changing and terminating employees, the warnings the forms ask to be
// confirmed, the link to a user account, departments, positions and contracts. Every writer adds and flushes in
// the caller's write transaction and never commits; a refusal is a ValueError carrying the sentence the screens
// show. "Today" is the business's local date.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

// Sorted, as the refusal of an unknown type lists them.
inline constexpr std::array<std::string_view, 4> VALID_EMPLOYMENT_TYPES{"casual", "contract", "permanent", "probation"};
inline constexpr int MINIMUM_HIRE_AGE_YEARS = 16;
inline constexpr int YOUNG_WORKER_WARNING_AGE_YEARS = 18;

// ---- Employees

// Numbers the employee from the business's "employee" counter ("EMP-2026-0001"), writes it active with the
// acting user as its creator, audits the creation and opens its onboarding checklist.
Employee create_employee(db::Session& db, const EmployeeCreate& input, const User& acting);

// Writes the twenty fields, audits those that changed as [old, new] (none changed: no audit row) and sets the
// acting user as the last editor either way. Status, end date, number and user link stay as they are.
Employee update_employee(db::Session& db, std::int64_t employee_id, const EmployeeUpdate& input, const User& acting);

// Ends the employment at once, whatever the end date; the audit row keeps the reason. Opens the offboarding
// checklist. Nothing else changes: the linked user account stays active.
Employee terminate_employee(db::Session& db, std::int64_t employee_id, const Date& end_date, std::string_view reason,
                            const User& acting);

// The sentences the forms ask the user to confirm before saving; never refuses. `leave_out` is the employee being
// edited, left out of the duplicate-phone check.
[[nodiscard]] std::vector<std::string> employee_warnings(db::Session& db, std::int64_t business_id,
                                                         const EmployeeFields& input,
                                                         std::optional<std::int64_t> leave_out = std::nullopt);

// Links the employee to the user account, replacing an earlier link; audited when an acting user is given, and then
// the employee is looked up within the acting user's business.
Employee link_employee_to_user(db::Session& db, std::int64_t employee_id, std::int64_t user_id,
                               const User* acting = nullptr);

// The employee by id alone, whatever the business, or nothing: for callers that start from a row already tied to
// the business (a leave request, an attendance mark).
[[nodiscard]] std::optional<Employee> find_employee_by_id(db::Session& db, std::int64_t employee_id);

// The employee within the business, or nothing.
[[nodiscard]] std::optional<Employee> find_employee(db::Session& db, std::int64_t business_id,
                                                    std::int64_t employee_id);

struct UntakenLeave {
  std::string leave_type;
  double balance = 0;
};
// The employee's leave balances above 0 of the year (by default the business's current year).
[[nodiscard]] std::vector<UntakenLeave> untaken_leave_summary(db::Session& db, std::int64_t employee_id,
                                                              std::optional<int> year = std::nullopt);

// "2 years, 4 months", "1 year, 1 month", "0 months"; "—" without a hire date. As of the business's today unless
// given.
[[nodiscard]] std::string service_length(const std::optional<Date>& hire_date,
                                         const std::optional<Date>& as_of = std::nullopt);

// ---- Departments and positions (not audited)

Department create_department(db::Session& db, std::int64_t business_id, std::string_view name,
                             std::optional<std::int64_t> parent_department_id = std::nullopt,
                             std::optional<std::int64_t> manager_id = std::nullopt,
                             const std::optional<std::string>& cost_centre = std::nullopt,
                             const User* acting = nullptr);
Department update_department(db::Session& db, std::int64_t department_id, std::int64_t business_id,
                             std::string_view name, std::optional<std::int64_t> parent_department_id,
                             std::optional<std::int64_t> manager_id, const std::optional<std::string>& cost_centre,
                             const User& acting);
Position create_position(db::Session& db, std::int64_t business_id, std::string_view title,
                         std::optional<std::int64_t> department_id = std::nullopt,
                         const std::optional<std::string>& grade = std::nullopt,
                         const std::optional<std::string>& description = std::nullopt, const User* acting = nullptr);
Position update_position(db::Session& db, std::int64_t position_id, std::int64_t business_id, std::string_view title,
                         std::optional<std::int64_t> department_id, const std::optional<std::string>& grade,
                         const std::optional<std::string>& description, const User& acting);

// The business's departments by name, positions by title.
[[nodiscard]] std::vector<Department> departments_of(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::vector<Position> positions_of(db::Session& db, std::int64_t business_id);

// ---- Contracts (not audited)

Contract create_contract(db::Session& db, std::int64_t employee_id, const std::optional<std::string>& contract_type,
                         const std::optional<Date>& start_date, const std::optional<Date>& end_date,
                         const std::optional<std::string>& document_path = std::nullopt,
                         const std::optional<std::string>& terms = std::nullopt);

}  // namespace tavrio::hr

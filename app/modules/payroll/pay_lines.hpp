#pragma once
// One employee's pay lines for one month, as the payroll calculation reads them when it runs: the basic pay of the
// salary structure in force, every current allowance and non-statutory deduction at its full monthly amount.
// Amounts are whole shillings; a product too large for them throws std::overflow_error rather than wrapping.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/hr/tables.hpp"
#include "app/modules/payroll/statutory.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::payroll {

// An allowance as it enters the pay, and the text of its payslip line (the type's name).
struct AllowancePayLine {
  AllowanceLine line;
  std::string description;
};

// A deduction other than PAYE, NSSF and LST, and the text of its payslip line.
struct DeductionPayLine {
  Money amount = 0;
  std::string description;
};

// The employee's attendance days from start to end (both included) marked "present" or "late".
[[nodiscard]] int days_worked(db::Session& db, std::int64_t employee_id, const Date& period_start,
                              const Date& period_end);

// The basic pay for the month from `period_start` to `period_end`, by the structure in force (none: 0). A casual
// employee, and any employee on a daily structure, is paid the salary for each day worked; a weekly structure
// pays 52 weeks' salary over 12 months, rounded once, half up; a monthly one pays the salary as it stands.
[[nodiscard]] Money basic_salary(db::Session& db, const hr::Employee& employee, const Date& period_start,
                                 const Date& period_end);

// One line per allowance the employee has, by type name.
[[nodiscard]] std::vector<AllowancePayLine> allowance_lines(db::Session& db, std::int64_t employee_id);

// One line per deduction the employee has whose type is not statutory, by type name.
[[nodiscard]] std::vector<DeductionPayLine> other_deduction_lines(db::Session& db, std::int64_t employee_id);

}  // namespace tavrio::payroll

/*
 * Turns an employee's stored pay set-up into the amounts that one month's pay is built from. Basic
 * pay takes the structure that overlaps the period, then chooses between a rate per day worked, a
 * weekly rate spread over the year and the plain salary. Allowances and deductions come from the
 * pay set-up queries and are reshaped into lines in the order they arrive.
 */
#include "app/modules/payroll/pay_lines.hpp"

#include <string_view>

#include "app/base/clock.hpp"
#include "app/base/rounding.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/attendance.hpp"
#include "app/modules/payroll/pay_setup.hpp"

namespace tavrio::payroll {

namespace {

constexpr std::string_view kCasual = "casual";
constexpr std::string_view kLate = "late";
constexpr WideInt kWeeksPerYear = 52;
constexpr WideInt kMonthsPerYear = 12;

bool paid_by_the_day(const hr::Employee& employee, const SalaryStructure& structure) {
  // Casual employment outweighs the structure's frequency: a casual employee on a weekly structure
  // with a salary of 30,000 and 20 days worked gets 600,000.
  return employee.fields.employment_type == kCasual || structure.pay_frequency == DAILY;
}

// A month of a weekly salary: 52 weeks' worth over 12 months, exact and rounded once.
Money weekly_salary_for_a_month(Money weekly) {
  // A weekly 100,000 gives 5,200,000 / 12 = 433,333.33, so 433,333. Multiplying first, in the wide
  // type, keeps the fraction until the single rounding.
  return narrow_to_int64(divide_rounded_wide(WideInt{weekly} * kWeeksPerYear, kMonthsPerYear, Rounding::HalfUp),
                         "a month of the weekly salary does not fit");
}

}  // namespace

int days_worked(db::Session& db, std::int64_t employee_id, const Date& period_start, const Date& period_end) {
  const auto counted = db.scalar_int64(
      "SELECT count(*) FROM attendance WHERE employee_id = ? AND date >= ? AND date <= ? AND status IN (?, ?)",
      employee_id, format_date(period_start), format_date(period_end), hr::PRESENT, kLate);
  return static_cast<int>(counted.value_or(0));
}

Money basic_salary(db::Session& db, const hr::Employee& employee, const Date& period_start, const Date& period_end) {
  const auto structure = current_salary_structure(db, employee.id, period_start, period_end);
  if (!structure) return 0;
  if (paid_by_the_day(employee, *structure)) {
    return checked_mul(structure->basic_salary, days_worked(db, employee.id, period_start, period_end));
  }
  // A structure with no pay frequency matches neither test and is paid like a monthly one.
  if (structure->pay_frequency == WEEKLY) return weekly_salary_for_a_month(structure->basic_salary);
  return structure->basic_salary;
}

std::vector<AllowancePayLine> allowance_lines(db::Session& db, std::int64_t employee_id) {
  std::vector<AllowancePayLine> lines;
  for (auto& [assignment, type] : employee_allowances(db, employee_id)) {
    // The name can be moved out because the loop runs over its own returned list, which is not
    // read again.
    lines.push_back(
        {.line = {.amount = assignment.amount, .is_taxable = type.is_taxable}, .description = std::move(type.name)});
  }
  return lines;
}

std::vector<DeductionPayLine> other_deduction_lines(db::Session& db, std::int64_t employee_id) {
  std::vector<DeductionPayLine> lines;
  for (auto& [assignment, type] : employee_deductions(db, employee_id)) {
    lines.push_back({.amount = assignment.amount, .description = std::move(type.name)});
  }
  return lines;
}

}  // namespace tavrio::payroll

// One employee's pay lines for a month over a real database: the days worked, the basic pay of each kind of
// employee and structure, and the allowance and deduction lines.

#include "app/modules/payroll/pay_lines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/modules/payroll/pay_setup_fixture.hpp"

namespace tavrio::payroll {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PayLines : public PaySetupFixture {
 protected:
  // May 2026, the month every case below is paid for.
  Money may_basic_pay(const hr::Employee& employee) {
    return basic_salary(db(), employee, day("2026-05-01"), day("2026-05-31"));
  }
  int may_days_worked(const hr::Employee& employee) {
    return days_worked(db(), employee.id, day("2026-05-01"), day("2026-05-31"));
  }
  // Three qualifying days in May, on its first and last days among them, beside days that do not count.
  void three_days_in_may(const hr::Employee& employee) {
    mark(employee, "2026-04-30", "present");
    mark(employee, "2026-05-01", "present");
    mark(employee, "2026-05-04", "late");
    mark(employee, "2026-05-05", "half_day");
    mark(employee, "2026-05-06", "absent");
    mark(employee, "2026-05-07", "on_leave");
    mark(employee, "2026-05-31", "present");
    mark(employee, "2026-06-01", "present");
  }
  // A structure written as it stands, beyond what the forms accept.
  void stored_structure(const hr::Employee& employee, Money basic_salary, const std::string& frequency) {
    db().execute("INSERT INTO salary_structures (employee_id, basic_salary, pay_frequency, effective_from) "
                 "VALUES (?, ?, ?, '2026-01-01')",
                 employee.id, basic_salary, frequency);
  }
};

TEST_F(PayLines, DaysWorkedCountPresentAndLateWithinThePeriodBothEndsIncluded) {
  const auto employee = hire();
  three_days_in_may(employee);
  mark(hire("Sarah"), "2026-05-12", "present");
  EXPECT_EQ(may_days_worked(employee), 3);
  EXPECT_EQ(days_worked(db(), employee.id, day("2026-05-02"), day("2026-05-30")), 1);
  EXPECT_EQ(days_worked(db(), employee.id, day("2026-05-31"), day("2026-05-31")), 1);
}

TEST_F(PayLines, BasicPayFollowsTheEmploymentTypeAndTheFrequency) {
  struct Case {
    std::string what;
    std::string employment_type;
    std::string frequency;  // empty: no structure
    Money basic_salary;
    bool attended;  // three days in May, else none
    Money expected;
  };
  const std::vector<Case> cases = {
      {"a permanent monthly salary as it stands", "permanent", "monthly", 500'000, true, 500'000},
      {"a permanent monthly salary without attendance", "permanent", "monthly", 500'000, false, 500'000},
      {"a casual's monthly salary by the day", "casual", "monthly", 500'000, true, 1'500'000},
      {"a permanent daily salary by the day", "permanent", "daily", 20'000, true, 60'000},
      {"a daily salary without attendance", "contract", "daily", 20'000, false, 0},
      {"a casual without attendance", "casual", "monthly", 500'000, false, 0},
      {"a casual's weekly salary by the day", "casual", "weekly", 100'000, true, 300'000},
      {"a weekly salary, 52 weeks over 12 months, rounded down", "permanent", "weekly", 100'000, true, 433'333},
      {"a weekly salary, rounded up", "probation", "weekly", 100'001, false, 433'338},
      {"the largest weekly salary", "permanent", "weekly", 999'999'999'999, false, 4'333'333'333'329},
      {"a salary of 0", "permanent", "weekly", 0, true, 0},
      {"no structure", "permanent", "", 0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto employee = hire_as(c.employment_type);
    if (c.attended) three_days_in_may(employee);
    if (!c.frequency.empty()) {
      (void)create_salary_structure(db(), employee.id, c.basic_salary, c.frequency, day("2026-02-01"));
    }
    EXPECT_EQ(may_basic_pay(employee), c.expected);
  }
}

TEST_F(PayLines, AChangeOnThe16thPaysTheNewStructureForTheWholeMonthAndTheOldOneBefore) {
  const auto employee = hire();
  (void)create_salary_structure(db(), employee.id, 400'000, "monthly", day("2026-01-01"));
  (void)create_salary_structure(db(), employee.id, 600'000, "monthly", day("2026-05-16"));
  EXPECT_EQ(may_basic_pay(employee), 600'000);
  EXPECT_EQ(basic_salary(db(), employee, day("2026-04-01"), day("2026-04-30")), 400'000);
}

TEST_F(PayLines, ABasicPayTooLargeForAnAmountIsRefusedRatherThanWrapped) {
  const auto by_the_day = hire_as("casual");
  three_days_in_may(by_the_day);
  stored_structure(by_the_day, std::numeric_limits<Money>::max() / 2, "monthly");
  EXPECT_THROW((void)may_basic_pay(by_the_day), std::overflow_error);

  const auto weekly = hire("Sarah");
  stored_structure(weekly, std::numeric_limits<Money>::max(), "weekly");
  EXPECT_THROW((void)may_basic_pay(weekly), std::overflow_error);
}

TEST_F(PayLines, AllowanceAndDeductionLinesCarryEachAmountTheTypesFlagAndNameAndNoStatutoryType) {
  const auto employee = hire();
  const auto housing = create_allowance_type(db(), kShop, "Housing", true, 0, officer_);
  const auto transport = create_allowance_type(db(), kShop, "Transport", false, 0, officer_);
  const auto welfare = create_deduction_type(db(), kShop, "Welfare", 0, officer_);
  (void)assign_allowance(db(), employee.id, transport.id, 0);
  (void)assign_allowance(db(), employee.id, housing.id, 200'000);
  (void)assign_deduction(db(), employee.id, welfare.id, 5'000);
  (void)assign_deduction(db(), employee.id, statutory_deduction_type("NSSF"), 40'000);

  std::vector<std::string> allowances;
  for (const auto& [line, description] : allowance_lines(db(), employee.id)) {
    allowances.push_back(fmt::format("{} {} {}", description, line.amount, line.is_taxable ? "taxable" : "untaxed"));
  }
  EXPECT_THAT(allowances, ElementsAre("Housing 200000 taxable", "Transport 0 untaxed"));
  std::vector<std::string> deductions;
  for (const auto& [amount, description] : other_deduction_lines(db(), employee.id)) {
    deductions.push_back(fmt::format("{} {}", description, amount));
  }
  EXPECT_THAT(deductions, ElementsAre("Welfare 5000"));
  EXPECT_THAT(allowance_lines(db(), hire("Sarah").id), IsEmpty());
}

}  // namespace
}  // namespace tavrio::payroll

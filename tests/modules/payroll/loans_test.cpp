// Staff loans over a real database: the refusals of a new loan, one active loan at a time, which loan the readers
// offer when an undo has made two active, what a month's repayment may take, and the repayment line's text.

#include "app/modules/payroll/loans.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "tests/modules/payroll/pay_setup_fixture.hpp"
#include "tests/support/refusal.hpp"

namespace tavrio::payroll {
namespace {

using ::testing::ElementsAre;
using testing::refusal_sentence;

constexpr const char* kSecondLoan =
    "this employee already has an active loan — it must be repaid or closed before issuing another";

class Loans : public PaySetupFixture {
 protected:
  Loan lend(const hr::Employee& employee, Money principal = 100'000, Money instalment = 150'000) {
    return issue_loan(db(), employee.id, principal, instalment, day("2026-06-01"));
  }
  // What a calculation does to a loan it repays in full, and what undoing it does.
  void close(const Loan& loan) {
    db().execute("UPDATE loans SET balance = 0, status = 'closed' WHERE id = ?", loan.id);
  }
  void restore(const Loan& loan) {
    db().execute("UPDATE loans SET balance = principal, status = 'active' WHERE id = ?", loan.id);
  }
  std::optional<std::int64_t> active_loan_id(const hr::Employee& employee) {
    const auto loan = active_loan(db(), employee.id);
    return loan ? std::optional<std::int64_t>(loan->id) : std::nullopt;
  }
};

TEST_F(Loans, ANewLoanIsRefusedWithTheSentenceOfItsFirstFaultAndWritesNothing) {
  struct Case {
    Money principal;
    Money instalment;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {0, 10, "principal must be positive"},           {-1, 0, "principal must be positive"},
      {1'000'000'000'000, 0, "amount is too large"},   {10, 0, "monthly_deduction must be positive"},
      {10, -10, "monthly_deduction must be positive"}, {10, 1'000'000'000'000, "amount is too large"},
  };
  const auto employee = hire();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.principal) + " at " + std::to_string(c.instalment));
    EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)lend(employee, c.principal, c.instalment); }), c.refusal);
  }
  EXPECT_EQ(count("loans"), 0);
}

TEST_F(Loans, ALoanOfLessThanItsInstalmentIsOwedInFullAndOffersItsBalance) {
  const auto loan = lend(hire(), 100'000, 150'000);
  EXPECT_EQ(loan.principal, 100'000);
  EXPECT_EQ(loan.balance, 100'000);
  EXPECT_EQ(loan.monthly_deduction, 150'000);
  EXPECT_EQ(loan.start_date, day("2026-06-01"));
  EXPECT_EQ(loan.status, LOAN_ACTIVE);
  EXPECT_EQ(offered_repayment(loan), 100'000);

  struct Case {
    Money instalment;
    Money balance;
    Money offered;
  };
  for (const auto& c : std::vector<Case>{{150'000, 100'000, 100'000},
                                         {20'000, 100'000, 20'000},
                                         {20'000, 20'000, 20'000},
                                         {20'000, 0, 0},
                                         {20'000, -5, 0}}) {
    SCOPED_TRACE(std::to_string(c.instalment) + " of " + std::to_string(c.balance));
    Loan partly_repaid = loan;
    partly_repaid.monthly_deduction = c.instalment;
    partly_repaid.balance = c.balance;
    EXPECT_EQ(offered_repayment(partly_repaid), c.offered);
  }
}

TEST_F(Loans, ASecondActiveLoanIsRefusedAndANewOneAcceptedOnceTheFirstIsClosed) {
  const auto employee = hire();
  const auto first = lend(employee);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)lend(employee); }), kSecondLoan);
  EXPECT_NO_THROW((void)lend(hire("Sarah"))) << "the rule holds per employee";
  close(first);
  const auto second = lend(employee, 50'000, 5'000);
  EXPECT_EQ(active_loan_id(employee), second.id);
}

TEST_F(Loans, ALoanRestoredBesideANewerActiveOneIsOfferedFirstAndTheNewerResumesWhenItCloses) {
  const auto employee = hire();
  const auto older = lend(employee);
  close(older);
  const auto newer = lend(employee, 80'000, 10'000);
  restore(older);
  EXPECT_EQ(active_loan_id(employee), older.id);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)lend(employee); }), kSecondLoan);
  close(older);
  EXPECT_EQ(active_loan_id(employee), newer.id);
  close(newer);
  EXPECT_EQ(active_loan_id(employee), std::nullopt);
}

TEST_F(Loans, TheListHoldsTheBusinesssLoansTheLatestFirstOfOneEmployeeWhenAsked) {
  const auto peter = hire();
  const auto sarah = hire("Sarah");
  const auto musa = hire_at_other_shop();
  const auto peters_first = lend(peter);
  const auto sarahs = lend(sarah);
  const auto musas = lend(musa);
  close(peters_first);
  const auto peters_second = lend(peter);
  restore(peters_first);
  auto listed = [&](std::int64_t business_id, std::optional<std::int64_t> employee_id) {
    std::vector<std::string> lines;
    for (const auto& [loan, employee] : list_loans(db(), business_id, employee_id)) {
      lines.push_back(fmt::format("{} {} {}", loan.id, employee.fields.first_name, loan.status));
    }
    return lines;
  };
  auto line = [](const Loan& loan, const char* name) { return fmt::format("{} {} active", loan.id, name); };
  EXPECT_THAT(listed(kShop, std::nullopt),
              ElementsAre(line(peters_second, "Peter"), line(sarahs, "Sarah"), line(peters_first, "Peter")));
  EXPECT_THAT(listed(kShop, peter.id), ElementsAre(line(peters_second, "Peter"), line(peters_first, "Peter")));
  EXPECT_THAT(listed(kOtherShop, std::nullopt), ElementsAre(line(musas, "Musa")));
  EXPECT_THAT(listed(kShop, musa.id), ::testing::IsEmpty()) << "another business's employee";
}

TEST(LoanLineText, TheIdIsReadBackFromTheRepaymentTextAndFromNothingButDigitsAfterTheMarker) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(loan_line_description(12), "Loan repayment (loan_id=12)");
  struct Case {
    std::string text;
    std::optional<std::int64_t> loan_id;
  };
  const std::vector<Case> cases = {
      {loan_line_description(12), 12},
      {loan_line_description(largest), largest},
      {"loan_id=7", 7},
      {"Loan repayment (loan_id=7)))", 7},
      {"loan_id=007", 7},
      {"", std::nullopt},
      {"Loan repayment", std::nullopt},
      {"Loan repayment (loan=12)", std::nullopt},
      {"Loan repayment (loan_id=)", std::nullopt},
      {"Loan repayment (loan_id=abc)", std::nullopt},
      {"Loan repayment (loan_id=12a)", std::nullopt},
      {"Loan repayment (loan_id=-12)", std::nullopt},
      {"Loan repayment (loan_id=+12)", std::nullopt},
      {"Loan repayment (loan_id= 12)", std::nullopt},
      {"Loan repayment (loan_id=12 )", std::nullopt},
      {"Loan repayment (loan_id=1.5)", std::nullopt},
      {"Loan repayment (loan_id=9223372036854775808)", std::nullopt},
      {"loan_id=7) and loan_id=8", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_loan_id(c.text), c.loan_id);
  }
}

}  // namespace
}  // namespace tavrio::payroll

/*
 * Lends money to employees and finds the loans again for the lists and the monthly calculation.
 * Issuing checks the two amounts, then that no loan is active, and only then inserts a row that
 * owes the whole principal. For repayment, the oldest active loan is read, the amount to offer is
 * worked out from it, and its id goes into a payslip text from which it can be parsed back. The
 * functions here do not lower a balance or close a loan; they share the loans table and one fixed
 * order of its columns.
 */
#include "app/modules/payroll/loans.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/payroll/pay_setup.hpp"

namespace tavrio::payroll {

namespace {

// loan_at reads these by position, so a column added, dropped or moved here must change there too.
// The table prefix keeps id unambiguous in the join with employees.
constexpr std::string_view kLoanColumns =
    "loans.id, loans.employee_id, loans.principal, loans.balance, loans.monthly_deduction, loans.start_date, "
    "loans.status";
// Must stay the text that loan_line_description writes before the id, or parse_loan_id finds
// nothing in the lines it writes.
constexpr std::string_view kLoanIdMarker = "loan_id=";

// The loan's columns from column `first` on.
Loan loan_at(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .employee_id = row.int64(first + 1),
          .principal = row.int64(first + 2),
          .balance = row.int64(first + 3),
          .monthly_deduction = row.int64(first + 4),
          .start_date = hr::date_column(row, first + 5),
          .status = row.text(first + 6)};
}

Loan loan_from_row(const db::Query& row) { return loan_at(row, 0); }

// "a, b" as "table.a, table.b", so that a join reads the columns of that table alone.
std::string qualified(std::string_view table, std::string_view columns) {
  std::string out;
  while (!columns.empty()) {
    const auto comma = columns.find(',');
    if (!out.empty()) out += ", ";
    // For "id, name" the first pass takes "id" and the second finds no comma: substr up to npos is
    // the whole rest, so the last column needs no case of its own.
    out += fmt::format("{}.{}", table, trim(columns.substr(0, comma)));
    columns = comma == std::string_view::npos ? std::string_view{} : columns.substr(comma + 1);
  }
  return out;
}

const std::string kListLoans = fmt::format(
    "SELECT {}, {} FROM loans JOIN employees ON employees.id = loans.employee_id "
    "WHERE employees.business_id = ? AND (? IS NULL OR loans.employee_id = ?) ORDER BY loans.id DESC",
    qualified("employees", hr::EMPLOYEE_COLUMNS), kLoanColumns);
// Where the loan's columns start in the list above: after the employee's.
constexpr int kLoanColumnsInList = static_cast<int>(std::ranges::count(hr::EMPLOYEE_COLUMNS, ',')) + 1;

const std::string kInsertLoan = fmt::format(
    "INSERT INTO loans (employee_id, principal, balance, monthly_deduction, start_date, status) "
    "VALUES (?, ?, ?, ?, ?, ?) RETURNING {}",
    kLoanColumns);
// The oldest first: a loan restored beside a newer one is repaid before it.
const std::string kActiveLoan = fmt::format(
    "SELECT {} FROM loans WHERE employee_id = ? AND status = ? ORDER BY id LIMIT 1", kLoanColumns);

// An amount above 0 and within the largest; refused with `refusal` at 0 or below.
void require_positive(Money amount, std::string_view refusal) {
  if (amount <= 0) throw ValueError(std::string(refusal));
  require_within_pay_limit(amount);
}

// Compares the range directly, so the locale plays no part and a negative char, for which
// std::isdigit is undefined, is simply not a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Loan issue_loan(db::Session& db, std::int64_t employee_id, Money principal, Money monthly_deduction,
                const Date& start_date) {
  require_positive(principal, "principal must be positive");
  require_positive(monthly_deduction, "monthly_deduction must be positive");
  // The check and the insert below are separate statements; they hold together because both run in
  // the caller's write transaction.
  if (active_loan(db, employee_id)) {
    throw ValueError("this employee already has an active loan — it must be repaid or closed before issuing another");
  }
  // The principal is bound twice, as the principal and as the opening balance: a loan of 600,000
  // starts with 600,000 owed.
  return db::only_row(db::rows_of<Loan>(db, loan_from_row, kInsertLoan, employee_id, principal, principal,
                                        monthly_deduction, format_date(start_date), LOAN_ACTIVE),
                      "a loan write");
}

std::vector<LoanOfEmployee> list_loans(db::Session& db, std::int64_t business_id,
                                       std::optional<std::int64_t> employee_id) {
  // The employee id is bound twice, for the null test and for the comparison: without one the test
  // is true and the loans of the whole business pass, with 7 only those of employee 7.
  return db::rows_of<LoanOfEmployee>(
      db,
      [](const db::Query& row) {
        return LoanOfEmployee{.loan = loan_at(row, kLoanColumnsInList), .employee = hr::employee_from_row(row)};
      },
      kListLoans, business_id, employee_id, employee_id);
}

std::optional<Loan> active_loan(db::Session& db, std::int64_t employee_id) {
  return db::first_of(db::rows_of<Loan>(db, loan_from_row, kActiveLoan, employee_id, LOAN_ACTIVE));
}

// An instalment of 50,000 on a balance of 30,000 offers 30,000, so the last repayment does not
// take more than is owed. The lower bound keeps a negative value from becoming a negative
// deduction.
Money offered_repayment(const Loan& loan) { return std::max<Money>(0, std::min(loan.monthly_deduction, loan.balance)); }

std::string loan_line_description(std::int64_t loan_id) { return fmt::format("Loan repayment (loan_id={})", loan_id); }

std::optional<std::int64_t> parse_loan_id(std::string_view description) {
  const auto marker = description.find(kLoanIdMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  // "Loan repayment (loan_id=12)" leaves "12)" here, and the loop below cuts it to "12".
  auto digits = description.substr(marker + kLoanIdMarker.size());
  while (digits.ends_with(')')) digits.remove_suffix(1);
  // all_of holds for an empty range, so emptiness needs its own test: "loan_id=)" ends here with
  // nothing.
  if (digits.empty() || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
  return parse_int64(digits);
}

}  // namespace tavrio::payroll

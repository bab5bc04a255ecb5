#pragma once
// Staff loans: at most one active loan per employee, repaid by a fixed monthly instalment that each payroll
// calculation offers until the balance is gone. A repayment is a payslip line whose text names the loan; that text
// is the only link between them. Writers add in the caller's write transaction and never commit; a refusal is a
// ValueError carrying the sentence the screens show, raised before anything is written.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::payroll {

using Date = std::chrono::year_month_day;

inline constexpr std::string_view LOAN_ACTIVE = "active";
inline constexpr std::string_view LOAN_CLOSED = "closed";

struct Loan {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  Money principal = 0;
  Money balance = 0;            // still owed, never below 0
  Money monthly_deduction = 0;  // the instalment offered to each calculation
  std::optional<Date> start_date;
  std::string status;  // "active" or "closed"
};

struct LoanOfEmployee {
  Loan loan;
  hr::Employee employee;
};

// Lends the principal, owed in full and active from the start day. Refuses, in this order, a principal or an
// instalment of 0 or less or above the largest amount, and an employee who already has an active loan. An
// instalment larger than the principal is accepted.
Loan issue_loan(db::Session& db, std::int64_t employee_id, Money principal, Money monthly_deduction,
                const Date& start_date);

// The loans of the business's employees (of one employee when given), the latest issued first.
[[nodiscard]] std::vector<LoanOfEmployee> list_loans(db::Session& db, std::int64_t business_id,
                                                     std::optional<std::int64_t> employee_id = std::nullopt);

// The employee's oldest active loan, or nothing. Undoing a calculation can make an older loan active beside a
// newer one: the older is then repaid first, and the newer resumes once it closes.
[[nodiscard]] std::optional<Loan> active_loan(db::Session& db, std::int64_t employee_id);

// What a calculation may take for the loan this month: the instalment, or the balance when less; 0 once repaid.
[[nodiscard]] Money offered_repayment(const Loan& loan);

// "Loan repayment (loan_id=12)": the text of the payslip line that repays the loan.
[[nodiscard]] std::string loan_line_description(std::int64_t loan_id);

// The loan a payslip line's text names: the decimal digits after the first "loan_id=", closing parentheses at the
// end left out. Nothing for a text without the marker, and for anything but digits (a sign, a blank, a letter)
// or a number too large for an id.
[[nodiscard]] std::optional<std::int64_t> parse_loan_id(std::string_view description);

}  // namespace tavrio::payroll

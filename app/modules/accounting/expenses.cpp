/*
 * Records money going out as an expense or an owner's drawing, each as a row of its own plus a
 * journal entry that balances. Both functions check the input and find the paying account's role
 * first, then insert the row, and then post lines whose source_id is the new row's id. The payment
 * method tables decide which methods are accepted and which system account is credited. Nothing
 * here commits, so the row and its entry stand or fall with the caller's transaction.
 */
#include "app/modules/accounting/expenses.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kExpenseSequence = "expense";

using PaymentAccounts = std::span<const std::pair<std::string_view, SystemAccount>>;

// Finds the system account a method pays from, or nothing for a method not in the table. The
// comparison is exact, so "Cash" doesn't match "cash".
std::optional<SystemAccount> paying_role(PaymentAccounts accounts, std::string_view method) {
  const auto it = std::ranges::find(accounts, method, &std::pair<std::string_view, SystemAccount>::first);
  return it == accounts.end() ? std::nullopt : std::optional(it->second);
}

// "['airtel', 'bank', 'cash', 'momo']": the methods in sorted order.
std::string method_list(PaymentAccounts accounts) {
  std::vector<std::string_view> methods;
  for (const auto& [method, role] : accounts) methods.push_back(method);
  // Sorted so that the message doesn't depend on the order of the table.
  std::ranges::sort(methods);
  return fmt::format("['{}']", fmt::join(methods, "', '"));
}

// VAT may be zero, the amount may not.
void require_expense_amounts(const ExpenseFields& fields) {
  if (fields.amount <= 0) throw ValueError("expense amount must be greater than zero");
  if (fields.vat_amount < 0) throw ValueError("VAT can't be negative.");
}

// Debits the category and any VAT and credits the paying account with their sum: 100000 plus VAT
// of 18000 gives debits of 100000 and 18000 against a credit of 118000. The category must be set,
// as it is dereferenced unchecked; record_expense sets it beforehand.
std::vector<JournalLineEntry> expense_lines(db::Session& db, const Expense& expense, SystemAccount paying) {
  std::vector<JournalLineEntry> lines{
      {.account_id = *expense.category_account_id, .debit = expense.amount, .description = "Expense"}};
  // Without VAT the line is left out and the VAT account isn't looked up at all.
  if (expense.vat_amount != 0) {
    lines.push_back({.account_id = resolve_system_account(db, expense.business_id, SystemAccount::VAT_INPUT),
                     .debit = expense.vat_amount,
                     .description = "VAT input"});
  }
  lines.push_back({.account_id = resolve_system_account(db, expense.business_id, paying),
                   .credit = checked_add(expense.amount, expense.vat_amount),
                   .description = "Paid"});
  return lines;
}

}  // namespace

Expense record_expense(db::Session& db, const ExpenseFields& fields, const User& user) {
  require_expense_amounts(fields);
  // Settled before a number is drawn or a row inserted, so an unknown method is refused with
  // nothing written.
  const auto paying = paying_role(EXPENSE_PAYMENT_ACCOUNTS, fields.payment_method);
  if (!paying) {
    throw ValueError(fmt::format("no GL account mapping for payment method '{}'", fields.payment_method));
  }
  Expense expense;
  expense.business_id = user.business_id;
  expense.branch_id = fields.branch_id;
  expense.expense_number = next_number(db, std::string(kExpenseSequence), fields.branch_id);
  expense.expense_date = fields.expense_date;
  expense.category_account_id = fields.category_account_id;
  expense.supplier_id = fields.supplier_id;
  expense.amount = fields.amount;
  expense.vat_amount = fields.vat_amount;
  expense.payment_method = fields.payment_method;
  expense.reference = stored_text(fields.reference);
  expense.description = stored_text(fields.description);
  expense.receipt_path = stored_text(fields.receipt_path);
  expense.user_id = user.id;
  // Has to come before the posting, which needs the row's id as its source_id.
  insert_expense(db, expense);

  const auto lines = expense_lines(db, expense, *paying);
  (void)post(db, lines,
             {.source_module = std::string(ACCOUNTING_SOURCE_MODULE),
              .source_id = expense.id,
              .date = fields.expense_date,
              .description = "Expense " + *expense.expense_number,
              .branch_id = expense.branch_id,
              .user_id = user.id,
              .source_type = "expense"});
  return expense;
}

CashDrawing record_drawing(db::Session& db, std::int64_t business_id, const DrawingFields& fields, const User& user) {
  if (fields.amount <= 0) throw ValueError("a drawing must be a positive amount");
  const std::string reason(trim(fields.reason));
  if (reason.empty()) throw ValueError("a drawing needs a reason");
  const auto paying = paying_role(DRAWING_SOURCE_ACCOUNTS, fields.payment_method);
  if (!paying) {
    throw ValueError("payment method must be one of " + method_list(DRAWING_SOURCE_ACCOUNTS));
  }
  // Fixed once, so the row and the entry come from the same instant. The row stores it in UTC
  // while the entry takes the local date: in a zone three hours ahead, 22:30 UTC on the 4th is
  // posted on the 5th.
  const UtcTime drawn_at = fields.drawn_at.value_or(utc_now());
  CashDrawing drawing;
  drawing.business_id = business_id;
  drawing.branch_id = fields.branch_id;
  drawing.amount = fields.amount;
  drawing.payment_method = fields.payment_method;
  drawing.reason = reason;
  drawing.drawn_at = format_utc(drawn_at);
  drawing.user_id = user.id;
  insert_cash_drawing(db, drawing);

  // The row is already inserted here, so if an account can't be resolved or the posting is
  // refused, the caller must not commit.
  const auto drawings = resolve_system_account(db, business_id, SystemAccount::OWNERS_DRAWINGS);
  const auto source = resolve_system_account(db, business_id, *paying);
  const std::string description = "Owner's drawing: " + reason;
  // The same amount is debited to the owner's drawings and credited to the paying account, so the
  // entry balances and no expense account is touched.
  const std::vector<JournalLineEntry> lines{
      {.account_id = drawings, .debit = drawing.amount, .description = description},
      {.account_id = source, .credit = drawing.amount, .description = description}};
  (void)post(db, lines,
             {.source_module = std::string(ACCOUNTING_SOURCE_MODULE),
              .source_id = drawing.id,
              .date = local_date_of(drawn_at, settings().BUSINESS_TZ),
              .description = description,
              .branch_id = drawing.branch_id,
              .user_id = user.id,
              .source_type = "cash_drawing"});
  return drawing;
}

}  // namespace tavrio::accounting

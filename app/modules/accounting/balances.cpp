/*
 * Computes account balances and the profit and loss by letting SQL sum debits and credits per
 * account and subtracting in code. The balance queries that answer a map share balances_of and
 * differ only in the statement and its bound values. Figures from the roll-up are only as current
 * as its rows, which the rebuild here derives anew from the journal lines. The profit and loss
 * goes to the lines directly, since it must leave out closing entries and the roll-up's rows don't
 * tell them apart.
 */
#include "app/modules/accounting/balances.hpp"

#include <string_view>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

// Each selection answers the account id, the sum of debits and the sum of credits; the balance is taken in code,
// where a difference beyond 64 bits is an error rather than a rounded floating-point value.
constexpr std::string_view kRollUpTotals =
    "SELECT account_id, sum(debit), sum(credit) FROM ledger_daily_balances WHERE business_id = ? "
    "GROUP BY account_id";

constexpr std::string_view kRollUpTotalsAsOf =
    "SELECT account_id, sum(debit), sum(credit) FROM ledger_daily_balances WHERE business_id = ? AND day <= ? "
    "GROUP BY account_id";

// Grouping by the account, though only one is selected, makes an account without rows answer no
// row at all. Without it the sums would come back as a single row of nulls.
constexpr std::string_view kRollUpTotalsOfAccount =
    "SELECT account_id, sum(debit), sum(credit) FROM ledger_daily_balances WHERE business_id = ? AND account_id = ? "
    "GROUP BY account_id";

// Undated entries count here, while the rebuild leaves them out, so such an entry can make this
// figure differ from the roll-up's.
constexpr std::string_view kLineTotals =
    "SELECT jl.account_id, sum(jl.debit), sum(jl.credit) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id WHERE je.business_id = ? GROUP BY jl.account_id";

constexpr std::string_view kAllLineTotals =
    "SELECT ifnull(sum(jl.debit), 0), ifnull(sum(jl.credit), 0) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id WHERE je.business_id = ?";

constexpr std::string_view kDeleteRollUp = "DELETE FROM ledger_daily_balances WHERE business_id = ?";

// The business needs no place in the grouping because the WHERE clause admits just one. Entries
// without a date are excluded as they belong to no day.
constexpr std::string_view kRebuildRollUp =
    "INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, line_count) "
    "SELECT je.business_id, jl.account_id, je.entry_date, sum(jl.debit), sum(jl.credit), count(*) "
    "FROM journal_lines jl JOIN journal_entries je ON je.id = jl.entry_id "
    "WHERE je.business_id = ? AND je.entry_date IS NOT NULL GROUP BY jl.account_id, je.entry_date";

constexpr std::string_view kRollUpRows = "SELECT count(*) FROM ledger_daily_balances WHERE business_id = ?";

// Income and expense accounts with lines in the span, closing entries left out: id, name, type, debits, credits.
constexpr std::string_view kProfitAndLossTotals =
    "SELECT coa.id, coa.account_name, coa.account_type, sum(jl.debit), sum(jl.credit) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id JOIN chart_of_accounts coa ON coa.id = jl.account_id "
    "WHERE je.business_id = ? AND je.entry_date >= ? AND je.entry_date <= ? AND je.is_closing = 0 "
    "AND coa.account_type IN ('income', 'expense') GROUP BY coa.id ORDER BY coa.account_name, coa.id";

// Runs a selection of (account id, debits, credits) rows into balances.
template <class... Args>
Balances balances_of(db::Session& db, std::string_view sql, const Args&... args) {
  // Arguments are bound in the order given, so they must follow the question marks of the
  // statement. Each statement passed in groups by account, which matters because emplace would
  // keep the first of two rows with the same id and drop the second.
  Balances balances;
  auto row = db.query(sql, args...);
  while (row.next()) balances.emplace(row.int64(0), checked_sub(row.int64(1), row.int64(2)));
  return balances;
}

// Turns the sign so that the usual side of each type is positive. Income with debits 20 and
// credits 500 gives 480, and an expense with debits 300 gives 300. An income account that takes
// debits, such as returns of 50, gives -50 and so lowers total income.
ProfitAndLossLine profit_and_loss_line(const db::Query& row, bool is_income) {
  const Money debits = row.int64(3);
  const Money credits = row.int64(4);
  return {.account_id = row.int64(0),
          .name = row.text(1),
          .amount = is_income ? checked_sub(credits, debits) : checked_sub(debits, credits)};
}

}  // namespace

Balances trial_balance(db::Session& db, std::int64_t business_id) {
  return balances_of(db, kRollUpTotals, business_id);
}

Balances trial_balance_from_lines(db::Session& db, std::int64_t business_id) {
  return balances_of(db, kLineTotals, business_id);
}

Money trial_balance_total(db::Session& db, std::int64_t business_id) {
  auto row = db.query(kAllLineTotals, business_id);
  row.next();  // an aggregate without GROUP BY always answers one row
  return checked_sub(row.int64(0), row.int64(1));
}

Money account_balance(db::Session& db, std::int64_t business_id, std::int64_t account_id) {
  // Selecting one account leaves at most one entry in the map, so its first entry is the answer.
  const auto balances = balances_of(db, kRollUpTotalsOfAccount, business_id, account_id);
  return balances.empty() ? 0 : balances.begin()->second;
}

Balances trial_balance_as_of(db::Session& db, std::int64_t business_id, Date date) {
  return balances_of(db, kRollUpTotalsAsOf, business_id, format_date(date));
}

std::int64_t rebuild_ledger_daily_balances(db::Session& db, std::int64_t business_id) {
  // The old rows must go first, or they would stand beside the new ones and be summed twice, or
  // collide with them. Between the two statements the business has no roll-up, so both belong in
  // one transaction.
  db.execute(kDeleteRollUp, business_id);
  db.execute(kRebuildRollUp, business_id);
  return db.scalar_int64(kRollUpRows, business_id).value_or(0);
}

ProfitAndLoss profit_and_loss(db::Session& db, std::int64_t business_id, Date first, Date last) {
  ProfitAndLoss result;
  auto row = db.query(kProfitAndLossTotals, business_id, format_date(first), format_date(last));
  while (row.next()) {
    // The statement admits only the types income and expense, so whatever isn't income here is an
    // expense.
    const bool is_income = row.text(2) == "income";
    auto line = profit_and_loss_line(row, is_income);
    // A reference picks the running total to change, so the checked addition below is written once
    // for both types.
    auto& total = is_income ? result.total_income : result.total_expense;
    total = checked_add(total, line.amount);
    (is_income ? result.income_lines : result.expense_lines).push_back(std::move(line));
  }
  // With income lines of 480 and -50 and one expense of 300, the totals are 430 and 300 and the
  // net profit is 130; a loss comes out negative.
  result.net_profit = checked_sub(result.total_income, result.total_expense);
  return result;
}

}  // namespace tavrio::accounting

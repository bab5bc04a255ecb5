/*
 * Builds the accounting reports from the journal lines, the chart of accounts, the daily roll-up
 * and the expenses, then turns each result into ordered JSON for the report screens. Balances are
 * held as debit minus credit; assets and expenses are used as they are, while liabilities, equity
 * and income are negated so that they read positive. Money is added and subtracted through the
 * checked helpers, not with plain operators. The typed report functions can be called on their
 * own, and the list at the end wraps them behind one run signature.
 */
#include "app/modules/accounting/reports.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/entries.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::accounting {

namespace chrono = std::chrono;

namespace {

using nlohmann::ordered_json;

// One query for every account: the account's id, code and name (nothing for an account the chart does not hold),
// then the entry's date and description and the line's amounts, in the order the running balances are taken.
constexpr std::string_view kLedgerLines =
    "SELECT jl.account_id, coa.account_code, coa.account_name, je.entry_date, je.description, jl.debit, jl.credit"
    " FROM journal_lines jl JOIN journal_entries je ON je.id = jl.entry_id"
    " LEFT JOIN chart_of_accounts coa ON coa.id = jl.account_id AND coa.business_id = je.business_id"
    " WHERE je.business_id = ?1 AND (?2 IS NULL OR je.entry_date >= ?2) AND (?3 IS NULL OR je.entry_date <= ?3)"
    " AND (?4 IS NULL OR jl.account_id = ?4) ORDER BY jl.account_id, je.entry_date, je.id, jl.id";

// The lines of account ?4 in the business's entries, with optional bounds ?2 and ?3 on the entry's date.
constexpr std::string_view kAccountLinesInRange =
    " FROM journal_lines jl JOIN journal_entries je ON je.id = jl.entry_id WHERE je.business_id = ?1"
    " AND (?2 IS NULL OR je.entry_date >= ?2) AND (?3 IS NULL OR je.entry_date <= ?3) AND jl.account_id = ?4";

// Puts a select list before the shared account filter and any grouping or ordering after it, so
// that the totals and the lines of a statement cannot drift apart in what they filter. The
// parameters keep their numbers in all the queries built here: ?1 business, ?2 and ?3 dates, ?4
// account, which leaves ?5 for a limit.
std::string account_lines(std::string_view select, std::string_view rest = "") {
  return std::string(select).append(kAccountLinesInRange).append(rest);
}

// A sum over no rows is NULL, so ifnull makes an account without lines read as 0. The count covers
// the whole range and later tells whether the line limit cut anything off.
const std::string kStatementTotals = account_lines(
    "SELECT count(*), ifnull(sum(jl.debit), 0), ifnull(sum(jl.credit), 0)");
// Newest first, so that the limit drops the oldest lines. The two ids break ties within a day in
// the general ledger's order, only reversed.
const std::string kStatementNewestLines = account_lines(
    "SELECT je.entry_date, je.description, jl.debit, jl.credit",
    " ORDER BY je.entry_date DESC, je.id DESC, jl.id DESC LIMIT ?5");
const std::string kAccountTotals = account_lines("SELECT ifnull(sum(jl.debit), 0), ifnull(sum(jl.credit), 0)");
// A missing source module and an empty one both fall into the group "manual".
const std::string kCashByModule = account_lines(
    "SELECT ifnull(nullif(je.source_module, ''), 'manual'), sum(jl.debit), sum(jl.credit)", " GROUP BY 1");

// Reads the sums per day instead of the journal lines, so an opening balance does not have to go
// through the account's whole history. It is right only as long as the roll-up agrees with the
// lines.
constexpr std::string_view kRollUpBalanceAsOf =
    "SELECT ifnull(sum(debit), 0), ifnull(sum(credit), 0) FROM ledger_daily_balances "
    "WHERE business_id = ? AND account_id = ? AND day <= ?";

// GROUP BY puts NULLs together, so expenses without a category form one group, and the LEFT JOIN
// keeps them as well as those whose account the chart does not hold. There is no ORDER BY, so no
// order of the rows is promised.
constexpr std::string_view kExpensesByCategory =
    "SELECT e.category_account_id, coa.account_name, sum(e.amount), sum(e.vat_amount), count(*) FROM expenses e "
    "LEFT JOIN chart_of_accounts coa ON coa.id = e.category_account_id AND coa.business_id = e.business_id "
    "WHERE e.business_id = ?1 AND (?2 IS NULL OR e.expense_date >= ?2) AND (?3 IS NULL OR e.expense_date <= ?3) "
    "GROUP BY e.category_account_id";

constexpr std::string_view kUnknownAccountName = "Unknown account";
constexpr std::string_view kUnknownLedgerAccountName = "Unknown";
constexpr std::string_view kUncategorised = "Uncategorised";

// A calendar date has no day arithmetic of its own, so it goes through a day count, which also
// crosses month ends: 1 March 2026 gives 28 February 2026.
Date day_before(Date day) { return Date{chrono::sys_days{day} - chrono::days{1}}; }

// A missing bound taken from the current month: its first day, and today.
Date month_start_or(const std::optional<Date>& from, Date today) {
  return from.value_or(today.year() / today.month() / 1);
}

// Both bounds of the result are set, which is why callers dereference them without a test. Today
// is read once for both: on 15 March 2026 an empty range becomes 1 to 15 March. A bound that was
// given is kept.
DateRange current_month_where_missing(const DateRange& range) {
  const Date today = computer_today();
  return {month_start_or(range.from, today), range.to.value_or(today)};
}

// A missing bound stays missing, and the IS NULL tests in the queries read it as no limit on that
// side.
std::optional<std::string> bound_text(const std::optional<Date>& day) { return date_text(day); }

std::map<std::int64_t, ChartOfAccount> accounts_by_id(db::Session& db, std::int64_t business_id) {
  std::map<std::int64_t, ChartOfAccount> accounts;
  for (auto& account : business_accounts(db, business_id)) accounts.emplace(account.id, std::move(account));
  return accounts;
}

// Account codes compare as text, a missing code as empty text.
template <class Row>
void sort_by_code(std::vector<Row>& rows) {
  // The sort is stable, so rows with equal or missing codes keep the order they came in. As text,
  // 1000 comes before 200.
  std::ranges::stable_sort(rows, {}, [](const Row& row) { return row.account_code.value_or(""); });
}

std::optional<std::int64_t> configured_account(db::Session& db, std::int64_t business_id, SystemAccount role) {
  // Only a role without an account becomes an empty result; other exceptions pass through. Callers
  // skip such a role, so a business that has not set up, say, mobile money still gets its report.
  try {
    return resolve_system_account(db, business_id, role);
  } catch (const SystemAccountNotConfigured&) {
    return std::nullopt;
  }
}

// Debits and credits of one account's lines in the range.
std::pair<Money, Money> account_totals(db::Session& db, std::int64_t business_id, std::int64_t account_id,
                                       const DateRange& range) {
  auto row = db.query(kAccountTotals, business_id, bound_text(range.from), bound_text(range.to), account_id);
  row.next();  // an aggregate without GROUP BY always answers one row
  return {row.int64(0), row.int64(1)};
}

Money rolled_up_balance_as_of(db::Session& db, std::int64_t business_id, std::int64_t account_id, Date day) {
  auto row = db.query(kRollUpBalanceAsOf, business_id, account_id, format_date(day));
  row.next();
  // Debit minus credit, so a credit balance comes out negative.
  return checked_sub(row.int64(0), row.int64(1));
}

void sort_largest_first(std::vector<StatementRow>& rows) {
  // Amounts are compared with their sign, so negative ones end up last; equal ones keep their
  // order.
  std::ranges::stable_sort(rows, std::greater<>{}, &StatementRow::amount);
}

// A line from four columns from `first_column` on: the entry's date and description, the debit and the credit.
LedgerLine ledger_line(const db::Query& row, int first_column, Money balance_before) {
  const Money debit = row.int64(first_column + 2);
  const Money credit = row.int64(first_column + 3);
  // The running balance is the one before plus debit minus credit: 100 before and a debit of 30
  // give 130. Only general_ledger passes a real balance; account_statement passes 0 and fills in
  // the value later.
  return {.entry_date = date_column(row, first_column),
          .description = row.optional_text(first_column + 1),
          .debit = debit,
          .credit = credit,
          .running_balance = checked_add(balance_before, checked_sub(debit, credit))};
}

}  // namespace

TrialBalanceReport trial_balance_report(db::Session& db, std::int64_t business_id) {
  const auto accounts = accounts_by_id(db, business_id);
  TrialBalanceReport report;
  for (const auto& [account_id, balance] : trial_balance(db, business_id)) {
    // An account the chart does not hold stays in the report, without a code and under the
    // unknown-account name, so that its balance still counts in the totals.
    const auto account = accounts.find(account_id);
    const bool known = account != accounts.end();
    // Each row fills at most one side: a balance of 500 becomes debit 500 and credit 0, and one of
    // -500 becomes debit 0 and credit 500.
    report.rows.push_back({.account_id = account_id,
                           .account_code = known ? std::optional(account->second.account_code) : std::nullopt,
                           .account_name = known ? account->second.account_name : std::string(kUnknownAccountName),
                           .debit = std::max<Money>(balance, 0),
                           .credit = balance < 0 ? checked_sub(0, balance) : 0});
  }
  sort_by_code(report.rows);
  for (const auto& row : report.rows) {
    report.total_debit = checked_add(report.total_debit, row.debit);
    report.total_credit = checked_add(report.total_credit, row.credit);
  }
  // As each balance lands on one side, the two totals are equal exactly when the signed balances
  // sum to zero.
  report.balanced = report.total_debit == report.total_credit;
  return report;
}

ProfitAndLoss profit_and_loss_report(db::Session& db, std::int64_t business_id, const DateRange& range) {
  const auto bounded = current_month_where_missing(range);
  return profit_and_loss(db, business_id, *bounded.from, *bounded.to);
}

BalanceSheet balance_sheet(db::Session& db, std::int64_t business_id, std::optional<Date> as_of) {
  BalanceSheet sheet{.as_of = as_of.value_or(computer_today())};
  const auto accounts = accounts_by_id(db, business_id);
  Money equity_accounts = 0;
  Money income = 0;
  Money expense = 0;
  for (const auto& [account_id, balance] : trial_balance_as_of(db, business_id, sheet.as_of)) {
    const auto found = accounts.find(account_id);
    // A zero balance is left out of the lists without changing a total. An account missing from
    // the chart has no type to place it by, so its balance is left out too, which can make
    // balanced come out false.
    if (balance == 0 || found == accounts.end()) continue;
    const auto& account = found->second;
    // A credit balance is negative here, so it is turned round for liabilities, equity and income:
    // a loan held as -500 reads as 500, and an overpaid one reads negative.
    const Money credit_side = checked_sub(0, balance);
    if (account.account_type == "asset") {
      sheet.total_assets = checked_add(sheet.total_assets, balance);
      sheet.assets.push_back({account.account_name, balance});
    } else if (account.account_type == "liability") {
      sheet.total_liabilities = checked_add(sheet.total_liabilities, credit_side);
      sheet.liabilities.push_back({account.account_name, credit_side});
    } else if (account.account_type == "equity") {
      equity_accounts = checked_add(equity_accounts, credit_side);
      sheet.equity.push_back({account.account_name, credit_side});
    } else if (account.account_type == "income") {
      // Income and expense accounts get no row of their own; they enter equity below as one
      // figure.
      income = checked_add(income, credit_side);
    } else if (account.account_type == "expense") {
      expense = checked_add(expense, balance);
    }
  }
  sort_largest_first(sheet.assets);
  sort_largest_first(sheet.liabilities);
  sort_largest_first(sheet.equity);
  // Without this figure the sheet would not balance while the income and expense accounts hold a
  // profit or a loss. With assets 1000, liabilities 300, equity accounts 500, income 450 and
  // expenses 250, it is 200, total equity is 700, and 1000 equals 300 + 700.
  sheet.retained_earnings = checked_sub(income, expense);
  sheet.total_equity = checked_add(equity_accounts, sheet.retained_earnings);
  sheet.balanced = sheet.total_assets == checked_add(sheet.total_liabilities, sheet.total_equity);
  return sheet;
}

CashFlowStatement cash_flow_statement(db::Session& db, std::int64_t business_id, const DateRange& range) {
  const auto bounded = current_month_where_missing(range);
  CashFlowStatement statement{.date_from = *bounded.from, .date_to = *bounded.to};
  // A set, because two roles may resolve to the same account, whose money would otherwise be
  // counted twice.
  std::set<std::int64_t> cash_accounts;
  for (const auto role : {SystemAccount::CASH, SystemAccount::MOBILE_MONEY, SystemAccount::BANK}) {
    if (const auto account = configured_account(db, business_id, role)) cash_accounts.insert(*account);
  }
  // The opening balance is taken at the end of the day before the range, so that a movement on the
  // first day counts as change and not as opening cash.
  const auto opening = trial_balance_as_of(db, business_id, day_before(statement.date_from));
  const auto closing = trial_balance_as_of(db, business_id, statement.date_to);
  std::map<std::string, Money> by_module;
  for (const auto account : cash_accounts) {
    if (const auto found = opening.find(account); found != opening.end()) {
      statement.opening_cash = checked_add(statement.opening_cash, found->second);
    }
    if (const auto found = closing.find(account); found != closing.end()) {
      statement.closing_cash = checked_add(statement.closing_cash, found->second);
    }
    auto row = db.query(kCashByModule, business_id, bound_text(bounded.from), bound_text(bounded.to), account);
    while (row.next()) {
      // A module not seen before starts at 0, and the figures of all the cash accounts meet here.
      // A transfer within one module therefore cancels out: 200 out of cash and 200 into the bank
      // leave 0. The map also puts the modules in name order.
      auto& net = by_module[row.text(0)];
      net = checked_add(net, checked_sub(row.int64(1), row.int64(2)));
    }
  }
  // Taken from the two balances and not from the module figures, which a separate query gathers.
  statement.net_change = checked_sub(statement.closing_cash, statement.opening_cash);
  for (auto& [module, net] : by_module) statement.by_module.push_back({module, net});
  return statement;
}

std::vector<LedgerAccount> general_ledger(db::Session& db, std::int64_t business_id, const DateRange& range,
                                          std::optional<std::int64_t> account_id) {
  // One given bound is enough to leave the other side open, unlike in the reports that fill each
  // missing bound. Only a range with neither falls back to the current month, which keeps a plain
  // call from reading the whole ledger.
  const auto bounded = range.from || range.to ? range : current_month_where_missing(range);
  std::vector<LedgerAccount> ledger;
  auto row = db.query(kLedgerLines, business_id, bound_text(bounded.from), bound_text(bounded.to), account_id);
  while (row.next()) {
    const auto line_account = row.int64(0);
    // The query orders by account first, so a new id means that the group before it is complete.
    // Another order would split one account over several groups.
    if (ledger.empty() || ledger.back().account_id != line_account) {
      const bool known = !row.is_null(2);
      ledger.push_back({.account_id = line_account,
                        .account_code = row.optional_text(1),
                        .account_name = known ? row.text(2) : std::string(kUnknownLedgerAccountName)});
    }
    auto& group = ledger.back();
    // The group's closing balance serves as its running total and starts at 0 for each account. It
    // therefore shows the movement within the range, not a balance brought in from earlier: a
    // debit of 100 and then a credit of 30 run 100, 70.
    group.lines.push_back(ledger_line(row, 3, group.closing_balance));
    group.closing_balance = group.lines.back().running_balance;
  }
  // Code order can only be applied after the grouping, which depends on the order of the account
  // ids.
  sort_by_code(ledger);
  return ledger;
}

AccountStatement account_statement(db::Session& db, std::int64_t business_id, std::int64_t account_id,
                                   const DateRange& range, std::optional<std::int64_t> limit) {
  const auto account = load_account(db, business_id, account_id);
  if (!account) throw ValueError("unknown account_id: " + std::to_string(account_id));
  AccountStatement statement{
      .account_id = account->id, .account_code = account->account_code, .account_name = account->account_name};
  // Without a start date the statement runs from the account's first line, so there is nothing
  // earlier to open with.
  if (range.from)
    statement.opening_balance = rolled_up_balance_as_of(db, business_id, account_id, day_before(*range.from));

  const auto from = bound_text(range.from);
  const auto to = bound_text(range.to);
  // These totals cover the whole range regardless of the limit, and so tell how much movement and
  // how many lines the window below leaves out.
  auto totals = db.query(kStatementTotals, business_id, from, to, account_id);
  totals.next();
  const std::int64_t matching_lines = totals.int64(0);
  const Money range_movement = checked_sub(totals.int64(1), totals.int64(2));

  // At least one line is asked for: a limit of 0 would return none, and SQLite reads a negative
  // one as no limit.
  const std::int64_t line_limit = std::max<std::int64_t>(limit.value_or(ACCOUNT_STATEMENT_LINE_LIMIT), 1);
  std::vector<LedgerLine> newest_first;
  Money window_movement = 0;
  auto row = db.query(kStatementNewestLines, business_id, from, to, account_id, line_limit);
  while (row.next()) {
    // The lines arrive newest first, so their running balance cannot be known yet; the value
    // worked out from 0 is overwritten below.
    newest_first.push_back(ledger_line(row, 0, 0));
    window_movement = checked_add(window_movement, checked_sub(newest_first.back().debit, newest_first.back().credit));
  }
  // This is the balance just before the oldest line shown. With an opening balance of 100, a range
  // movement of 50 and shown lines that add 20, it is 130, so the 30 of the lines cut off is not
  // lost. When nothing is cut it equals the opening balance.
  statement.brought_forward = checked_sub(checked_add(statement.opening_balance, range_movement), window_movement);
  // Set only when the range holds more lines than were fetched: with a limit of 500, 600 matching
  // lines set it and exactly 500 do not.
  statement.truncated = matching_lines > static_cast<std::int64_t>(newest_first.size());

  Money balance = statement.brought_forward;
  // Goes through the lines backwards, from oldest to newest, as a balance builds up. In the
  // example above they take 130 to 150, the same closing balance the full range gives; with no
  // lines the balance stays at the amount brought forward.
  for (auto line = newest_first.rbegin(); line != newest_first.rend(); ++line) {
    balance = checked_add(balance, checked_sub(line->debit, line->credit));
    line->running_balance = balance;
    statement.lines.push_back(std::move(*line));
  }
  statement.lines_shown = static_cast<std::int64_t>(statement.lines.size());
  statement.closing_balance = balance;
  return statement;
}

VatReturnSummary vat_return_summary(db::Session& db, std::int64_t business_id, const DateRange& range) {
  const auto bounded = current_month_where_missing(range);
  VatReturnSummary summary{.date_from = *bounded.from, .date_to = *bounded.to};
  // VAT charged to customers is a credit, so the output is credits minus debits: 180 credited and
  // 30 debited give 150. The step is skipped when the role has no account.
  if (const auto payable = configured_account(db, business_id, SystemAccount::VAT_PAYABLE)) {
    const auto [debits, credits] = account_totals(db, business_id, *payable, bounded);
    summary.vat_output = checked_sub(credits, debits);
  }
  if (const auto input = configured_account(db, business_id, SystemAccount::VAT_INPUT)) {
    const auto [debits, credits] = account_totals(db, business_id, *input, bounded);
    // VAT paid on purchases is a debit, so the subtraction runs the other way round.
    summary.vat_input = checked_sub(debits, credits);
  }
  // A positive result is owed and a negative one is in the business's favour: an output of 150
  // less an input of 200 gives -50.
  summary.net_payable = checked_sub(summary.vat_output, summary.vat_input);
  return summary;
}

std::vector<ExpenseCategoryRow> expense_breakdown(db::Session& db, std::int64_t business_id, const DateRange& range) {
  std::vector<ExpenseCategoryRow> rows;
  // The range is passed on as given, so without dates all of the business's expenses are counted,
  // not just the current month's as in the VAT summary.
  auto row = db.query(kExpensesByCategory, business_id, bound_text(range.from), bound_text(range.to));
  while (row.next()) {
    // The id and the name can be missing separately. An expense whose account the chart does not
    // hold keeps its id but is also named Uncategorised, so more than one row can carry that name.
    rows.push_back({.category_account_id = row.optional_int64(0),
                    .category_name = row.optional_text(1).value_or(std::string(kUncategorised)),
                    .amount = row.int64(2),
                    .vat_amount = row.int64(3),
                    .count = row.int64(4)});
  }
  return rows;
}

// ---- What the report screens show: each result as plain values.

namespace {

// A missing date becomes an explicit null, so the key is still there for the screen.
ordered_json date_json(const std::optional<Date>& day) {
  const auto text = date_text(day);
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// ordered_json keeps the keys in the order written here, where plain json would sort them by name.
// The other converters below return the same type for the same effect.
ordered_json trial_balance_json(const TrialBalanceReport& report) {
  return {{"rows", list_json(report.rows,
                             [](const TrialBalanceRow& row) {
                               return ordered_json{{"account_id", row.account_id},
                                                   {"account_code", optional_json(row.account_code)},
                                                   {"account_name", row.account_name},
                                                   {"debit", row.debit},
                                                   {"credit", row.credit}};
                             })},
          {"total_debit", report.total_debit},
          {"total_credit", report.total_credit},
          {"balanced", report.balanced}};
}

ordered_json profit_and_loss_json(const ProfitAndLoss& result) {
  const auto line_json = [](const ProfitAndLossLine& line) {
    return ordered_json{{"account_id", line.account_id}, {"name", line.name}, {"amount", line.amount}};
  };
  return {{"income_lines", list_json(result.income_lines, line_json)},
          {"expense_lines", list_json(result.expense_lines, line_json)},
          {"total_income", result.total_income},
          {"total_expense", result.total_expense},
          {"net_profit", result.net_profit}};
}

ordered_json statement_rows_json(const std::vector<StatementRow>& rows) {
  return list_json(rows, [](const StatementRow& row) {
    return ordered_json{{"account_name", row.account_name}, {"amount", row.amount}};
  });
}

ordered_json balance_sheet_json(const BalanceSheet& sheet) {
  return {{"as_of", format_date(sheet.as_of)},
          {"assets", statement_rows_json(sheet.assets)},
          {"total_assets", sheet.total_assets},
          {"liabilities", statement_rows_json(sheet.liabilities)},
          {"total_liabilities", sheet.total_liabilities},
          {"equity", statement_rows_json(sheet.equity)},
          {"retained_earnings", sheet.retained_earnings},
          {"total_equity", sheet.total_equity},
          {"balanced", sheet.balanced}};
}

ordered_json cash_flow_json(const CashFlowStatement& statement) {
  return {{"date_from", format_date(statement.date_from)},
          {"date_to", format_date(statement.date_to)},
          {"opening_cash", statement.opening_cash},
          {"closing_cash", statement.closing_cash},
          {"net_change", statement.net_change},
          {"by_module", list_json(statement.by_module, [](const CashFlowByModule& row) {
             return ordered_json{{"source_module", row.source_module}, {"net_change", row.net_change}};
           })}};
}

ordered_json ledger_lines_json(const std::vector<LedgerLine>& lines) {
  return list_json(lines, [](const LedgerLine& line) {
    return ordered_json{{"entry_date", date_json(line.entry_date)},
                        {"description", optional_json(line.description)},
                        {"debit", line.debit},
                        {"credit", line.credit},
                        {"running_balance", line.running_balance}};
  });
}

ordered_json general_ledger_json(const std::vector<LedgerAccount>& ledger) {
  return list_json(ledger, [](const LedgerAccount& group) {
    return ordered_json{{"account_id", group.account_id},
                        {"account_code", optional_json(group.account_code)},
                        {"account_name", group.account_name},
                        {"lines", ledger_lines_json(group.lines)},
                        {"closing_balance", group.closing_balance}};
  });
}

ordered_json vat_summary_json(const VatReturnSummary& summary) {
  return {{"date_from", format_date(summary.date_from)},
          {"date_to", format_date(summary.date_to)},
          {"vat_output", summary.vat_output},
          {"vat_input", summary.vat_input},
          {"net_payable", summary.net_payable}};
}

ordered_json expense_breakdown_json(const std::vector<ExpenseCategoryRow>& rows) {
  return list_json(rows, [](const ExpenseCategoryRow& row) {
    return ordered_json{{"category_account_id", optional_json(row.category_account_id)},
                        {"category_name", row.category_name},
                        {"amount", row.amount},
                        {"vat_amount", row.vat_amount},
                        {"count", row.count}};
  });
}

// The original entry's id, date and description can each be missing and then come out as null, so
// an adjustment that names no original is still listed.
ordered_json adjustments_json(const std::vector<AdjustmentRow>& rows) {
  return list_json(rows, [](const AdjustmentRow& row) {
    return ordered_json{{"entry_id", row.entry_id},
                        {"entry_date", date_json(row.entry_date)},
                        {"amount", row.amount},
                        {"reason", optional_json(row.reason)},
                        {"adjusts_entry_id", optional_json(row.adjusts_entry_id)},
                        {"original_date", date_json(row.original_date)},
                        {"original_description", optional_json(row.original_description)},
                        {"posted_by", optional_json(row.posted_by)}};
  });
}

// Missing dates are handed on as missing, and each report function decides what that means, be it
// the current month or no limit.
DateRange range_of(const ReportParameters& parameters) { return {parameters.date_from, parameters.date_to}; }

// The screens' form has no account field, so a statement run from them has nothing to show.
ordered_json statement_without_account(db::Session&, std::int64_t, const ReportParameters&) {
  throw ValueError("Choose an account to see its statement.");
}

// Sets the module and the permission in one place, so the reports in the list cannot differ in
// them. The permission is reports.view, not one of the accounting package's own.
ReportSpec accounting_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "accounting",
          .description = std::move(description),
          .required_permission = "reports.view",
          .run = std::move(run)};
}

}  // namespace

// Each entry fits a typed report function to the common run signature and converts its result to
// JSON. The trial balance and the balance sheet ignore the parameters, so dates chosen on the
// screen do not change them.
const std::vector<ReportSpec> MODULE_REPORTS = {
    accounting_report("trial_balance", "Trial Balance", "Every account's debit/credit balance — must sum to zero.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                        return trial_balance_json(trial_balance_report(db, business_id));
                      }),
    accounting_report("profit_and_loss", "Profit & Loss",
                      "Income and expenses for a period, derived from journal entries only.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return profit_and_loss_json(profit_and_loss_report(db, business_id, range_of(parameters)));
                      }),
    accounting_report("balance_sheet", "Balance Sheet", "Assets, liabilities, and equity as of a date.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                        return balance_sheet_json(balance_sheet(db, business_id));
                      }),
    accounting_report("cash_flow_statement", "Cash Flow Statement",
                      "Net change in cash/momo/bank for a period, by source module.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return cash_flow_json(cash_flow_statement(db, business_id, range_of(parameters)));
                      }),
    accounting_report("general_ledger", "General Ledger", "Every account's posted lines with a running balance.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return general_ledger_json(general_ledger(db, business_id, range_of(parameters)));
                      }),
    accounting_report("account_statement", "Account Statement",
                      "One account's opening balance, lines, and closing balance.", statement_without_account),
    accounting_report("vat_return_summary", "VAT Return Summary", "VAT output vs. input for a period, and what's owed.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return vat_summary_json(vat_return_summary(db, business_id, range_of(parameters)));
                      }),
    accounting_report("expense_breakdown", "Expense Breakdown", "Expenses grouped by category for a period.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return expense_breakdown_json(expense_breakdown(db, business_id, range_of(parameters)));
                      }),
    accounting_report("prior_period_adjustments", "Prior Period Adjustments",
                      "Corrections posted in an open period against an earlier, closed one.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        // The two dates go over as they were given; no current month is filled in
                        // here.
                        return adjustments_json(
                            adjustments_report(db, business_id, parameters.date_from, parameters.date_to));
                      }),
};

}  // namespace tavrio::accounting

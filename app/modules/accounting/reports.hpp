#pragma once
// The accounting module's reports. Every figure but the expense breakdown comes from the ledger alone (the
// journal lines, or their daily roll-up), never from the documents behind it, so a disagreement with a module's
// own totals points at a posting. No report writes anything, and every report covers the whole business.
//
// A raw balance is debits less credits. "The current month" runs from the first of today's month to today, on
// the computer's own calendar (not the business time zone). The report screens call these through
// MODULE_REPORTS; the accountant's export pack calls the trial balance, the general ledger and the VAT summary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/module_reports.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// How many of its newest lines an account statement lists.
inline constexpr std::int64_t ACCOUNT_STATEMENT_LINE_LIMIT = 2000;

// A date range; a missing bound is open.
struct DateRange {
  std::optional<Date> from{};
  std::optional<Date> to{};
};

struct TrialBalanceRow {
  std::int64_t account_id = 0;
  std::optional<std::string> account_code{};  // nothing for an account the chart does not hold
  std::string account_name{};                 // "Unknown account" then
  Money debit = 0;
  Money credit = 0;
};

struct TrialBalanceReport {
  std::vector<TrialBalanceRow> rows{};  // by code as text, accounts without one first
  Money total_debit = 0;
  Money total_credit = 0;
  bool balanced = true;
};

// Every account with roll-up rows, all time; an account that nets to zero keeps its row of 0 and 0.
[[nodiscard]] TrialBalanceReport trial_balance_report(db::Session& db, std::int64_t business_id);

// `profit_and_loss` over the range, each missing bound taken from the current month.
[[nodiscard]] ProfitAndLoss profit_and_loss_report(db::Session& db, std::int64_t business_id, const DateRange& range);

struct StatementRow {
  std::string account_name{};
  Money amount = 0;
};

struct BalanceSheet {
  Date as_of{};
  std::vector<StatementRow> assets{};  // each list by amount, largest first
  Money total_assets = 0;
  std::vector<StatementRow> liabilities{};
  Money total_liabilities = 0;
  std::vector<StatementRow> equity{};
  Money retained_earnings = 0;  // the income less the expense of the whole ledger up to as_of not yet closed
  Money total_equity = 0;
  bool balanced = true;  // assets = liabilities + equity
};

// As of the day given (today on the computer's clock when none is): zero balances and accounts the chart does not
// hold are left out, and so are accounts of a type that is none of the five.
[[nodiscard]] BalanceSheet balance_sheet(db::Session& db, std::int64_t business_id,
                                         std::optional<Date> as_of = std::nullopt);

struct CashFlowByModule {
  std::string source_module{};  // "manual" for entries without one
  Money net_change = 0;
};

struct CashFlowStatement {
  Date date_from{};
  Date date_to{};
  Money opening_cash = 0;  // as of the day before date_from
  Money closing_cash = 0;  // as of date_to
  Money net_change = 0;
  std::vector<CashFlowByModule> by_module{};
};

// The cash, mobile-money and bank accounts (roles not configured are skipped, an account serving two roles is
// counted once); missing bounds as for the profit and loss.
[[nodiscard]] CashFlowStatement cash_flow_statement(db::Session& db, std::int64_t business_id, const DateRange& range);

struct LedgerLine {
  std::optional<Date> entry_date{};
  std::optional<std::string> description{};  // the entry's
  Money debit = 0;
  Money credit = 0;
  Money running_balance = 0;
};

struct LedgerAccount {
  std::int64_t account_id = 0;
  std::optional<std::string> account_code{};
  std::string account_name{};  // "Unknown" for an account the chart does not hold
  std::vector<LedgerLine> lines{};
  Money closing_balance = 0;
};

// Every account's lines in the range, each account starting from 0 (nothing is brought forward), the accounts by
// code as text. Only when both bounds are missing is the current month used; one missing bound stays open.
[[nodiscard]] std::vector<LedgerAccount> general_ledger(db::Session& db, std::int64_t business_id,
                                                        const DateRange& range,
                                                        std::optional<std::int64_t> account_id = std::nullopt);

struct AccountStatement {
  std::int64_t account_id = 0;
  std::string account_code{};
  std::string account_name{};
  Money opening_balance = 0;      // as of the day before the range; 0 without a start
  Money brought_forward = 0;      // the balance just before the first listed line
  std::vector<LedgerLine> lines{};  // the newest up to the limit, oldest first
  std::int64_t lines_shown = 0;
  bool truncated = false;  // more lines match than are listed
  Money closing_balance = 0;
};

// One account's lines within the range (missing bounds open), listing the newest `limit` of them (at least 1;
// ACCOUNT_STATEMENT_LINE_LIMIT when none is given). An account that is not the business's is refused with
// "unknown account_id: {id}".
[[nodiscard]] AccountStatement account_statement(db::Session& db, std::int64_t business_id, std::int64_t account_id,
                                                 const DateRange& range,
                                                 std::optional<std::int64_t> limit = std::nullopt);

struct VatReturnSummary {
  Date date_from{};
  Date date_to{};
  Money vat_output = 0;   // credits less debits of VAT payable
  Money vat_input = 0;    // debits less credits of VAT input
  Money net_payable = 0;  // negative: VAT to reclaim
};

// Every movement on the two VAT accounts within the range (missing bounds as for the profit and loss); a role that
// is not configured counts as nothing. A business that is not VAT registered gets its summary all the same.
[[nodiscard]] VatReturnSummary vat_return_summary(db::Session& db, std::int64_t business_id, const DateRange& range);

struct ExpenseCategoryRow {
  std::optional<std::int64_t> category_account_id{};
  std::string category_name{};  // "Uncategorised" without a category, or for one the chart does not hold
  Money amount = 0;
  Money vat_amount = 0;
  std::int64_t count = 0;
};

// The business's expenses dated within the range (missing bounds open), by category.
[[nodiscard]] std::vector<ExpenseCategoryRow> expense_breakdown(db::Session& db, std::int64_t business_id,
                                                                const DateRange& range);

// The nine reports, in catalogue order.

}  // namespace tavrio::accounting

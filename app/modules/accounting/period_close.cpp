/*
 * Closes and reopens a fiscal period, with a checklist in front of the closing. close_period
 * builds the checklist from integrity checks and counting queries, refuses with PeriodNotReady
 * when blocking items fail and no reason is given, and otherwise stores the status and an audit
 * record. reopen_period skips the checklist but insists on a reason. Both look the period up by
 * the user's business, change their copy, write it through store_status and return it. A check or
 * count that throws becomes a failed item, so the other items are still reported.
 */
#include "app/modules/accounting/period_close.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/text.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/maintenance/integrity.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/integrity.hpp"

namespace tavrio::accounting {

namespace {

// What an item says about itself, whatever it finds.
struct ItemText {
  // Written to the audit record by close_changes, so a renamed key no longer lines up with records
  // already stored.
  std::string_view key;
  std::string_view title;
  std::string_view detail;
  // When set, a failure stops close_period unless an override reason is given. When not, the
  // failure is a warning: it is recorded with the closing but stops nothing.
  bool blocking;
  std::string_view link;
};

constexpr ItemText kTrialBalance{"trial_balance", "Trial balance balances",
                                 "Debits equal credits over every posted entry.", true, "/accounting"};
constexpr ItemText kLedgerRollup{
    "ledger_rollup", "Ledger daily balances agree with the journal lines",
    "The trial balance and balance sheet are read from the daily roll-up; it must match the lines.", true,
    "/core/integrity"};
constexpr ItemText kStockValues{"stock_values", "Stock values agree with the movements",
                                "Each stock position's booked value equals the sum of its movements.", true,
                                "/core/integrity"};
constexpr ItemText kStockVsGl{"stock_vs_gl", "Stock valuation agrees with the inventory account",
                              "What the shelves are worth equals what the ledger says they are worth.", true,
                              "/core/integrity"};
constexpr ItemText kBankMatched{"bank_matched", "Bank statement lines in the period are matched",
                                "Every imported bank line dated in the period is matched to a journal entry.", true,
                                "/accounting/banks"};
constexpr ItemText kPayrollSettled{"payroll_settled", "Payroll runs for the period are paid",
                                   "A run still in draft, calculated or approved has not posted its payment; reverse "
                                   "it or pay it before closing.",
                                   true, "/payroll/runs"};
constexpr ItemText kStocktakesApproved{
    "stocktakes_approved", "Stock takes started in the period are approved or cancelled",
    "An unapproved count has not adjusted stock or posted its variance.", false, "/inventory/stocktake"};
constexpr ItemText kSupplierDisputes{"supplier_disputes", "Disputed supplier invoices are resolved",
                                     "A disputed invoice's payable is provisional until the dispute is resolved.",
                                     false, "/purchasing/payments/outstanding"};
// The detail is filled in by till_closed_item, which states the two day counts.
constexpr ItemText kTillClosed{"till_closed", "Every trading day was closed at the till", "", false,
                               "/sales/end-of-day"};

// Statement lines of the business's bank accounts dated in the window and matched to no entry.
constexpr std::string_view kUnmatchedBankLines =
    "SELECT count(*) FROM bank_transactions bt JOIN bank_accounts ba ON ba.id = bt.bank_account_id "
    "WHERE ba.business_id = ? AND bt.transaction_date >= ? AND bt.transaction_date <= ? "
    "AND bt.journal_entry_id IS NULL";

// A run of the month that has not posted its payment ("paid" and "reversed" are settled).
constexpr std::string_view kUnsettledPayrollRuns =
    "SELECT count(*) FROM payroll_runs WHERE business_id = ? AND period_year = ? AND period_month = ? "
    "AND status IN ('draft', 'calculated', 'approved')";

// There is no lower bound, so a count begun months before the period and still open is found too.
// date() drops the time of created_at, so one started during the last day is included.
constexpr std::string_view kOpenStockTakes =
    "SELECT count(*) FROM stock_takes WHERE business_id = ? AND status = 'counting' AND date(created_at) <= ?";

// Bounded by the period's last day alone: a dispute left over from an earlier period is counted as
// well.
constexpr std::string_view kDisputedSupplierInvoices =
    "SELECT count(*) FROM supplier_invoices WHERE business_id = ? AND status = 'disputed' AND invoice_date <= ?";

// Days with sales: the distinct dates of the sales module's entries in the window.
constexpr std::string_view kTradingDays =
    "SELECT count(DISTINCT entry_date) FROM journal_entries WHERE business_id = ? AND source_module = 'sales' "
    "AND entry_date >= ? AND entry_date <= ?";

// Days closed at the till: the distinct calendar dates of the stored UTC instants of the end-of-day counts.
constexpr std::string_view kClosedDays =
    "SELECT count(DISTINCT date(closed_at)) FROM till_closes WHERE business_id = ? AND date(closed_at) >= ? "
    "AND date(closed_at) <= ?";

// Sets the closing columns along with the status, so the same statement serves closing, which
// fills them, and reopening, which binds them as NULL.
constexpr std::string_view kSetPeriodStatus =
    "UPDATE fiscal_periods SET status = ?, closed_by = ?, closed_at = ?, updated_by = ?, updated_at = ? WHERE id = ?";

ChecklistItem item_of(const ItemText& text, bool passed, std::int64_t count) {
  return {.key = std::string(text.key),
          .title = std::string(text.title),
          .detail = std::string(text.detail),
          .passed = passed,
          .blocking = text.blocking,
          .count = count,
          .link = std::string(text.link)};
}

// An item that reads one integrity check: its offences are the item's count.
ChecklistItem integrity_item(const ItemText& text, db::Session& db, std::int64_t business_id,
                             integrity::CheckResult (*check)(db::Session&, std::int64_t)) {
  try {
    const auto result = check(db, business_id);
    return item_of(text, result.passed, integrity::offense_count(result));
  } catch (const std::exception&) {
    // A check that could not run fails its item rather than passing it, and since these items are
    // blocking the period stays open without an override. The count is then 0, so a failed item
    // may show no offences.
    return item_of(text, false, 0);
  }
}

// An item that fails for every row its count finds; it passes with 0 while its table does not exist.
template <class... Args>
ChecklistItem counted_item(const ItemText& text, db::Session& db, std::string_view table, std::string_view count_sql,
                           const Args&... args) {
  // Tested before the query, because a query on a missing table would throw and turn an absent
  // feature into a failed item.
  if (!table_exists(db, table)) return item_of(text, true, 0);
  try {
    const auto count = db.scalar_int64(count_sql, args...).value_or(0);
    return item_of(text, count == 0, count);
  } catch (const std::exception&) {
    return item_of(text, false, 0);
  }
}

// Compares the number of days with sales and the number of days closed. With 26 days of sales and
// 24 closed the item fails with a count of 2; with 26 and 26 it passes with 0. Without the
// till_closes table both numbers stay 0 and it passes.
ChecklistItem till_closed_item(db::Session& db, std::int64_t business_id, const std::string& first,
                               const std::string& last) {
  std::int64_t trading_days = 0;
  std::int64_t closed_days = 0;
  bool counted = true;
  if (table_exists(db, "till_closes")) {
    try {
      trading_days = db.scalar_int64(kTradingDays, business_id, first, last).value_or(0);
      closed_days = db.scalar_int64(kClosedDays, business_id, first, last).value_or(0);
    } catch (const std::exception&) {
      // Needed because the numbers alone could mislead: if the first query throws, both are still
      // 0 and 0 >= 0 would pass.
      counted = false;
    }
  }
  auto item = item_of(kTillClosed, counted && closed_days >= trading_days,
                      std::max<std::int64_t>(0, trading_days - closed_days));
  item.detail = fmt::format("{} of {} day(s) with sales have an end-of-day count.", closed_days, trading_days);
  return item;
}

// Becomes the exception's message. Two failures read like "Trial balance balances (1); Bank
// statement lines in the period are matched (3)" between the period's name and the advice.
std::string not_ready_sentence(const FiscalPeriod& period, const std::vector<ChecklistItem>& blockers) {
  std::vector<std::string> names;
  for (const auto& blocker : blockers) names.push_back(fmt::format("{} ({})", blocker.title, blocker.count));
  return fmt::format("{} is not ready to close: {}. Fix these, or close with a recorded override reason.",
                     period.period_name, fmt::join(names, "; "));
}

// Keeps the checklist's order. Items that passed are in neither selection, whichever flag is asked
// for.
std::vector<ChecklistItem> failed_items(const std::vector<ChecklistItem>& items, bool blocking) {
  std::vector<ChecklistItem> failed;
  std::ranges::copy_if(items, std::back_inserter(failed),
                       [blocking](const ChecklistItem& item) { return !item.passed && item.blocking == blocking; });
  return failed;
}

// The lookup takes the user's business along with the id, and finding nothing is an error, so
// callers go on with a period that exists.
FiscalPeriod period_of(db::Session& db, std::int64_t period_id, const User& user) {
  auto period = load_fiscal_period(db, user.business_id, period_id);
  if (!period) throw ValueError(fmt::format("unknown period_id: {}", period_id));
  return *period;
}

// The statement selects by id alone, so the period should come from period_of, which has tied it
// to the user's business. The user is stored as the last to update the row, for a reopening too,
// where closed_by is empty.
void store_status(db::Session& db, const FiscalPeriod& period, const User& user) {
  db.execute(kSetPeriodStatus, period.status, period.closed_by, period.closed_at, user.id, format_utc(utc_now()),
             period.id);
}

// Records the result of each item, warnings included, so the audit shows what was known at the
// closing. The reason and the overridden keys are added when there were blockers; a reason given
// without need is not stored.
nlohmann::json close_changes(const Checklist& checklist, const std::vector<ChecklistItem>& blockers,
                             const std::string& override_reason) {
  auto outcome = nlohmann::json::object();
  for (const auto& item : checklist.items) outcome[item.key] = item.passed;
  nlohmann::json changes = {{"status", {PERIOD_OPEN, PERIOD_CLOSED}}, {"checklist", std::move(outcome)}};
  if (blockers.empty()) return changes;
  auto overridden = nlohmann::json::array();
  for (const auto& blocker : blockers) overridden.push_back(blocker.key);
  changes["override_reason"] = override_reason;
  changes["overridden_items"] = std::move(overridden);
  return changes;
}

}  // namespace

std::vector<ChecklistItem> Checklist::blockers() const { return failed_items(items, /*blocking=*/true); }

std::vector<ChecklistItem> Checklist::warnings() const { return failed_items(items, /*blocking=*/false); }

// The base class is initialised before the members, so the sentence is made while the parameters
// still hold their values, and they are moved from afterwards.
PeriodNotReady::PeriodNotReady(FiscalPeriod period, std::vector<ChecklistItem> blockers)
    : ValueError(not_ready_sentence(period, blockers)), period_(std::move(period)), blockers_(std::move(blockers)) {}

// Runs the checks as things stand now and stores nothing, so it can also be built just to show it.
// The order of the items here is the order in which blockers are later listed.
Checklist build_checklist(db::Session& db, std::int64_t business_id, const FiscalPeriod& period) {
  const auto window = period_window(period);
  const std::string first = format_date(window.first);
  const std::string last = format_date(window.last);
  // Payroll runs are keyed by year and month instead of dates, so the first day of the window
  // supplies both.
  const int year = static_cast<int>(window.first.year());
  const auto month = static_cast<unsigned>(window.first.month());
  Checklist checklist{.period = period, .items = {}};
  auto& items = checklist.items;
  items.push_back(integrity_item(kTrialBalance, db, business_id, check_trial_balance));
  items.push_back(integrity_item(kLedgerRollup, db, business_id, check_ledger_daily_balances_match_lines));
  items.push_back(integrity_item(kStockValues, db, business_id, check_inventory_booked_value_matches_movements));
  items.push_back(integrity_item(kStockVsGl, db, business_id, check_stock_valuation_matches_gl));
  items.push_back(counted_item(kBankMatched, db, "bank_transactions", kUnmatchedBankLines, business_id, first, last));
  items.push_back(counted_item(kPayrollSettled, db, "payroll_runs", kUnsettledPayrollRuns, business_id, year, month));
  items.push_back(counted_item(kStocktakesApproved, db, "stock_takes", kOpenStockTakes, business_id, last));
  items.push_back(
      counted_item(kSupplierDisputes, db, "supplier_invoices", kDisputedSupplierInvoices, business_id, last));
  items.push_back(till_closed_item(db, business_id, first, last));
  return checklist;
}

// The checklist is built here again rather than taken from the caller, so the decision rests on
// current data and not on what a screen showed earlier. Nothing is written until the blockers have
// been dealt with.
FiscalPeriod close_period(db::Session& db, std::int64_t period_id, const User& user, std::string_view override_reason) {
  auto period = period_of(db, period_id, user);
  if (period.status == PERIOD_CLOSED) throw ValueError(fmt::format("{} is already closed", period.period_name));
  const auto checklist = build_checklist(db, user.business_id, period);
  auto blockers = checklist.blockers();
  const std::string reason(trim(override_reason));
  // The reason has been trimmed, so one of blanks counts as none. The exception takes over the
  // period and the blockers, which are not used here again.
  if (!blockers.empty() && reason.empty()) throw PeriodNotReady(std::move(period), std::move(blockers));
  period.status = PERIOD_CLOSED;
  period.closed_by = user.id;
  period.closed_at = format_utc(utc_now());
  store_status(db, period, user);
  _audit(db, "fiscal_periods", period.id, "update", close_changes(checklist, blockers, reason), user.id);
  return period;
}

// The reason is checked before the database is read, and a period that is not closed is refused,
// so a second reopening fails and leaves no second audit record.
FiscalPeriod reopen_period(db::Session& db, std::int64_t period_id, std::string_view reason, const User& user) {
  const std::string trimmed(trim(reason));
  if (trimmed.empty()) throw ValueError("reopen_period requires a reason");
  auto period = period_of(db, period_id, user);
  if (period.status != PERIOD_CLOSED) throw ValueError(fmt::format("{} is not closed", period.period_name));
  period.status = PERIOD_OPEN;
  // The row no longer says who closed the period and when.
  period.closed_by.reset();
  period.closed_at.reset();
  store_status(db, period, user);
  // Logged as "override", where a closing is logged as "update", so reopenings can be told apart
  // by the action alone.
  _audit(db, "fiscal_periods", period.id, "override",
         nlohmann::json{{"status", {PERIOD_CLOSED, PERIOD_OPEN}}, {"reason", trimmed}}, user.id);
  return period;
}

}  // namespace tavrio::accounting

/*
 * Compares figures the books store with the detail they were summed from, for one business at a
 * time, and reports each disagreement as an offence. The entry and stock position checks leave the
 * comparison to SQL and only turn the returned rows into offences, while the roll-up check
 * compares two maps of account balances in memory. The valuation check sets one stock total
 * against one ledger total and can be skipped for want of an account. The checks share no state
 * and can run in any order; each builds its own result through the same small helpers.
 */
#include "app/modules/accounting/integrity.hpp"

#include <set>
#include <string>
#include <utility>

#include "app/core/ports/stock_value.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::accounting {

namespace {

using integrity::CheckResult;
using integrity::NamedAmounts;
using integrity::Offence;
using integrity::OffenceValue;

// Shown to the user as an offence's `fix`: where in the settings the stored figure is rebuilt.
// Only the roll-up and booked-value checks offer one.
constexpr std::string_view kRebuildLedgerBalances = "Settings > Data integrity > Rebuild ledger balances";
constexpr std::string_view kRebuildStockValues = "Settings > Data integrity > Rebuild stock values";

constexpr std::string_view kEntryCount = "SELECT count(*) FROM journal_entries WHERE business_id = ?";

// The business's entries whose own debits and credits differ, in one grouped pass over their lines.
constexpr std::string_view kUnbalancedEntries =
    "SELECT je.id, je.entry_number, je.entry_date, sum(jl.debit), sum(jl.credit) FROM journal_entries je "
    "JOIN journal_lines jl ON jl.entry_id = je.id WHERE je.business_id = ? GROUP BY je.id "
    "HAVING sum(jl.debit) <> sum(jl.credit) ORDER BY je.id";

constexpr std::string_view kPositionCount = "SELECT count(*) FROM inventory WHERE business_id = ?";

// The business's positions whose booked value differs from their movements at cost, the first LISTED_OFFENCES.
constexpr std::string_view kDriftedPositions =
    "SELECT i.product_id, i.branch_id, i.booked_value, ifnull(m.value, 0) FROM inventory i "
    "LEFT JOIN (SELECT product_id, branch_id, sum(quantity_change * unit_cost) AS value FROM stock_movements "
    "           WHERE product_id IN (SELECT product_id FROM inventory WHERE business_id = ?1) "
    "           GROUP BY product_id, branch_id) m ON m.product_id = i.product_id AND m.branch_id IS i.branch_id "
    "WHERE i.business_id = ?1 AND i.booked_value IS NOT ifnull(m.value, 0) ORDER BY i.id LIMIT ?2";

CheckResult check_of_slot(std::string_view key, std::string name, std::string description) {
  CheckResult result;
  result.key = key;
  result.name = std::move(name);
  result.description = std::move(description);
  return result;
}

// The one place here that fails a check, so a result with offences cannot still say it passed.
void add_offence(CheckResult& result, Offence offence) {
  result.passed = false;
  result.offenses.push_back(std::move(offence));
}

OffenceValue optional_value(std::optional<std::int64_t> value) { return value ? OffenceValue{*value} : OffenceValue{}; }

OffenceValue optional_value(std::optional<std::string> value) {
  return value ? OffenceValue{std::move(*value)} : OffenceValue{};
}

// An account missing from one side counts as 0, so a roll-up balance of 0 agrees with an account
// that has no lines.
Money balance_in(const Balances& balances, std::int64_t account_id) {
  const auto found = balances.find(account_id);
  return found == balances.end() ? 0 : found->second;
}

}  // namespace

CheckResult check_trial_balance(db::Session& db, std::int64_t business_id) {
  auto result = check_of_slot(TRIAL_BALANCE_CHECK, "Trial balance sums to zero",
                              "Every posted journal entry's own debit total must equal its own credit total.");
  // Counts all the business's entries, not just the ones listed below, so the result tells how
  // much was looked at even when nothing is wrong.
  result.checked_count = db.scalar_int64(kEntryCount, business_id).value_or(0);
  auto row = db.query(kUnbalancedEntries, business_id);
  while (row.next()) {
    const Money debits = row.int64(3);
    const Money credits = row.int64(4);
    // The difference is signed: debits of 500 against credits of 450 give 50, and the other way
    // round gives -50. This query has no limit, so every unbalanced entry is listed.
    add_offence(result, {{"entry_id", row.int64(0)},
                         {"entry_number", optional_value(row.optional_text(1))},
                         {"entry_date", optional_value(row.optional_text(2))},
                         {"debit_total", debits},
                         {"credit_total", credits},
                         {"difference", checked_sub(debits, credits)}});
  }
  return result;
}

CheckResult check_ledger_daily_balances_match_lines(db::Session& db, std::int64_t business_id) {
  auto result = check_of_slot(LEDGER_ROLLUP_CHECK, "Ledger roll-up agrees with the journal lines",
                              "The per-account, per-day ledger roll-up equals the journal lines it summarises.");
  const auto from_rollup = trial_balance(db, business_id);
  const auto from_lines = trial_balance_from_lines(db, business_id);
  // The journal lines are the reference side, so this counts accounts that have lines; an account
  // found only in the roll-up is still compared below but not counted.
  result.checked_count = static_cast<std::int64_t>(from_lines.size());
  // The union of both sides, because an account may be present in just one of them. The set holds
  // each id once and in ascending order, which fixes the order of the offences.
  std::set<std::int64_t> accounts;
  for (const auto& [account_id, balance] : from_rollup) accounts.insert(account_id);
  for (const auto& [account_id, balance] : from_lines) accounts.insert(account_id);
  for (const auto account_id : accounts) {
    // Tested before the next comparison, so a 51st differing account is never added. Accounts that
    // agree do not use up the limit.
    if (integrity::offense_count(result) == LISTED_OFFENCES) break;
    const Money rollup = balance_in(from_rollup, account_id);
    const Money lines = balance_in(from_lines, account_id);
    if (rollup == lines) continue;
    add_offence(result, {{"account_id", account_id},
                         {"from_rollup", rollup},
                         {"from_lines", lines},
                         {"fix", std::string(kRebuildLedgerBalances)}});
  }
  return result;
}

CheckResult check_inventory_booked_value_matches_movements(db::Session& db, std::int64_t business_id) {
  auto result = check_of_slot(BOOKED_VALUE_CHECK, "Stock positions carry their booked value",
                              "Each stock position's booked value equals the sum of its own movements at cost.");
  result.checked_count = db.scalar_int64(kPositionCount, business_id).value_or(0);
  // The query compares with IS and IS NOT because either side may be NULL. A position without a
  // branch is matched to movements without one, which = would never do, and a NULL booked value is
  // listed even when the movements come to 0. A position without movements is expected to be worth
  // 0.
  auto row = db.query(kDriftedPositions, business_id, LISTED_OFFENCES);
  while (row.next()) {
    add_offence(result, {{"product_id", row.int64(0)},
                         {"branch_id", optional_value(row.optional_int64(1))},
                         {"booked_value", optional_value(row.optional_int64(2))},
                         {"from_movements", row.int64(3)},
                         {"fix", std::string(kRebuildStockValues)}});
  }
  return result;
}

CheckResult check_stock_valuation_matches_gl(db::Session& db, std::int64_t business_id) {
  auto result = check_of_slot(STOCK_VALUATION_CHECK, "Stock valuation matches the inventory GL accounts",
                              "Stock on hand valued at the cost it was booked at must equal the ledger balance of "
                              "the Inventory and Finished Goods Inventory accounts together.");
  NamedAmounts compared;
  // Without an inventory account there is no ledger figure to compare, so the check ends here with
  // the reason in `error` and no offence.
  try {
    const auto inventory = resolve_system_account(db, business_id, SystemAccount::INVENTORY);
    compared.emplace_back(system_account_value(SystemAccount::INVENTORY), account_balance(db, business_id, inventory));
  } catch (const SystemAccountNotConfigured& missing) {
    result.error = std::string("skipped — ") + missing.what();
    return result;
  }
  // The finished goods account is optional: a business without one is compared on its inventory
  // account alone, and `accounts_compared` then shows a single entry.
  try {
    const auto finished_goods = resolve_system_account(db, business_id, SystemAccount::FINISHED_GOODS_INVENTORY);
    compared.emplace_back(system_account_value(SystemAccount::FINISHED_GOODS_INVENTORY),
                          account_balance(db, business_id, finished_goods));
  } catch (const SystemAccountNotConfigured&) {
    // Compared without it.
  }
  Money ledger = 0;
  for (const auto& [role, balance] : compared) ledger = checked_add(ledger, balance);
  const Money valuation = stock_valuation_total(db, business_id);
  // One comparison of two totals is made, however many positions or accounts lie behind them.
  result.checked_count = 1;
  if (valuation == ledger) return result;
  // With 300'000 in inventory and 50'000 in finished goods the ledger side is 350'000; stock
  // valued at 340'000 then gives a difference of -10'000. `compared` is moved away here, so the
  // ledger sum has to be taken before this point.
  add_offence(result, {{"stock_valuation_total", valuation},
                       {"inventory_gl_balance", ledger},
                       {"accounts_compared", std::move(compared)},
                       {"difference", checked_sub(valuation, ledger)}});
  return result;
}

}  // namespace tavrio::accounting

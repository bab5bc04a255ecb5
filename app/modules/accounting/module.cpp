/*
 * Hands the registrar what accounting offers the application: permissions, routes, badge counts,
 * integrity checks, reports and the function that posts by role. register_module runs none of this
 * work itself; it passes functions over to be called later with a session and a business. The two
 * counting functions above it supply the badges.
 */
#include "app/modules/accounting/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/ports/ledger_port.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/modules/accounting/balances.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/integrity.hpp"
#include "app/modules/accounting/module_reports.hpp"
#include "app/modules/accounting/permissions.hpp"
#include "app/modules/accounting/role_postings.hpp"
#include "app/modules/accounting/routes.hpp"

namespace tavrio::accounting {

namespace {

// The cap is handed on to bounded_count with the query, and the one placeholder is the business of
// the scope.
std::int64_t count_open_periods(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db, "SELECT COUNT(*) FROM fiscal_periods WHERE business_id = ? AND status = 'open'", cap,
                       scope.business_id);
}

// A bank transaction carries no business id in this query, so the business is reached through its
// bank account. Lines of all dates count, as long as is_reconciled is 0.
std::int64_t count_unmatched_bank_items(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db,
                       "SELECT COUNT(*) FROM bank_transactions bt JOIN bank_accounts ba ON ba.id = bt.bank_account_id "
                       "WHERE ba.business_id = ? AND bt.is_reconciled = 0",
                       cap, scope.business_id);
}

}  // namespace

// The rollup check is the one registered with a second function, which rebuilds the daily
// balances. The four check functions are also run by build_checklist, so a change to one alters
// what can block a period close.
void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      // Without a chart every posting refuses: a business switching accounting on gets the default one.
      .on_enabled([](db::Session& db, std::int64_t business_id) { seed_accounting(db, business_id); })
      .badge_count("period_still_open", count_open_periods)
      .badge_count("bank_items_not_matched", count_unmatched_bank_items)
      .integrity_check(TRIAL_BALANCE_CHECK, check_trial_balance)
      .integrity_check(STOCK_VALUATION_CHECK, check_stock_valuation_matches_gl)
      .integrity_check(BOOKED_VALUE_CHECK, check_inventory_booked_value_matches_movements)
      .integrity_check(LEDGER_ROLLUP_CHECK, check_ledger_daily_balances_match_lines, rebuild_ledger_daily_balances)
      .reports(MODULE_REPORTS)
      .role_poster(post_by_role);
}

}  // namespace tavrio::accounting

/*
 * Holds the installed set of checks behind a mutex and runs a given set against the fixed slot
 * table. Installing swaps in a whole immutable map, and readers take a shared pointer to it. A run
 * follows the table's order, not the map's, and turns a check's exception into a failed result.
 */
#include "app/core/maintenance/integrity.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

namespace tavrio::integrity {

namespace {

// Starts as an empty map, so reading before the first install gives no checks rather than a null
// pointer.
std::shared_ptr<const DeclaredChecks>& declared() {
  static auto checks = std::make_shared<const DeclaredChecks>();
  return checks;
}

std::mutex& declared_mutex() {
  static std::mutex mutex;
  return mutex;
}

CheckResult failed_to_run(const CheckSlot& slot, const std::exception& failure) {
  CheckResult result;
  result.key = slot.operation;
  result.name = slot.operation;
  result.passed = false;
  result.error = std::string("check itself raised an exception: ") + failure.what();
  return result;
}

}  // namespace

const std::array<CheckSlot, 5> CHECK_SLOTS = {{
    {"trial_balance", "check_trial_balance", true, "", ""},
    {"stock_valuation_vs_gl", "check_stock_valuation_matches_gl", true, "", ""},
    {"inventory_booked_value", "check_inventory_booked_value_matches_movements", false, "", ""},
    {"ledger_daily_balances", "check_ledger_daily_balances_match_lines", false, "ledger-balances",
     "Rebuild ledger balances"},
    {"sales_rollups", "check_sales_rollups_match_lines", false, "sales-rollups", "Rebuild sales roll-ups"},
}};

// The pointer refers into the static table, so callers may keep it.
const CheckSlot* check_slot(std::string_view key) {
  const auto it = std::ranges::find(CHECK_SLOTS, key, &CheckSlot::key);
  return it == CHECK_SLOTS.end() ? nullptr : &*it;
}

void install_checks(DeclaredChecks checks) {
  auto installed = std::make_shared<const DeclaredChecks>(std::move(checks));
  const std::lock_guard lock(declared_mutex());
  declared() = std::move(installed);
}

// The lock covers only the pointer copy; a caller's set stays alive and unchanged through a later
// install.
std::shared_ptr<const DeclaredChecks> installed_checks() {
  const std::lock_guard lock(declared_mutex());
  return declared();
}

std::vector<CheckResult> run_checks(db::Session& db, std::int64_t business_id, Run run, const DeclaredChecks& checks) {
  std::vector<CheckResult> results;
  for (const auto& slot : CHECK_SLOTS) {
    // With trial_balance and sales_rollups declared, a start-up run returns one result, a full run
    // two.
    if (run == Run::Startup && !slot.at_startup) continue;
    const auto declared_check = checks.find(slot.key);
    if (declared_check == checks.end()) continue;
    try {
      results.push_back(declared_check->second.check(db, business_id));
    } catch (const std::exception& failure) {
      results.push_back(failed_to_run(slot, failure));
    }
  }
  return results;
}

}  // namespace tavrio::integrity

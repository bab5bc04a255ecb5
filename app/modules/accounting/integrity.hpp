#pragma once
// The ledger's integrity checks: every entry balances, the daily roll-up equals the lines, stock positions
// carry the value of their movements, and the stock on hand is worth what the inventory accounts say. They read
// only; the period-close checklist calls each of them, and the integrity screen runs them through the registry.
//
// The two stock checks read the inventory module's tables; while those do not exist there is no stock, and the
// checks look at nothing (and value the stock at 0).

#include <cstdint>
#include <string_view>

#include "app/core/maintenance/integrity.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

inline constexpr std::string_view TRIAL_BALANCE_CHECK = "trial_balance";
inline constexpr std::string_view STOCK_VALUATION_CHECK = "stock_valuation_vs_gl";
inline constexpr std::string_view BOOKED_VALUE_CHECK = "inventory_booked_value";
inline constexpr std::string_view LEDGER_ROLLUP_CHECK = "ledger_daily_balances";

// At most this many offences are listed by the roll-up and booked-value checks.
inline constexpr std::int64_t LISTED_OFFENCES = 50;

// One offence per entry of the business whose own debits differ from its credits.
[[nodiscard]] integrity::CheckResult check_trial_balance(db::Session& db, std::int64_t business_id);

// One offence per account whose roll-up balance differs from its lines' (each side all time; an account missing
// on one side counts 0 there), in account order.
[[nodiscard]] integrity::CheckResult check_ledger_daily_balances_match_lines(db::Session& db, std::int64_t business_id);

// One offence per stock position whose booked value differs from the sum of its movements at cost.
[[nodiscard]] integrity::CheckResult check_inventory_booked_value_matches_movements(db::Session& db,
                                                                                    std::int64_t business_id);

// At most one offence: the stock valuation at booked cost against the balance of the inventory and finished-goods
// accounts together. Passes, with an `error` saying it was skipped, when the business has no inventory account.
[[nodiscard]] integrity::CheckResult check_stock_valuation_matches_gl(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::accounting

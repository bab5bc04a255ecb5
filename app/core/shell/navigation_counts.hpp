#pragma once
// The number badges of the rail's "Needs attention" destinations: one counting pass per page render, within
// one wall-clock budget, every count stopped at the cap inside the database. It fails closed: a failure
// leaves the remaining badges out and never fails the page.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/core/shell/badge_counts.hpp"

namespace tavrio {

inline constexpr double NAVIGATION_COUNT_BUDGET_SECONDS = 0.2;

// Watch key → its count, between 0 and the cap, for every key the pass counted; a key it did not get to is
// absent (which is not 0).
using WatchCounts = std::map<std::string, std::int64_t, std::less<>>;

// The watch keys in the order a counting pass runs them, the cheapest first, so that a slow database loses the
// expensive badges rather than all of them. Every watch key of the rail is here.
extern const std::array<std::string_view, 15> WATCH_COUNT_ORDER;

// The counters the modules registered, installed once by the assembly before serving; a watch key without one is
// left out of every pass, like a key the pass did not get to.
void install_count_runners(CountRunners runners);

// Counts the requested keys for the scope. An empty set of keys answers at once, without a query.
[[nodiscard]] WatchCounts watch_counts(db::Session& db, const WatchCountScope& scope,
                                       const std::set<std::string, std::less<>>& watch_keys,
                                       std::chrono::duration<double> budget =
                                           std::chrono::duration<double>(NAVIGATION_COUNT_BUDGET_SECONDS),
                                       std::int64_t cap = WATCH_COUNT_CAP);

// How long a user's counts are kept between his pages: a badge may lag a change by someone else by that much.
inline constexpr std::chrono::seconds KEPT_COUNTS_LIFETIME{5};

// The same counts, kept per user for `KEPT_COUNTS_LIFETIME` (by the installed clock) while the scope, the keys and
// the data stay the same; counted afresh after that. A pass the budget or a failure cut short is not kept.
[[nodiscard]] WatchCounts recent_watch_counts(db::Session& db, const WatchCountScope& scope,
                                              const std::set<std::string, std::less<>>& watch_keys);
// Drops the user's kept counts, so that his next page counts again: after a write of his own.
void forget_watch_counts(std::int64_t user_id);

// Writes the badges into the rail groups of one render (the list `navigation_context` builds): an item's
// `count` (nothing unless positive) and `count_label` ("999+" at the cap); a group's `count` (only when every watch key of its
// items was counted and the sum is positive), `count_label` and `danger`.
void attach_watch_counts(nlohmann::json& rail_groups, const WatchCounts& counts, std::int64_t cap = WATCH_COUNT_CAP);

// The watch keys of the rail groups' items.
[[nodiscard]] std::set<std::string, std::less<>> rail_watch_keys(const nlohmann::json& rail_groups);

}  // namespace tavrio

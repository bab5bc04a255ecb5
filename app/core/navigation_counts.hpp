#pragma once
// The number badges of the rail's "Needs attention" destinations: one counting pass per page render, within
// one wall-clock budget, every count stopped at the cap inside the database. It fails closed: a failure
// leaves the remaining badges out and never fails the page.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrio {

namespace db {
class Session;
}

inline constexpr double NAVIGATION_COUNT_BUDGET_SECONDS = 0.2;
inline constexpr std::int64_t WATCH_COUNT_CAP = 999;

// Watch key → its count, between 0 and the cap, for every key the pass counted; a key it did not get to is
// absent (which is not 0).
using WatchCounts = std::map<std::string, std::int64_t, std::less<>>;

struct WatchCountScope {
  std::int64_t business_id = 0;
  std::int64_t user_id = 0;
  std::optional<std::int64_t> role_id;
  std::optional<std::int64_t> branch_id;  // the page's active branch; nothing counts the whole business
};

// Counts the requested keys for the scope. An empty set of keys answers at once, without a query.
[[nodiscard]] WatchCounts watch_counts(db::Session& db, const WatchCountScope& scope,
                                       const std::set<std::string, std::less<>>& watch_keys,
                                       std::chrono::duration<double> budget =
                                           std::chrono::duration<double>(NAVIGATION_COUNT_BUDGET_SECONDS),
                                       std::int64_t cap = WATCH_COUNT_CAP);

// Writes the badges into the rail groups of one render (the list `navigation_context` builds): an item's
// `count` (nothing unless positive) and `count_label` ("999+" at the cap); a group's `count` (only when every watch key of its
// items was counted and the sum is positive), `count_label` and `danger`.
void attach_watch_counts(nlohmann::json& rail_groups, const WatchCounts& counts, std::int64_t cap = WATCH_COUNT_CAP);

// The watch keys of the rail groups' items.
[[nodiscard]] std::set<std::string, std::less<>> rail_watch_keys(const nlohmann::json& rail_groups);

// A count statement bounded by the cap: its first count head ("COUNT(*)" or "COUNT(DISTINCT expr)") becomes a
// plain selection of 1 (or of the distinct values), wrapped as a count over that selection limited to `cap`
// rows. A statement without such a head is a programming error (std::logic_error).
[[nodiscard]] std::string bounded_count_sql(std::string_view count_sql, std::int64_t cap);

}  // namespace tavrio

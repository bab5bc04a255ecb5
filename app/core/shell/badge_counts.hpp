#pragma once
// What a module needs to count one of the rail's badges: the page's scope, and a count the database itself stops
// at the cap. A module registers one counter per watch key it owns; the page frame runs them within its budget.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>


namespace tavrio::db {
class Session;
}

namespace tavrio {

inline constexpr std::int64_t WATCH_COUNT_CAP = 999;

struct WatchCountScope {
  std::int64_t business_id = 0;
  std::int64_t user_id = 0;
  std::optional<std::int64_t> role_id;
  std::optional<std::int64_t> branch_id;  // the page's active branch; nothing counts the whole business
};

// Counts one watch key for the scope, at most `cap`.
using CountRunner = std::function<std::int64_t(db::Session& db, const WatchCountScope& scope, std::int64_t cap)>;
// Watch key → its counter.
using CountRunners = std::map<std::string, CountRunner, std::less<>>;

// A count statement bounded by the cap: its first count head ("COUNT(*)" or "COUNT(DISTINCT expr)") becomes a
// plain selection of 1 (or of the distinct values), wrapped as a count over that selection limited to `cap`
// rows. A statement without such a head is a programming error (std::logic_error).
[[nodiscard]] std::string bounded_count_sql(std::string_view count_sql, std::int64_t cap);

// A bounded count as a badge shows it: "999+" at the cap.
[[nodiscard]] std::string count_label(std::int64_t count, std::int64_t cap = WATCH_COUNT_CAP);

}  // namespace tavrio

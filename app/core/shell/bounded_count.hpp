#pragma once
// A badge's count run in the database, stopped at the cap (badge_counts.hpp).

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "app/core/shell/badge_counts.hpp"
#include "app/db/session.hpp"

namespace tavrio {

// Runs a count statement bounded by the cap (values bound in order).
template <class... Args>
std::int64_t bounded_count(db::Session& db, std::string_view count_sql, std::int64_t cap, const Args&... args) {
  const auto value = db.scalar_int64(bounded_count_sql(count_sql, cap), args...).value_or(0);
  return std::clamp<std::int64_t>(value, 0, cap);
}

}  // namespace tavrio

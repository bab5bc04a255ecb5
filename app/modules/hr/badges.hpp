#pragma once
// What the hr module adds to the navigation badges: leave waiting for a decision, and contracts running out.

#include <cstdint>
#include <string_view>

#include "app/core/shell/badge_counts.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

// Look-ahead of the contracts badge, and the business setting that overrides it.
inline constexpr std::int64_t CONTRACT_BADGE_DAYS = 60;
inline constexpr std::string_view CONTRACT_WINDOW_SETTING = "ai.contract_expiry.days";

// Pending leave requests of the business's employees (with an active branch, of its employees).
std::int64_t count_leave_to_approve(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

// Contracts of the business's active employees (with an active branch, of its employees) ending on or before today
// plus the window, ended ones included.
std::int64_t count_contracts_expiring(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

}  // namespace tavrio::hr

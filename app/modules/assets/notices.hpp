#pragma once
// What the asset module adds to the navigation badges and the notification loop: the count of maintenance due
// within the business's window, and a weekly notice per asset whose insurance or warranty expires soon.

#include <chrono>
#include <cstdint>

#include "app/core/shell/badge_counts.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::assets {

// Look-ahead of the maintenance badge, and the business setting that overrides it.
inline constexpr std::int64_t MAINTENANCE_BADGE_DAYS = 7;
inline constexpr std::string_view MAINTENANCE_WINDOW_SETTING = "ai.maintenance_due.days";

// Schedules of the business's assets due on or before today plus the window, overdue ones included; with an
// active branch, only its assets'.
std::int64_t count_maintenance_due(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

// One "document_expiry" event per asset, kind (insurance, then warranty) and ISO week, for each expiry up to
// today plus the expiry look-ahead, whatever the asset's status. Answers how many events it wrote.
int asset_expiry_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::assets

#pragma once
// The look-ahead of a dated badge count ("maintenance due", "contracts expiring"): a window of days the business
// may override with a settings row, and the last day it reaches.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrio::db {
class Session;
}

namespace tavrio {

// The last day of the window from today, as "YYYY-MM-DD". The window is the business's setting when its value
// reads as a whole number (a negative one counting as 0), else the default; a window so long that the date would
// leave the calendar counts as the default.
[[nodiscard]] std::string badge_window_deadline(db::Session& db, std::int64_t business_id, std::string_view setting_key,
                                                std::int64_t default_days, std::chrono::year_month_day today);

}  // namespace tavrio

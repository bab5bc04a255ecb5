#pragma once
// Quiet hours: an opt-in daily window of the business clock outside which the heavy background writers leave
// the database alone, so that tills on the shop network are never stalled behind a background job holding
// SQLite's one write lock. Kept in "quiet_hours.json" in the data folder, not in the database, so the gate can
// be asked on a scheduler's thread without opening a session.

#include <optional>
#include <string>

#include "app/base/clock.hpp"

namespace tavrio {

namespace quiet_hours {
inline constexpr int DEFAULT_START_HOUR = 21;
inline constexpr int DEFAULT_END_HOUR = 5;
}  // namespace quiet_hours

// Hours are hours (0 to 23) of the business clock (BUSINESS_TZ).
struct QuietHours {
  bool enabled = false;
  int start_hour = quiet_hours::DEFAULT_START_HOUR;
  int end_hour = quiet_hours::DEFAULT_END_HOUR;

  friend bool operator==(const QuietHours&, const QuietHours&) = default;
};

namespace quiet_hours {

// The saved quiet hours. Without a file, or with one that is unreadable, not JSON or not a JSON object, they
// are off (an unreadable or non-JSON file also logs a warning). "enabled" is on when its value counts as true;
// an hour that is not a whole number from 0 to 23 falls back to its default. The file is parsed again only when
// it has changed (CachedFile), so every call follows the file as it is now.
[[nodiscard]] QuietHours load();

// Replaces the file's contents (atomically); a failure to write throws std::filesystem::filesystem_error.
void save(const QuietHours& hours);

// Whether a business-clock hour lies in the window [start, end), which wraps midnight when the start comes
// after the end. Equal hours make the window the whole day, so that choosing one hour twice can never stop
// every background job for good.
[[nodiscard]] bool is_within(const QuietHours& hours, int local_hour);
// The same for the business-clock hour of an instant (now when none is given).
[[nodiscard]] bool is_within(const QuietHours& hours, std::optional<UtcTime> at = std::nullopt);

// The gate the heavy background writers ask before each pass: true when quiet hours are off, else whether the
// instant (now when none is given) lies in the window. Follows the file through load, so a saved change applies
// from the next pass on.
[[nodiscard]] bool background_writes_allowed(std::optional<UtcTime> at = std::nullopt);

// "deferred until the quiet-hours window (21:00-05:00 Africa/Kampala)", from the saved hours and BUSINESS_TZ:
// what a scheduler logs after its own prefix when the gate refuses a pass.
[[nodiscard]] std::string deferral_note();

}  // namespace quiet_hours
}  // namespace tavrio

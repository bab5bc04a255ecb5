/*
 * Answers whether background work may run at an instant, from hours kept in a small JSON file. The
 * gate loads the hours through one process-wide cache, turns the instant into an hour of the
 * business time zone and tests it against the window. Saving touches the file and not the cache,
 * so a new choice reaches the gate through a later load.
 */
#include "app/core/maintenance/quiet_hours.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "app/base/cached_file.hpp"
#include "app/base/files.hpp"
#include "app/base/json_values.hpp"
#include "app/config.hpp"

namespace tavrio::quiet_hours {

namespace {

constexpr int LAST_HOUR = 23;

std::filesystem::path quiet_hours_file() { return settings().data_dir() / "quiet_hours.json"; }

// Each hour falls back on its own: a start_hour of 24 becomes 21 while a valid end_hour beside it
// is kept.
int hour_or(const nlohmann::json& object, const std::string& key, int fallback) {
  return whole_number_between(member_or_null(object, key), 0, LAST_HOUR).value_or(fallback);
}

QuietHours from_object(const nlohmann::json& object) {
  return QuietHours{.enabled = counts_as_true(member_or_null(object, "enabled")),
                    .start_hour = hour_or(object, "start_hour", DEFAULT_START_HOUR),
                    .end_hour = hour_or(object, "end_hour", DEFAULT_END_HOUR)};
}

QuietHours read_quiet_hours(const std::filesystem::path& file) {
  const auto object = read_json_object_file(file, "background jobs run unrestricted.");
  // The default has enabled false, so without a readable object the gate is open at every hour.
  return object ? from_object(*object) : QuietHours{};
}

CachedFile<QuietHours>& saved_hours() {
  static CachedFile<QuietHours> cache(read_quiet_hours);
  return cache;
}

// Wall-clock time since local midnight, rounded down: 18:30 UTC in a zone three hours ahead is
// 21:30 there and gives 21.
int business_hour_of(UtcTime instant) {
  const auto local = date::locate_zone(settings().BUSINESS_TZ)->to_local(instant);
  const auto since_midnight = local - date::floor<date::days>(local);
  return static_cast<int>(std::chrono::floor<std::chrono::hours>(since_midnight).count());
}

}  // namespace

QuietHours load() { return *saved_hours().get(quiet_hours_file()); }

void save(const QuietHours& hours) {
  nlohmann::ordered_json object;
  object["enabled"] = hours.enabled;
  object["start_hour"] = hours.start_hour;
  object["end_hour"] = hours.end_hour;
  write_file_atomically(quiet_hours_file(), to_spaced_json(object));
}

bool is_within(const QuietHours& hours, int local_hour) {
  if (hours.start_hour == hours.end_hour) return true;
  if (hours.start_hour < hours.end_hour) return hours.start_hour <= local_hour && local_hour < hours.end_hour;
  // For 21 to 5, hour 23 passes the first test and 3 the second, while 5 and 12 fail both.
  return local_hour >= hours.start_hour || local_hour < hours.end_hour;
}

bool is_within(const QuietHours& hours, std::optional<UtcTime> at) {
  return is_within(hours, business_hour_of(at.value_or(utc_now())));
}

bool background_writes_allowed(std::optional<UtcTime> at) {
  const auto hours = load();
  // The enabled flag is tested here and not in is_within, which judges the window even when quiet
  // hours are off.
  return !hours.enabled || is_within(hours, at);
}

std::string deferral_note() {
  const auto hours = load();
  return fmt::format("deferred until the quiet-hours window ({:02}:00-{:02}:00 {})", hours.start_hour,
                     hours.end_hour, settings().BUSINESS_TZ);
}

}  // namespace tavrio::quiet_hours

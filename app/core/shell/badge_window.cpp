/*
 * Reads a business's look-ahead from its settings text and turns it into the last date a badge
 * count covers, falling back to the caller's default for values it cannot use.
 */
#include "app/core/shell/badge_window.hpp"

#include <algorithm>
#include <charconv>

#include "app/base/clock.hpp"
#include "app/core/organisation/business_settings.hpp"

namespace tavrio {

namespace {

std::int64_t window_days(db::Session& db, std::int64_t business_id, std::string_view setting_key,
                         std::int64_t default_days) {
  const auto text = _get_setting(db, business_id, setting_key);
  std::int64_t days = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  // Trailing characters or an overflowing number count as unreadable: "30 days" gives the default,
  // not 30.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return default_days;
  return std::max<std::int64_t>(days, 0);
}

}  // namespace

std::string badge_window_deadline(db::Session& db, std::int64_t business_id, std::string_view setting_key,
                                  std::int64_t default_days, std::chrono::year_month_day today) {
  constexpr std::int64_t kLongestWindow = 2'900'000;  // about 7,900 years: from today, still before the year 9999
  const auto days = window_days(db, business_id, setting_key, default_days);
  const auto window = days > kLongestWindow ? default_days : days;
  // Going through sys_days lets the sum cross months: 2024-01-31 plus 30 days is 2024-03-01.
  return format_date(std::chrono::year_month_day{std::chrono::sys_days{today} + std::chrono::days{window}});
}

}  // namespace tavrio

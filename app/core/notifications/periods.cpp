/*
 * Pure functions turn calendar dates into zero-padded period texts and expiry wording; none reads
 * the clock, so the caller decides what today is.
 */
#include "app/core/notifications/periods.hpp"

#include <date/iso_week.h>
#include <fmt/format.h>

#include "app/base/clock.hpp"

namespace tavrio::notifications {

namespace {

constexpr int kDangerDays = 7;

}  // namespace

std::string day_key(std::chrono::year_month_day day) { return format_date(day); }

std::string week_key(std::chrono::year_month_day day) {
  // The std day count is wrapped again as date::sys_days, the type iso_week converts from.
  const iso_week::year_weeknum_weekday iso{date::sys_days(std::chrono::sys_days(day).time_since_epoch())};
  return fmt::format("{:04}w{:02}", static_cast<int>(iso.year()), static_cast<unsigned>(iso.weeknum()));
}

std::string month_key(std::chrono::year_month year_month) {
  return fmt::format("{:04}-{:02}", static_cast<int>(year_month.year()), static_cast<unsigned>(year_month.month()));
}

ExpiryWording expiry_wording(std::chrono::year_month_day today, std::chrono::year_month_day expiry) {
  const auto days_left = (std::chrono::sys_days(expiry) - std::chrono::sys_days(today)).count();
  // For today 2026-01-15, expiry 2026-01-22 is 7 days off and "danger", 2026-01-23 is "warning".
  return {days_left < 0 ? std::string("expired") : fmt::format("expires in {} day(s)", days_left),
          days_left <= kDangerDays ? "danger" : "warning"};
}

}  // namespace tavrio::notifications

#include "app/core/shell/shown_time.hpp"

#include <array>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "app/config.hpp"

namespace tavrio {
namespace {

constexpr std::array<std::string_view, 12> kMonthShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct BusinessReading {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

BusinessReading business_reading(UtcTime instant) {
  const auto local = local_time_of(instant, settings().BUSINESS_TZ);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  return {std::chrono::year_month_day{std::chrono::sys_days{day.time_since_epoch()}},
          std::chrono::hh_mm_ss<std::chrono::seconds>{local - day}};
}

std::string to_the_minute(const BusinessReading& at) {
  return fmt::format("{} {:02}:{:02}", format_date(at.date), at.time.hours().count(), at.time.minutes().count());
}

template <typename Format>
std::string shown_stored(std::string_view stored, Format format) {
  const auto instant = parse_utc(stored);
  return instant ? format(*instant) : std::string(stored);
}

}  // namespace

std::string shown_time(UtcTime instant) { return to_the_minute(business_reading(instant)); }

std::string shown_time(std::string_view stored) {
  return shown_stored(stored, [](UtcTime instant) { return shown_time(instant); });
}

std::string shown_time_to_second(UtcTime instant) {
  const auto at = business_reading(instant);
  return fmt::format("{}:{:02}", to_the_minute(at), at.time.seconds().count());
}

std::string shown_time_to_second(std::string_view stored) {
  return shown_stored(stored, [](UtcTime instant) { return shown_time_to_second(instant); });
}

std::string shown_clock_time(UtcTime instant) {
  const auto at = business_reading(instant);
  return fmt::format("{:02}:{:02}", at.time.hours().count(), at.time.minutes().count());
}

std::string shown_date(std::chrono::year_month_day day) {
  return fmt::format("{} {} {}", static_cast<unsigned>(day.day()), kMonthShort.at(static_cast<unsigned>(day.month()) - 1),
                     static_cast<int>(day.year()));
}

}  // namespace tavrio

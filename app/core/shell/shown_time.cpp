/*
 * Turns UTC instants into text on the business's clock, and calendar dates and months into
 * readable names. An instant is first split by `business_reading` into a local date and time of
 * day, which the formatters then write out; stored text is parsed before it takes the same path.
 * Dates and months passed in as such are already calendar values and go through no time zone.
 */
#include "app/core/shell/shown_time.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "app/config.hpp"
#include "app/core/shell/route_support.hpp"

namespace tavrio {
namespace {

constexpr std::array<std::string_view, 12> kMonthShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int kLargestFourDigitYear = 9999;
// "2026-12-27 14:05:09"
constexpr std::size_t kLongestReading = 19;

struct BusinessReading {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

// The date is taken after the shift to local time, so 22:30 UTC in a zone three hours ahead reads
// as 01:30 on the next day. `floor` rounds down before 1970 too, which keeps the time of day from
// going negative.
BusinessReading business_reading(UtcTime instant) {
  const auto local = local_time_of(instant, settings().BUSINESS_TZ);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  return {std::chrono::year_month_day{std::chrono::sys_days{day.time_since_epoch()}},
          std::chrono::hh_mm_ss<std::chrono::seconds>{local - day}};
}

// Appends `value` as exactly `width` digits, zeros in front. Lists show a moment per row, so the readings are
// written by hand rather than through a format string.
void append_digits(std::string& out, unsigned value, std::size_t width) {
  // Filled from the right: 7 at width 2 writes '7', then '0', giving "07". The width may be at
  // most 4, the size of the buffer, and higher digits of a longer value are lost.
  std::array<char, 4> digits{};
  for (std::size_t at = width; at-- > 0; value /= 10) digits.at(at) = static_cast<char>('0' + value % 10);
  out.append(digits.data(), width);
}

void append_two_digits(std::string& out, std::int64_t value) { append_digits(out, static_cast<unsigned>(value), 2); }

// "2026-12-27", as format_date writes it.
void append_date(std::string& out, std::chrono::year_month_day date) {
  const int year = static_cast<int>(date.year());
  // Four unsigned digits can't hold these years, so they take the general formatter.
  if (year < 0 || year > kLargestFourDigitYear) {
    out += format_date(date);
    return;
  }
  append_digits(out, static_cast<unsigned>(year), 4);
  out += '-';
  append_two_digits(out, static_cast<unsigned>(date.month()));
  out += '-';
  append_two_digits(out, static_cast<unsigned>(date.day()));
}

// Seconds are cut off, not rounded: 14:05:59 reads "14:05" unless they are asked for.
std::string to_the_minute(const BusinessReading& at, bool with_seconds = false) {
  std::string shown;
  shown.reserve(kLongestReading);
  append_date(shown, at.date);
  shown += ' ';
  append_two_digits(shown, at.time.hours().count());
  shown += ':';
  append_two_digits(shown, at.time.minutes().count());
  if (with_seconds) {
    shown += ':';
    append_two_digits(shown, at.time.seconds().count());
  }
  return shown;
}

template <typename Format>
std::string shown_stored(std::string_view stored, Format format) {
  const auto instant = parse_utc(stored);
  return instant ? format(*instant) : std::string(stored);
}

}  // namespace

std::string shown_time(UtcTime instant) { return to_the_minute(business_reading(instant)); }

std::string shown_time(std::string_view stored) {
  // The lambda picks the overload, since the bare name `shown_time` would leave the template's
  // `Format` undeducible.
  return shown_stored(stored, [](UtcTime instant) { return shown_time(instant); });
}

std::string shown_time_to_second(UtcTime instant) { return to_the_minute(business_reading(instant), true); }

std::string shown_time_to_second(std::string_view stored) {
  return shown_stored(stored, [](UtcTime instant) { return shown_time_to_second(instant); });
}

std::string shown_clock_time(UtcTime instant) {
  const auto at = business_reading(instant);
  return fmt::format("{:02}:{:02}", at.time.hours().count(), at.time.minutes().count());
}

std::string shown_date(std::chrono::year_month_day day) {
  // Months count from 1 and the table from 0, so July (7) reads index 6. A month outside 1 to 12
  // makes `at` throw: 0 wraps round to a huge index.
  return fmt::format("{} {} {}", static_cast<unsigned>(day.day()),
                     kMonthShort.at(static_cast<unsigned>(day.month()) - 1), static_cast<int>(day.year()));
}

std::string shown_date_two_digit_day(std::chrono::year_month_day day) {
  return fmt::format("{:02} {} {}", static_cast<unsigned>(day.day()),
                     kMonthShort.at(static_cast<unsigned>(day.month()) - 1), static_cast<int>(day.year()));
}

std::string shown_month(std::chrono::year_month month) {
  return fmt::format("{} {}", MONTHS.at(static_cast<unsigned>(month.month()) - 1).second,
                     static_cast<int>(month.year()));
}

}  // namespace tavrio

/*
 * Supplies the current time and converts instants and local readings to and from fixed-width text.
 * Formatting splits the count since the epoch into calendar fields and prints from those. Parsing
 * goes the other way: it checks separators and ranges by position, then adds date, time of day and
 * fraction together. The ISO form is read by the same parser as the stored forms, and local
 * readings use it too by carrying over their bare count. The only shared state is the installed
 * clock, an atomic pointer that one thread may replace while others read it.
 */
#include "app/base/clock.hpp"

#include <ctime>
#include <stdexcept>

#include <atomic>
#include <cstddef>

#include <fmt/format.h>

namespace tavrio {

namespace chrono = std::chrono;

namespace {

// Null while the system clock is in force.
std::atomic<std::shared_ptr<const Clock>>& installed_clock() {
  // Built on first use, so utc_now also works while other globals are still being initialised.
  static std::atomic<std::shared_ptr<const Clock>> clock;
  return clock;
}

constexpr std::size_t kDateLength = 10;           // "YYYY-MM-DD"
constexpr std::size_t kSecondsLength = 19;        // "YYYY-MM-DD HH:MM:SS"
constexpr std::size_t kMaxFractionDigits = 6;     // microseconds

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The unsigned decimal number written with exactly text.size() digits; nothing when a character is no digit.
std::optional<unsigned> read_digits(std::string_view text) {
  // Without this an empty text would read as 0, and a time ending in a bare "." would pass as
  // having a fraction.
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    // Callers pass at most six digits, so the value cannot overflow.
    value = value * 10U + static_cast<unsigned>(c - '0');
  }
  return value;
}

// The field of `width` digits at `pos`, when it lies within [0, max].
std::optional<unsigned> read_field(std::string_view text, std::size_t pos, std::size_t width, unsigned max) {
  const auto value = read_digits(text.substr(pos, width));
  if (!value || *value > max) return std::nullopt;
  return value;
}

// "HH:MM:SS" as a duration since midnight.
std::optional<chrono::seconds> parse_time_of_day(std::string_view text) {
  // The exact length keeps the indexing here and the field positions below within the text.
  // Seconds stop at 59, so a leap second such as 23:59:60 is refused.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto hours = read_field(text, 0, 2, 23);
  const auto minutes = read_field(text, 3, 2, 59);
  const auto seconds = read_field(text, 6, 2, 59);
  if (!hours || !minutes || !seconds) return std::nullopt;
  return chrono::hours{*hours} + chrono::minutes{*minutes} + chrono::seconds{*seconds};
}

// The digits after the decimal point (1 to 6 of them) as microseconds.
std::optional<chrono::microseconds> parse_fraction(std::string_view digits) {
  if (digits.size() > kMaxFractionDigits) return std::nullopt;
  auto value = read_digits(digits);
  if (!value) return std::nullopt;
  // Absent digits count as trailing zeros: "5" is multiplied by ten five times and gives 500000,
  // while "000001" stays 1.
  for (std::size_t i = digits.size(); i < kMaxFractionDigits; ++i) *value *= 10U;
  return chrono::microseconds{*value};
}

// The calendar fields of a reading of either clock, taken from its count since the epoch: no time zone enters.
struct Fields {
  chrono::year_month_day date;
  chrono::hh_mm_ss<chrono::seconds> time;
  chrono::microseconds fraction;
};

Fields fields_of(chrono::microseconds since_epoch) {
  // Floor instead of truncation keeps the time of day positive before 1970: -1 microsecond becomes
  // 1969-12-31, 23:59:59 and a fraction of 999999.
  const auto day = chrono::floor<chrono::days>(since_epoch);
  const auto second = chrono::floor<chrono::seconds>(since_epoch);
  return {chrono::year_month_day{chrono::sys_days{day}}, chrono::hh_mm_ss{second - day}, since_epoch - second};
}

std::string format_seconds_part(const Fields& f, char separator) {
  return fmt::format("{}{}{:02}:{:02}:{:02}", format_date(f.date), separator, f.time.hours().count(),
                     f.time.minutes().count(), f.time.seconds().count());
}

// "YYYY-MM-DDTHH:MM:SS", with ".ffffff" only when the fraction is not zero.
std::string format_iso_fields(const Fields& f) {
  auto text = format_seconds_part(f, 'T');
  return f.fraction.count() == 0 ? text : fmt::format("{}.{:06}", text, f.fraction.count());
}

}  // namespace

UtcTime utc_now() {
  // The loaded pointer holds its own share, so the clock lives through this call even if set_clock
  // replaces it meanwhile.
  if (const auto clock = installed_clock().load()) return clock->now();
  return chrono::floor<chrono::microseconds>(chrono::system_clock::now());
}

void set_clock(std::shared_ptr<const Clock> clock) { installed_clock().store(std::move(clock)); }

std::string format_utc(UtcTime t) {
  const auto fields = fields_of(t.time_since_epoch());
  return fmt::format("{}.{:06}", format_seconds_part(fields, ' '), fields.fraction.count());
}

std::string format_utc_seconds(UtcTime t) { return format_seconds_part(fields_of(t.time_since_epoch()), ' '); }

std::optional<UtcTime> parse_utc(std::string_view text) {
  // At least 19 characters make the fixed positions below valid for both stored forms.
  if (text.size() < kSecondsLength || text[kDateLength] != ' ') return std::nullopt;
  const auto date = parse_date(text.substr(0, kDateLength));
  const auto time = parse_time_of_day(text.substr(kDateLength + 1, kSecondsLength - kDateLength - 1));
  if (!date || !time) return std::nullopt;
  auto fraction = chrono::microseconds{0};
  if (text.size() > kSecondsLength) {
    // Only a fraction may follow the seconds, so a trailing "Z" or zone offset is refused.
    if (text[kSecondsLength] != '.') return std::nullopt;
    const auto parsed = parse_fraction(text.substr(kSecondsLength + 1));
    if (!parsed) return std::nullopt;
    fraction = *parsed;
  }
  return UtcTime{chrono::sys_days{*date}} + *time + fraction;
}

std::string format_iso(UtcTime t) { return format_iso_fields(fields_of(t.time_since_epoch())); }

std::optional<UtcTime> parse_iso(std::string_view text) {
  // Texts too short to have a character at index 10 go to parse_utc as well, which refuses them.
  if (text.size() <= kDateLength || text[kDateLength] != 'T') return parse_utc(text);
  std::string stored(text);
  stored[kDateLength] = ' ';
  return parse_utc(stored);
}

std::string format_date(chrono::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::optional<chrono::year_month_day> parse_date(std::string_view text) {
  if (text.size() != kDateLength || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = read_digits(text.substr(0, 4));
  const auto month = read_digits(text.substr(5, 2));
  const auto day = read_digits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const chrono::year_month_day ymd{chrono::year{static_cast<int>(*year)}, chrono::month{*month},
                                   chrono::day{*day}};
  // Well-formed digits can still name no day: 2023-02-29 and 2023-13-01 get this far and are
  // refused here.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

LocalTime computer_local_time(UtcTime instant) {
  const std::time_t seconds = chrono::system_clock::to_time_t(chrono::floor<chrono::seconds>(instant));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) throw std::runtime_error("the computer's local time is unknown");
  // The offset is the one in force at that instant, daylight saving included. Adding it to the
  // instant itself keeps the microseconds, which std::tm cannot hold. With an offset of 10800 s,
  // 22:30 UTC reads 01:30 on the next day.
  return LocalTime{instant.time_since_epoch() + chrono::seconds{local.tm_gmtoff}};
}

chrono::year_month_day computer_local_date(UtcTime instant) {
  return chrono::year_month_day{chrono::floor<chrono::days>(computer_local_time(instant))};
}

std::string format_iso(LocalTime t) { return format_iso_fields(fields_of(t.time_since_epoch())); }

std::optional<LocalTime> parse_local_iso(std::string_view text) {
  const auto reading = parse_iso(text);
  if (!reading) return std::nullopt;
  // The count is relabelled, not shifted: a text saying 08:00 stays 08:00 on the local clock.
  return LocalTime{reading->time_since_epoch()};
}

std::string format_file_stamp(LocalTime t) {
  const auto f = fields_of(t.time_since_epoch());
  // Fixed widths with the largest unit first let names sort by time as plain text, for years of
  // four digits.
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", static_cast<int>(f.date.year()),
                     static_cast<unsigned>(f.date.month()), static_cast<unsigned>(f.date.day()), f.time.hours().count(),
                     f.time.minutes().count(), f.time.seconds().count());
}

}  // namespace tavrio

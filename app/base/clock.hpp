#pragma once
// The system's one source of "now", replaceable in tests, and the text form instants are stored in.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual UtcTime now() const = 0;
};

// A clock that stands still at a given instant until moved: for tests.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(UtcTime at) : at_(at) {}
  [[nodiscard]] UtcTime now() const override { return at_; }
  void set(UtcTime at) { at_ = at; }

 private:
  UtcTime at_;
};

// The current UTC instant from the installed clock (the system clock unless a test installed another).
[[nodiscard]] UtcTime utc_now();

// Installs a clock for the whole process; nullptr puts the system clock back.
void set_clock(std::shared_ptr<const Clock> clock);

// "YYYY-MM-DD HH:MM:SS.ffffff", the form the application writes instants in.
[[nodiscard]] std::string format_utc(UtcTime t);
// "YYYY-MM-DD HH:MM:SS", the form the database clock writes.
[[nodiscard]] std::string format_utc_seconds(UtcTime t);
// Reads either stored form (the fraction is optional); nothing when the text is not an instant.
[[nodiscard]] std::optional<UtcTime> parse_utc(std::string_view text);
// ISO 8601 without a zone, as the JSON files of the data folder hold instants: "YYYY-MM-DDTHH:MM:SS", with
// ".ffffff" only when the fraction is not zero.
[[nodiscard]] std::string format_iso(UtcTime t);
// Reads the ISO form, or either stored form; nothing when the text is not an instant.
[[nodiscard]] std::optional<UtcTime> parse_iso(std::string_view text);

// A reading of the computer's own clock (its local time zone), as opposed to the business's time zone: a
// wall-clock time without zone. Its type keeps it apart from UTC instants, so that it cannot be shifted to local
// time a second time: fmt 9 would format a sys_time in the local zone, and it has no formatter for this one.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// What the computer's clock read at the instant.
[[nodiscard]] LocalTime computer_local_time(UtcTime instant);
// The calendar date of an instant on the computer's own clock: the year in document numbers and the ledger's
// reversal dates follow this one.
[[nodiscard]] std::chrono::year_month_day computer_local_date(UtcTime instant);
// The ISO form of a local reading, as the JSON files of the data folder hold them, and back.
[[nodiscard]] std::string format_iso(LocalTime t);
[[nodiscard]] std::optional<LocalTime> parse_local_iso(std::string_view text);
// "YYYYMMDD_HHMMSS", a local reading in a file name.
[[nodiscard]] std::string format_file_stamp(LocalTime t);

// "YYYY-MM-DD".
[[nodiscard]] std::string format_date(std::chrono::year_month_day d);
[[nodiscard]] std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

}  // namespace tavrio

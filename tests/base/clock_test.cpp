/*
 * Checks how instants are written, read back and shifted into the computer's time zone, and how
 * the clock behind utc_now() is replaced. Tables of cases pair an instant built by at() with the
 * exact text expected, and where a parser exists for that text it is read again to show that
 * nothing was lost. The stored form puts a space between date and time and the ISO form a T, and
 * the parsers differ in what they accept.
 */
#include "app/base/clock.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
namespace chrono = std::chrono;

constexpr UtcTime at(chrono::year_month_day day, chrono::microseconds since_midnight) {
  return UtcTime{chrono::sys_days{day}} + since_midnight;
}

TEST(Clock, InstalledClockIsNowUntilTheSystemClockIsPutBack) {
  const auto fixed = at(2024y / 5 / 1, 21h + 30min);
  set_clock(std::make_shared<FixedClock>(fixed));
  EXPECT_EQ(utc_now(), fixed);

  // A null clock brings the system clock back. Without this, later tests in the same process could
  // go on reading half past nine on 1 May 2024.
  set_clock(nullptr);
  const auto system_now = chrono::system_clock::now();
  EXPECT_LT(chrono::abs(utc_now() - system_now), 5s);
}

TEST(Clock, FormatsInstantsWithSixFractionDigitsOrWholeSeconds) {
  struct Case {
    UtcTime instant;
    const char* with_fraction;
    const char* seconds_only;
  };
  // The seconds-only form drops the fraction and never rounds up, or the 1999 case would land in
  // the year 2000. The 1969 case lies before the epoch, where the count is negative: cutting
  // toward zero would give 12:00:01, so the split into seconds and fraction must round down.
  const Case cases[] = {
      {at(2024y / 5 / 1, 21h), "2024-05-01 21:00:00.000000", "2024-05-01 21:00:00"},
      {at(2024y / 5 / 1, 21h + 5us), "2024-05-01 21:00:00.000005", "2024-05-01 21:00:00"},
      {at(1999y / 12 / 31, 23h + 59min + 59s + 999999us), "1999-12-31 23:59:59.999999", "1999-12-31 23:59:59"},
      {at(1969y / 12 / 31, 12h + 500ms), "1969-12-31 12:00:00.500000", "1969-12-31 12:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_fraction);
    EXPECT_EQ(format_utc(c.instant), c.with_fraction);
    EXPECT_EQ(format_utc_seconds(c.instant), c.seconds_only);
    EXPECT_EQ(parse_utc(format_utc(c.instant)), c.instant);
  }
}

TEST(Clock, IsoFormShowsAFractionOnlyWhenThereIsOneAndReadsBack) {
  struct Case {
    UtcTime instant;
    const char* iso;
  };
  const Case cases[] = {
      {at(2026y / 1 / 15, 2h), "2026-01-15T02:00:00"},
      {at(2026y / 1 / 15, 2h + 5us), "2026-01-15T02:00:00.000005"},
      {at(1999y / 12 / 31, 23h + 59min + 59s + 500ms), "1999-12-31T23:59:59.500000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    EXPECT_EQ(format_iso(c.instant), c.iso);
    EXPECT_EQ(parse_iso(c.iso), c.instant);
  }
  // parse_iso takes a space in place of the T, but insists on seconds and refuses an offset.
  EXPECT_EQ(parse_iso("2026-01-15 02:00:00"), at(2026y / 1 / 15, 2h));
  EXPECT_EQ(parse_iso("2026-01-15T02:00"), std::nullopt);
  EXPECT_EQ(parse_iso("2026-01-15T02:00:00+00:00"), std::nullopt);
}

TEST(Clock, TheComputersLocalReadingIsTheInstantShiftedOnceByTheComputersZone) {
  struct Case {
    const char* zone;
    UtcTime instant;
    const char* iso;
    const char* file_stamp;
    chrono::year_month_day date;
  };
  // Kampala is three hours ahead, so 22:07:05 on the 14th reads 01:07:05 on the 15th and the date
  // moves with it. New York in January is five hours behind, so 02:00 becomes 21:00 the day
  // before. London appears twice because summer time adds an hour in July and nothing in December.
  const Case cases[] = {
      {"Africa/Kampala", at(2026y / 1 / 14, 22h + 7min + 5s + 250ms), "2026-01-15T01:07:05.250000", "20260115_010705",
       2026y / 1 / 15},
      {"UTC", at(2026y / 1 / 14, 22h + 7min + 5s), "2026-01-14T22:07:05", "20260114_220705", 2026y / 1 / 14},
      {"America/New_York", at(2026y / 1 / 15, 2h), "2026-01-14T21:00:00", "20260114_210000", 2026y / 1 / 14},
      {"Europe/London", at(2026y / 7 / 1, 23h + 30min), "2026-07-02T00:30:00", "20260702_003000", 2026y / 7 / 2},
      {"Europe/London", at(2026y / 12 / 1, 23h + 30min), "2026-12-01T23:30:00", "20261201_233000", 2026y / 12 / 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.iso);
    // Made inside the loop, before the first conversion, so that each case is read in its own
    // zone.
    const testing::ScopedTimeZone zone(c.zone);
    const auto local = computer_local_time(c.instant);
    EXPECT_EQ(format_iso(local), c.iso);
    EXPECT_EQ(format_file_stamp(local), c.file_stamp);
    EXPECT_EQ(computer_local_date(c.instant), c.date);
    EXPECT_EQ(parse_local_iso(c.iso), local);
  }
  EXPECT_EQ(parse_local_iso("2026-01-15T02:00"), std::nullopt);
}

TEST(Clock, ParsesBothStoredFormsWithShortFractions) {
  struct Case {
    const char* text;
    UtcTime expected;
  };
  // A short fraction counts from the left: .5 is 500 milliseconds, not 5 microseconds.
  const Case cases[] = {
      {"2024-05-01 21:00:00", at(2024y / 5 / 1, 21h)},
      {"2024-05-01 21:00:00.5", at(2024y / 5 / 1, 21h + 500ms)},
      {"2024-05-01 21:00:00.123", at(2024y / 5 / 1, 21h + 123ms)},
      {"2024-05-01 21:00:00.000042", at(2024y / 5 / 1, 21h + 42us)},
      {"2024-02-29 00:00:00", at(2024y / 2 / 29, 0us)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_utc(c.text), c.expected);
  }
}

TEST(Clock, RejectsTextThatIsNoInstant) {
  // Near misses of the stored form: a T, a missing or seventh fraction digit, stray blanks, and
  // times just out of range such as 24:00:00 or a leap second.
  const char* const rejected[] = {
      "",
      "2024-05-01",
      "2024-05-01T21:00:00",
      "2024-05-01 21:00",
      "2024-05-01 21:00:00.",
      "2024-05-01 21:00:00.1234567",
      "2024-05-01 21:00:00,5",
      "2024-05-01 21:00:00 ",
      " 2024-05-01 21:00:00",
      "2024-05-01 21:00:00Z",
      "2024-13-01 00:00:00",
      "2023-02-29 00:00:00",
      "2024-05-01 24:00:00",
      "2024-05-01 23:60:00",
      "2024-05-01 23:59:60",
      "2024-05-01 2a:00:00",
      "2024-05-01 21:00:00.-5",
  };
  for (const auto* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_utc(text), std::nullopt);
  }
}

TEST(Clock, DatesRoundTripAndInvalidDatesAreRejected) {
  EXPECT_EQ(format_date(2026y / 1 / 9), "2026-01-09");
  EXPECT_EQ(parse_date("2024-02-29"), 2024y / 2 / 29);
  EXPECT_EQ(parse_date(format_date(2026y / 12 / 31)), 2026y / 12 / 31);

  // "+026-01-09" has the right length and dashes, so only a check that every other character is a
  // digit refuses it.
  const char* const rejected[] = {"2026-02-30", "2023-02-29", "2026-00-10", "2026-04-31", "2026-1-09",
                                  "2026/01/09", "+026-01-09", "2026-01-09 ", "26-01-09", ""};
  for (const auto* text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_date(text), std::nullopt);
  }
}

}  // namespace
}  // namespace tavrio

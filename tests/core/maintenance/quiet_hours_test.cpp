// Quiet hours: the window, the gate the background writers ask, the file and the deferral note.
#include "app/core/maintenance/quiet_hours.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "tests/base/file_writes.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// QuietHours and not in the unnamed one below. A failed comparison then shows the fields, the
// switch as 1 or 0, where GoogleTest would otherwise dump the object's bytes.
void PrintTo(const QuietHours& hours, std::ostream* out) {
  *out << "{enabled " << hours.enabled << ", " << hours.start_hour << " to " << hours.end_hour << "}";
}

namespace {

// Names a parameterised test after its case.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  // GoogleTest takes only letters, digits and underscores here and wants each name once per suite,
  // which is why the case names are run together without spaces.
  return info.param.name;
}

// ---------------------------------------------------------------------------------------------------------------
// The window

struct WindowCase {
  const char* name;
  int start_hour;
  int end_hour;
  int hour;
  bool inside;
};

// Needs no data folder or clock: this overload of is_within gets both the window and the hour as
// arguments.
class QuietHoursWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(QuietHoursWindow, HoldsTheHourWhenItLiesBetweenStartAndEnd) {
  const auto& c = GetParam();
  EXPECT_EQ(quiet_hours::is_within({.enabled = true, .start_hour = c.start_hour, .end_hour = c.end_hour}, c.hour),
            c.inside);
}

// The start hour belongs to the window and the end hour does not. From 21 to 5 the window wraps
// past midnight, so an hour is inside when it is at least 21 or below 5: 23, 0 and 4 are in, 5 and
// 20 are out. From 9 to 17 both bounds must hold: 16 is in, 17 is out.
INSTANTIATE_TEST_SUITE_P(
    QuietHours, QuietHoursWindow,
    ::testing::Values(WindowCase{"WrappingLateEvening", 21, 5, 23, true},
                      WindowCase{"WrappingAtTheStart", 21, 5, 21, true},
                      WindowCase{"WrappingAfterMidnight", 21, 5, 0, true},
                      WindowCase{"WrappingLastHourBeforeTheEnd", 21, 5, 4, true},
                      WindowCase{"WrappingAtTheEnd", 21, 5, 5, false},
                      WindowCase{"WrappingMidday", 21, 5, 12, false},
                      WindowCase{"WrappingJustBeforeTheStart", 21, 5, 20, false},
                      WindowCase{"DaytimeAtTheStart", 9, 17, 9, true},
                      WindowCase{"DaytimeLastHour", 9, 17, 16, true},
                      WindowCase{"DaytimeAtTheEnd", 9, 17, 17, false},
                      WindowCase{"DaytimeBeforeTheStart", 9, 17, 8, false}),
    case_name<WindowCase>);

// With an end that is left out, 5 to 5 could as well be read as an empty window. The rule is the
// opposite: equal hours mean all 24, so a switched-on window can't shut out the background writers
// for good.
TEST(QuietHoursWindowOfEqualHours, IsTheWholeDay) {
  for (const int same : {0, 5, 21, 23}) {
    for (int hour = 0; hour < 24; ++hour) {
      EXPECT_TRUE(quiet_hours::is_within({.enabled = true, .start_hour = same, .end_hour = same}, hour))
          << same << " to " << same << " at " << hour;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The file, the gate and the note, in a private data folder

class QuietHoursFile : public ::testing::Test {
 protected:
  // The home_ member is built before SetUp runs, so settings() already points into the private
  // folder. Logging is forced to start over there, because an earlier test in the same process may
  // have set it up for its own folder and log_text would then find nothing.
  void SetUp() override { log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true); }

  // Worked out at each call rather than kept, since the data folder belongs to the running test.
  [[nodiscard]] static std::filesystem::path file() { return settings().data_dir() / "quiet_hours.json"; }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  // The instant at which the business clock shows the time on an ordinary day.
  [[nodiscard]] static UtcTime business_time(int hour, int minute = 0) {
    // A wall-clock time that has no zone yet, on 1 March 2024.
    const auto local = date::local_days{date::year{2024} / 3 / 1} + std::chrono::hours{hour} +
                       std::chrono::minutes{minute};
    // The zone turns the wall-clock time into an instant: business_time(23) is 20:00 UTC, and
    // business_time(0) is 21:00 UTC on 29 February. This form of to_sys throws for a local time
    // that a clock change skips or repeats, so another zone or date must avoid those.
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        date::locate_zone(settings().BUSINESS_TZ)->to_sys(local));
  }

  // The zone is fixed so that the expected instants and notes don't depend on the machine's
  // settings.
  testing::TempHome home_{{{"BUSINESS_TZ", "Africa/Kampala"}}};
};

TEST_F(QuietHoursFile, AnInstantIsPlacedByTheBusinessClock) {
  // Kampala is three hours ahead of UTC: 05:00 there is 02:00 UTC, which a UTC reading would place inside.
  const QuietHours hours{.enabled = true, .start_hour = 21, .end_hour = 5};
  // Only the hour of the business time counts and its minutes are dropped: 04:59 is hour 4 and
  // inside, 20:59 is hour 20 and outside. 21:00 in Kampala is 18:00 UTC, so a UTC reading would
  // get that one wrong as well.
  EXPECT_TRUE(quiet_hours::is_within(hours, business_time(4, 59)));
  EXPECT_FALSE(quiet_hours::is_within(hours, business_time(5, 0)));
  EXPECT_TRUE(quiet_hours::is_within(hours, business_time(21, 0)));
  EXPECT_FALSE(quiet_hours::is_within(hours, business_time(20, 59)));
}

TEST_F(QuietHoursFile, WithoutAFileQuietHoursAreOffAndEveryHourIsAllowed) {
  EXPECT_EQ(quiet_hours::load(), (QuietHours{.enabled = false, .start_hour = 21, .end_hour = 5}));
  // Noon lies outside the default window of 21 to 5, so the answer can only come from the switch
  // being off.
  EXPECT_TRUE(quiet_hours::background_writes_allowed(business_time(12)));
}

TEST_F(QuietHoursFile, SwitchedOffTheGateAllowsEveryHourWhateverTheWindow) {
  // This window holds hour 9 alone, so a gate that looked at it in spite of the switch would fail
  // for the other 23 hours.
  quiet_hours::save({.enabled = false, .start_hour = 9, .end_hour = 10});
  for (int hour = 0; hour < 24; ++hour) EXPECT_TRUE(quiet_hours::background_writes_allowed(business_time(hour))) << hour;
}

TEST_F(QuietHoursFile, SwitchedOnTheGateAllowsOnlyTheWindowAndFollowsEverySave) {
  quiet_hours::save({.enabled = true, .start_hour = 21, .end_hour = 5});
  EXPECT_TRUE(quiet_hours::background_writes_allowed(business_time(23)));
  EXPECT_FALSE(quiet_hours::background_writes_allowed(business_time(12)));
  // The window stays as it was and only the switch changes, so noon turning from refused to
  // allowed shows that the gate read the file again.
  quiet_hours::save({.enabled = false, .start_hour = 21, .end_hour = 5});
  EXPECT_TRUE(quiet_hours::background_writes_allowed(business_time(12))) << "the next call reads the new file";
}

TEST_F(QuietHoursFile, AChangeWrittenByAnotherProgramWithinTheSameSecondIsSeenAtTheNextCall) {
  quiet_hours::save({.enabled = true, .start_hour = 21, .end_hour = 5});
  // Loading first gives any remembered copy the chance to go stale.
  EXPECT_EQ(quiet_hours::load().start_hour, 21);
  // The new text is as long as the saved one and the modification time is kept, so neither the
  // size nor the time gives the change away. A reader that compared only those would still answer
  // 21.
  testing::overwrite_keeping_modification_time(file(), R"({"enabled": true, "start_hour": 22, "end_hour": 5})");
  EXPECT_EQ(quiet_hours::load(), (QuietHours{.enabled = true, .start_hour = 22, .end_hour = 5}));
  EXPECT_EQ(quiet_hours::deferral_note(), "deferred until the quiet-hours window (22:00-05:00 Africa/Kampala)");
}

TEST_F(QuietHoursFile, SaveWritesTheThreeKeysInOrderAndLoadReadsThemBack) {
  const QuietHours hours{.enabled = true, .start_hour = 21, .end_hour = 5};
  quiet_hours::save(hours);
  EXPECT_EQ(testing::read_file(file()), R"({"enabled": true, "start_hour": 21, "end_hour": 5})");
  EXPECT_EQ(quiet_hours::load(), hours);

  // Both ends of the hour range. The 0 must come back as 0 and not be taken for a missing value,
  // which would turn it into 21.
  const QuietHours other{.enabled = false, .start_hour = 0, .end_hour = 23};
  quiet_hours::save(other);
  EXPECT_EQ(testing::read_file(file()), R"({"enabled": false, "start_hour": 0, "end_hour": 23})");
  EXPECT_EQ(quiet_hours::load(), other);
}

TEST_F(QuietHoursFile, TheDeferralNoteNamesTheSavedWindowInTwoDigitHoursAndTheZone) {
  quiet_hours::save({.enabled = true, .start_hour = 21, .end_hour = 5});
  EXPECT_EQ(quiet_hours::deferral_note(), "deferred until the quiet-hours window (21:00-05:00 Africa/Kampala)");
  quiet_hours::save({.enabled = true, .start_hour = 7, .end_hour = 9});
  EXPECT_EQ(quiet_hours::deferral_note(), "deferred until the quiet-hours window (07:00-09:00 Africa/Kampala)");
}

TEST_F(QuietHoursFile, ASaveThatCannotWriteThrows) {
  std::filesystem::remove_all(file());
  std::filesystem::create_directories(file() / "in-the-way");  // a folder cannot be replaced by a file
  // The failure reaches the caller, unlike a failed read, which load answers with the defaults and
  // a warning.
  EXPECT_THROW(quiet_hours::save({}), std::filesystem::filesystem_error);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading whatever the file holds

struct LoadCase {
  const char* name;
  const char* text;
  QuietHours expected;
  // True only for text that is not valid JSON. Valid JSON with unusable values falls back without
  // a word in the log.
  bool warns;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from QuietHoursFile.
class QuietHoursLoad : public QuietHoursFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(QuietHoursLoad, ReadsTheFileLeniently) {
  const auto& c = GetParam();
  write_file_atomically(file(), c.text);
  EXPECT_EQ(quiet_hours::load(), c.expected);
  // The expected text goes through log::redact too, so it matches the path in the form the log
  // shows it. It stops at the bracket because the reason that follows depends on the error.
  const auto warning = "WARNING  tavrio.core: " + log::redact("Could not read " + file().string() + " (");
  const auto log = log_text();
  // Comparing with c.warns also proves that no warning is written where none is expected.
  EXPECT_EQ(log.find(warning) != std::string::npos, c.warns) << log;
  EXPECT_EQ(log.find("); background jobs run unrestricted.") != std::string::npos, c.warns) << log;
}

constexpr QuietHours OFF{};

// The switch goes by whether its value is empty or zero: "yes", 2 and [0] turn it on, while 0, "",
// {} and null leave it off. Each hour falls back by itself: a start of 24 becomes 21 while the end
// keeps its 6. Text may carry spaces or a plus sign, and 22.9 is cut to 22, but the text "7.5" is
// no whole number and gives 21. A file that breaks off is dropped whole, so the true it already
// holds does not count.
INSTANTIATE_TEST_SUITE_P(
    QuietHours, QuietHoursLoad,
    ::testing::Values(
        LoadCase{"AllThree", R"({"enabled": true, "start_hour": 22, "end_hour": 6})", {true, 22, 6}, false},
        LoadCase{"EnabledText", R"({"enabled": "yes", "start_hour": 22, "end_hour": 6})", {true, 22, 6}, false},
        LoadCase{"EnabledNonZeroNumber", R"({"enabled": 2})", {true, 21, 5}, false},
        LoadCase{"EnabledNonEmptyList", R"({"enabled": [0]})", {true, 21, 5}, false},
        LoadCase{"EnabledZero", R"({"enabled": 0})", OFF, false},
        LoadCase{"EnabledEmptyText", R"({"enabled": ""})", OFF, false},
        LoadCase{"EnabledEmptyObject", R"({"enabled": {}})", OFF, false},
        LoadCase{"EnabledNull", R"({"enabled": null})", OFF, false},
        LoadCase{"NoKeys", R"({})", OFF, false},
        LoadCase{"StartHour24", R"({"enabled": true, "start_hour": 24, "end_hour": 6})", {true, 21, 6}, false},
        LoadCase{"StartHourWord", R"({"enabled": true, "start_hour": "nine", "end_hour": 6})", {true, 21, 6}, false},
        LoadCase{"NegativeEndHour", R"({"start_hour": 3, "end_hour": -1})", {false, 3, 5}, false},
        LoadCase{"HoursAsText", R"({"start_hour": " 7 ", "end_hour": "+8"})", {false, 7, 8}, false},
        LoadCase{"FractionsDropped", R"({"start_hour": 22.9, "end_hour": 0.5})", {false, 22, 0}, false},
        LoadCase{"HourAsFractionText", R"({"start_hour": "7.5"})", OFF, false},
        LoadCase{"JsonList", R"([true, 22, 6])", OFF, false},
        LoadCase{"JsonText", R"("on")", OFF, false},
        LoadCase{"InvalidJson", "enabled = yes", OFF, true},
        LoadCase{"HalfWrittenFile", R"({"enabled": true, "start_)", OFF, true},
        LoadCase{"EmptyFile", "", OFF, true}),
    case_name<LoadCase>);

}  // namespace
}  // namespace tavrio

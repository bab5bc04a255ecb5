// The updater's state: the choices and markers in updater_state.json, what is held in memory, the shutdown
// callback and the page banners drawn from them.
#include "app/config.hpp"
#include "app/updater/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "tests/base/file_writes.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// These tests drive the updater's free functions and compare their answers with the raw text of
// the JSON file they leave behind, so the behaviour and the exact stored format are both pinned.
// Choices and markers go to disk, while the latest check, the download progress, the cancel flag
// and the shutdown callback are values shared by the whole process. The fixture therefore gives
// each test a temporary home for the file and resets the shared values before and after. Time
// comes from a replaceable clock, so reminders can be tested to the microsecond. The last test
// starts a real server instead of using the fixture.
updater::UpdateInfo offer(const std::string& version) {
  return {.version = version, .download_url = "https://updates.example/tavrio-" + version + ".exe", .sha256 = "ab12",
          .changelog = "Faster receipts", .min_upgradable_from = std::nullopt, .can_upgrade_directly = true};
}

UtcTime at(const std::string& text) { return parse_utc(text).value(); }

// home_ is a plain member, so the temporary home exists before SetUp() runs and outlives
// TearDown(). The paths that settings() gives during a test can then lead into that home.
class UpdaterState : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is set up anew for each test because each has its own home. log_text() reads from
    // that home and would miss lines still going to the folder of an earlier test.
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    reset_memory();
  }
  void TearDown() override {
    // A callback registered by a test may hold references to that test's local variables, which
    // are gone by now, so it must not stay registered.
    reset_memory();
    // Takes the fixed clock away again, so that a frozen instant does not reach the tests that
    // follow.
    set_clock(nullptr);
  }
  // Covers only what is held in memory. The state file needs no reset, because every fixture has a
  // fresh home.
  static void reset_memory() {
    updater::store_latest_check(std::nullopt);
    updater::set_download_progress("idle");
    updater::clear_cancel_download();
    updater::set_shutdown_callback({});
  }

  [[nodiscard]] fs::path state_file() const { return home_.data_dir() / "updater_state.json"; }
  [[nodiscard]] std::string file_text() const { return testing::read_file(state_file()); }
  // The folder may not exist yet when a test writes before the updater does. The stream is a
  // temporary, so it is flushed and closed by the end of the statement and the next read sees the
  // whole text.
  void write_raw(const std::string& text) const {
    fs::create_directories(state_file().parent_path());
    std::ofstream(state_file(), std::ios::binary) << text;
  }
  // The test keeps its own pointer to the installed clock, so it can move the time later with
  // clock_->set() without installing another.
  void fix_clock(const std::string& text) {
    clock_ = std::make_shared<FixedClock>(at(text));
    set_clock(clock_);
  }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  testing::TempHome home_;
  std::shared_ptr<FixedClock> clock_;
};

TEST_F(UpdaterState, WithoutTheFileEveryOfferShowsAndNothingIsRecorded) {
  EXPECT_TRUE(updater::should_notify(offer("1.2.0")));
  // Without an offer there is nothing to show, whatever the file says about skipping or reminders.
  EXPECT_FALSE(updater::should_notify(std::nullopt));
  EXPECT_FALSE(updater::check_at_startup_only());
  EXPECT_FALSE(updater::get_migration_failure().has_value());
  EXPECT_FALSE(updater::get_pending_whats_new().has_value());
  // Comes last on purpose: it covers all the reads above, none of which may create the file.
  EXPECT_FALSE(fs::exists(state_file())) << "reading never writes";
}

TEST_F(UpdaterState, ContentThatIsNotAnObjectReadsAsEmptyAndIsReplacedByTheNextWrite) {
  // The contents are valid JSON of the wrong kind, text that does not parse, an empty file and an
  // object cut off in the middle. write_raw() overwrites the file, so each round starts from its
  // own content.
  for (const auto* content : {"[1, 2]", "not json {", "", "\"text\"", "{\"skipped_version\": "}) {
    SCOPED_TRACE(content);
    write_raw(content);
    EXPECT_TRUE(updater::should_notify(offer("1.2.0")));
    EXPECT_FALSE(updater::get_migration_failure().has_value());
    updater::set_check_at_startup_only(true);
    // Comparing the whole text shows that nothing of the unusable content is carried into the new
    // object.
    EXPECT_EQ(file_text(), R"({"check_at_startup_only": true})");
  }
}

TEST_F(UpdaterState, SkippingAVersionHidesThatVersionOnly) {
  updater::skip_version("1.2.0");
  EXPECT_FALSE(updater::should_notify(offer("1.2.0")));
  EXPECT_TRUE(updater::should_notify(offer("1.3.0")));
  EXPECT_TRUE(updater::should_notify(offer("1.2"))) << "versions compare as exact text";

  // There is room for one skipped version only, so skipping 1.3.0 brings the offer of 1.2.0 back.
  updater::skip_version("1.3.0");
  EXPECT_TRUE(updater::should_notify(offer("1.2.0"))) << "a later skip replaces the earlier one";
  EXPECT_FALSE(updater::should_notify(offer("1.3.0")));
}

TEST_F(UpdaterState, AChangeWrittenByAnotherProgramWithinTheSameSecondIsSeenASecondLater) {
  updater::store_latest_check(offer("1.2.0"));
  updater::skip_version("1.2.0");
  EXPECT_FALSE(updater::banners().update_offer.has_value()) << "our own write shows at once";
  // The new text is as long as the old one and the modification time is kept, so neither size nor
  // time gives the change away. Only reading the content again can reveal it.
  testing::overwrite_keeping_modification_time(state_file(), R"({"skipped_version": "1.3.0"})");
  // Waits 100 ms beyond the full second after which a change from outside has to be noticed.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(updater::banners().update_offer, offer("1.2.0"));
  EXPECT_FALSE(updater::should_notify(offer("1.3.0")));
}

TEST_F(UpdaterState, ARemindLaterHidesEveryOfferUntilItPasses) {
  fix_clock("2026-01-15 02:00:00");
  updater::remind_later();
  // Called without an argument, the reminder lies 24 hours ahead: 02:00 on the 15th becomes 02:00
  // on the 16th.
  EXPECT_EQ(file_text(), R"({"remind_after": "2026-01-16T02:00:00"})");

  // One microsecond before the stored instant offers are still hidden; at the instant itself they
  // show again. The end of the waiting time is therefore not part of it.
  clock_->set(at("2026-01-16 01:59:59.999999"));
  EXPECT_FALSE(updater::should_notify(offer("1.2.0")));
  EXPECT_FALSE(updater::should_notify(offer("9.0.0")));
  clock_->set(at("2026-01-16 02:00:00"));
  EXPECT_TRUE(updater::should_notify(offer("1.2.0")));
  EXPECT_EQ(file_text(), R"({"remind_after": "2026-01-16T02:00:00"})") << "a passed reminder stays stored";
}

TEST_F(UpdaterState, ReminderInstantsKeepTheirFractionUnlessItIsZero) {
  fix_clock("2026-01-15 02:00:00.25");
  updater::remind_later(1.5);
  // The argument counts hours and may be a fraction: 02:00:00.25 plus 1.5 hours is 03:30:00.25. A
  // fraction is written with six digits, while a whole second, as in the test above, is written
  // with none.
  EXPECT_EQ(file_text(), R"({"remind_after": "2026-01-15T03:30:00.250000"})");
}

TEST_F(UpdaterState, AReminderThatDoesNotParseHidesNothing) {
  // Unknown words, empty text and a number in place of text are treated alike. An unreadable
  // reminder must not keep offers hidden, since it would never pass.
  for (const auto* stored : {R"({"remind_after": "next tuesday"})", R"({"remind_after": ""})",
                             R"({"remind_after": 1767225600})"}) {
    SCOPED_TRACE(stored);
    write_raw(stored);
    EXPECT_TRUE(updater::should_notify(offer("1.2.0")));
  }
}

TEST_F(UpdaterState, TheFileIsSpacedEscapedAndKeepsItsKeyOrder) {
  updater::set_check_at_startup_only(true);
  // This value never reaches the text compared below, because the second skip replaces it.
  updater::skip_version("2.0.0-\xC3\xA9");                        // é
  updater::mark_pending_whats_new("2.0.0", "Risiti \xF0\x9F\x98\x80");  // an emoji beyond U+FFFF
  // Changing a key that already exists leaves it in its place, so skipped_version stays second,
  // ahead of the marker that was added after it.
  updater::skip_version("2.1.0");
  EXPECT_EQ(file_text(),
            R"({"check_at_startup_only": true, "skipped_version": "2.1.0", )"
            R"("pending_whats_new": {"version": "2.0.0", "changelog": "Risiti \ud83d\ude00"}})");
  updater::set_check_at_startup_only(false);
  EXPECT_FALSE(updater::check_at_startup_only());
  EXPECT_EQ(updater::get_pending_whats_new()->changelog, "Risiti \xF0\x9F\x98\x80") << "escapes read back";
}

TEST_F(UpdaterState, TheWhatsNewMarkerIsPoppedOnceAndPeekingNeverConsumesIt) {
  updater::mark_pending_whats_new("1.2.0", "New till screen");
  const updater::PendingWhatsNew expected{"1.2.0", "New till screen"};
  EXPECT_EQ(updater::get_pending_whats_new(), expected);
  EXPECT_EQ(updater::get_pending_whats_new(), expected);

  EXPECT_EQ(updater::pop_pending_whats_new(), expected);
  // Popping takes the key out but leaves the file in place with an empty object.
  EXPECT_EQ(file_text(), "{}");
  // With the file gone, a pop that wrote anything would bring it back, which the last check would
  // notice.
  fs::remove(state_file());
  EXPECT_FALSE(updater::pop_pending_whats_new().has_value());
  EXPECT_FALSE(fs::exists(state_file())) << "nothing to pop writes nothing";
}

TEST_F(UpdaterState, AMigrationFailureIsRecordedReplacedAndCleared) {
  fix_clock("2026-01-15 02:00:00.5");
  updater::mark_migration_failed("no such table: sales", "/data/backups/tavrio_20260115_050000.db");
  // The third field is the clock's time at the moment of the call, with its half second written as
  // .500000. The outer parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(updater::get_migration_failure(),
            (updater::MigrationFailure{"no such table: sales", "/data/backups/tavrio_20260115_050000.db",
                                       "2026-01-15T02:00:00.500000"}));

  clock_->set(at("2026-01-16 02:00:00"));
  updater::mark_migration_failed("disk I/O error", "/data/backups/tavrio_20260116_050000.db");
  // Only one failure is kept, so the second call must have overwritten the first.
  EXPECT_EQ(updater::get_migration_failure()->reason, "disk I/O error");

  updater::clear_migration_failure();
  EXPECT_FALSE(updater::get_migration_failure().has_value());
  EXPECT_EQ(file_text(), "{}");
}

TEST_F(UpdaterState, ClearingWithNothingRecordedStillWritesTheFile) {
  // Unlike popping an absent marker, clearing an absent failure writes all the same, and creates
  // the file if need be.
  updater::clear_migration_failure();
  EXPECT_EQ(file_text(), "{}");
}

TEST_F(UpdaterState, ChangesFromManyThreadsAreNeverLost) {
  // Each writer owns one key, but all keys share one file. If two changes could overlap between
  // reading the object and writing it back, the later write would restore an old value of the
  // other's key or drop it.
  const std::vector<std::function<void(int)>> writers = {
      [](int) { updater::set_check_at_startup_only(true); },
      [](int i) { updater::skip_version("1." + std::to_string(i)); },
      [](int i) { updater::mark_pending_whats_new("2." + std::to_string(i), "notes"); },
      [](int i) { updater::mark_migration_failed("failure " + std::to_string(i), "/b.db"); },
  };
  std::vector<std::thread> threads;
  for (const auto& write : writers) {
    // The reference is to the element in writers, not to a copy made by the loop, and writers
    // lives until after the joins.
    threads.emplace_back([&write] {
      for (int i = 0; i < 40; ++i) write(i);
    });
  }
  // All threads must have ended before the checks, which expect the value of each writer's last
  // round, i = 39.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(updater::check_at_startup_only());
  EXPECT_FALSE(updater::should_notify(offer("1.39")));
  EXPECT_EQ(updater::get_pending_whats_new()->version, "2.39");
  EXPECT_EQ(updater::get_migration_failure()->reason, "failure 39");
}

TEST_F(UpdaterState, TheDownloadProgressIsReplacedWhole) {
  // The "idle" set by reset_memory() has to equal a default-constructed progress, with no bytes
  // and no total.
  EXPECT_EQ(updater::get_download_progress(), updater::DownloadProgress{});
  updater::set_download_progress("downloading", 4096, 1048576);
  EXPECT_EQ(updater::get_download_progress(), (updater::DownloadProgress{"downloading", 4096, 1048576, std::nullopt}));
  // Nothing of the earlier 4096 of 1048576 bytes may remain: the total is empty again and not
  // merely left as it was.
  updater::set_download_progress("error", 0, std::nullopt, "connection reset");
  EXPECT_EQ(updater::get_download_progress(),
            (updater::DownloadProgress{"error", 0, std::nullopt, "connection reset"}));
}

TEST_F(UpdaterState, TheCancelFlagAndTheLatestCheckLiveInMemory) {
  EXPECT_FALSE(updater::is_cancel_requested());
  updater::request_cancel_download();
  EXPECT_TRUE(updater::is_cancel_requested());
  updater::clear_cancel_download();
  EXPECT_FALSE(updater::is_cancel_requested());

  EXPECT_FALSE(updater::get_latest_check().has_value());
  updater::store_latest_check(offer("1.2.0"));
  EXPECT_EQ(updater::get_latest_check(), offer("1.2.0"));
  updater::store_latest_check(std::nullopt);
  EXPECT_FALSE(updater::get_latest_check().has_value());
  // Neither the cancel flag nor the check result has touched the disk, so both are forgotten when
  // the program ends.
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(UpdaterState, AShutdownRequestCallsTheRegisteredCallbackOrOnlyWarns) {
  // The empty callback set by reset_memory() counts as none registered. The request must then
  // return normally and leave its warning in the log.
  updater::request_app_shutdown();
  EXPECT_NE(log_text().find("No shutdown callback registered — cannot cleanly exit before installing"),
            std::string::npos);

  int first = 0;
  int second = 0;
  updater::set_shutdown_callback([&first] { ++first; });
  updater::set_shutdown_callback([&second] { ++second; });
  updater::request_app_shutdown();
  EXPECT_EQ(first, 0) << "a later registration replaces the earlier one";
  EXPECT_EQ(second, 1);
}

TEST_F(UpdaterState, BannersShowTheOfferAndTheFailedUpdateWhileTheStateSaysSo) {
  EXPECT_FALSE(updater::banners().update_offer.has_value()) << "no check has run";
  EXPECT_FALSE(updater::banners().migration_warning.has_value());

  updater::store_latest_check(offer("1.2.0"));
  EXPECT_EQ(updater::banners().update_offer, offer("1.2.0"));
  // The offer banner joins two sources: the check result in memory and the skipped version in the
  // file. Skipping hides the banner although the result is still stored.
  updater::skip_version("1.2.0");
  EXPECT_FALSE(updater::banners().update_offer.has_value());

  updater::mark_migration_failed("no such column: tin", "/data/backups/tavrio_20260115_050000.db");
  // The sentence is fixed. Neither the recorded reason nor the backup path appears in what the
  // page shows.
  EXPECT_EQ(updater::banners().migration_warning,
            "Tavrio could not finish an update. Your data is safe. Please contact support.");
  updater::clear_migration_failure();
  EXPECT_FALSE(updater::banners().migration_warning.has_value());
}

TEST(UpdaterStateThroughTheServer, AFreshStartLeavesAnEmptyObject) {
  const testing::TempHome home;
  log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
  {
    // The inner block ends the server before the file is read, so the text compared is what a
    // complete start and stop leave behind.
    const testing::TestServer server;
    ASSERT_TRUE(server.started());
  }
  EXPECT_EQ(testing::read_file(home.data_dir() / "updater_state.json"), "{}");
}

}  // namespace
}  // namespace tavrio

// Local backups: consistent proved copies, their names, the room check, verification, pruning, the
// verification record, restore, export, compaction, the statistics refresh, and the start-up that guards
// every migration with a backup.
#include "app/core/maintenance/backup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "app/base/errors.hpp"
#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/background/background_work.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/updater/state.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Bytes in one megabyte as these tests count them, 2^20. Squaring it gives 2^40, so the next
// constant is one terabyte in the same binary units.
constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kTiB = kMiB * kMiB;
constexpr auto kHeadroom = backup::BACKUP_FREE_SPACE_HEADROOM_BYTES;

// Stands in for the real disk. The first figure is the free space and the second the size of the
// whole volume, so neither the room check nor the pruning budget gets in the way unless a test
// sets its own probe.
backup::VolumeSpace plenty_of_room(const fs::path&) { return {kTiB, 4 * kTiB}; }

// A database file opened on its own, read-only, without touching companions.
SQLite::Database open_file(const fs::path& file) {
  // With immutable=1 SQLite takes no locks and ignores a -wal file beside the database. What is
  // read here is therefore what the one file holds, which is the point for a backup. The file must
  // not change while it is open.
  return SQLite::Database("file:" + file.string() + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI);
}
// The connection is a temporary that closes at the end of the statement. Rows still waiting in a
// write-ahead log are not counted; live_sales() goes through the engine and does see them.
std::int64_t int_in(const fs::path& file, const std::string& sql) { return open_file(file).execAndGet(sql).getInt64(); }
std::string text_in(const fs::path& file, const std::string& sql) { return open_file(file).execAndGet(sql).getString(); }

// A directory iterator gives names in no set order, so they are sorted to let tests compare the
// whole folder with an exact list. The order is by byte, which puts names that begin with a dot
// before those that begin with a letter.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// step sees the whole text. An existing file is replaced.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A file named like a backup, aged by setting its modification time.
fs::path fake_backup(const fs::path& folder, const std::string& name, std::size_t bytes, fs::file_time_type::duration age) {
  const auto path = folder / name;
  // A run of 'x' does not begin with SQLite's header, so such a file can be listed, aged and
  // pruned but fails verification. Zero bytes gives an empty file.
  write_text(path, std::string(bytes, 'x'));
  // The time is set after the write, because writing would move it back to now.
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
  return path;
}

// Runs the action and returns the text of the Error it throws. Another exception type passes
// through and fails the test, and an action that throws nothing gives a sentence that matches no
// expected message.
template <class Error>
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "(nothing was raised)";
}

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test has a home folder of its own, so logging is set up again here to make log_text()
    // read the lines of this test and not those of the one before.
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    backup::set_volume_space_probe(plenty_of_room);
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    execute("CREATE TABLE sales (id INTEGER PRIMARY KEY, total INTEGER NOT NULL)");
    add_sales(3);
  }
  void TearDown() override {
    // The probe and the clock are set for the whole process, not for this fixture, so both are put
    // back or the next test would run with them.
    backup::set_volume_space_probe({});
    set_clock(nullptr);
  }

  void execute(const std::string& sql) const {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    s.execute(sql);
    s.commit();
  }
  // Adds the sales in one write transaction. Ids count up from 1 without gaps because nothing is
  // deleted, and the test with the selling till relies on that.
  void add_sales(int count) const {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    for (int i = 0; i < count; ++i) s.execute("INSERT INTO sales (total) VALUES (?)", std::int64_t{1000});
    s.commit();
  }
  // Counts through the engine, so committed sales that are still in the write-ahead log are
  // included.
  [[nodiscard]] std::int64_t live_sales() const {
    db::Session s(*engine_);
    s.begin(db::TxMode::Read);
    return s.scalar_int64("SELECT count(*) FROM sales").value();
  }
  [[nodiscard]] fs::path live() const { return engine_->file(); }
  [[nodiscard]] fs::path folder() const { return settings().backup_dir(); }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }
  // value() throws when no backup was made, so a test that uses this helper stops there instead of
  // going on with an empty path.
  [[nodiscard]] fs::path take_backup() const { return backup::backup_now(*engine_).value(); }
  // The text is read as UTC, whatever zone the computer is in. The clock is also kept in clock_,
  // so a test can move it later with set().
  void fix_clock(const std::string& text) {
    clock_ = std::make_shared<FixedClock>(parse_utc(text).value());
    set_clock(clock_);
  }

  // Members are destroyed in reverse order, so the engine lets go of its database before the home
  // folder object that the database lives under is destroyed.
  testing::TempHome home_;
  std::unique_ptr<db::Engine> engine_;
  std::shared_ptr<FixedClock> clock_;
};

TEST_F(Backup, ABackupIsAProvedCopyNamedForTheLocalTimeAndRecorded) {
  const auto taken = take_backup();
  EXPECT_EQ(taken.parent_path(), home_.data_dir() / "backups");
  EXPECT_TRUE(std::regex_match(taken.filename().string(), std::regex(R"(tavrio_\d{8}_\d{6}\.db)"))) << taken;
  EXPECT_EQ(int_in(taken, "SELECT count(*) FROM sales"), 3);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{taken.filename().string(), "verification_status.json"}))
      << "no staging file is left behind";

  // On the loaded copy, operator[] adds a null for a name that is not there, so a missing record
  // would fail the comparisons below and not throw here.
  const auto record = backup::_load_manifest(folder())[taken.filename().string()];
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["message"], "ok");
  EXPECT_TRUE(std::regex_match(record["verified_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
  EXPECT_TRUE(backup::verify_backup(taken).ok);
}

// The name and the record carry the computer's own wall-clock reading of the moment the backup was taken,
// whatever the zone, once: fmt 9 formats a sys_time in the local zone, which would shift it a second time.
TEST_F(Backup, ABackupIsNamedAndRecordedByTheLocalTimeOfTheComputersZone) {
  struct ZoneCase {
    const char* zone;
    const char* name;
    const char* verified_at;
  };
  const ZoneCase cases[] = {
      {"Africa/Kampala", "tavrio_20260115_010705.db", "2026-01-15T01:07:05"},
      {"UTC", "tavrio_20260114_220705.db", "2026-01-14T22:07:05"},
      {"America/New_York", "tavrio_20260114_170705.db", "2026-01-14T17:07:05"},
  };
  // One instant is read in three zones: 22:07:05 UTC is 01:07:05 on the next day in Kampala (+3)
  // and 17:07:05 in New York in January (-5). The quarter second is dropped, and the three
  // different names keep the backups from colliding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // The zone must be in force before the backup is taken, since the name and the record are both
    // made at that moment. It lasts for one turn of the loop.
    const testing::ScopedTimeZone zone(c.zone);
    fix_clock("2026-01-14 22:07:05.250000");
    const auto taken = take_backup();
    EXPECT_EQ(taken.filename().string(), c.name);
    EXPECT_EQ(backup::_load_manifest(folder())[taken.filename().string()]["verified_at"], c.verified_at);
  }
}

TEST_F(Backup, TwoBackupsInOneSecondGetThePlainNameAndThenOne) {
  // The clock stands still, so both backups ask for the same name. The second must get a suffix
  // before the extension and must not overwrite the first.
  fix_clock("2026-01-15 02:00:00");
  const auto first = take_backup();
  const auto second = take_backup();
  EXPECT_EQ(second.filename().string(), first.stem().string() + "_1.db");
}

TEST_F(Backup, WithoutADatabaseFileThereIsNothingToBackUpOrCompact) {
  const auto missing = home_.home() / "not-yet.db";
  // No file is ever made at this path. Opening it in SQLite's default mode would create an empty
  // database, so the test also checks that none of the three calls left one behind.
  db::Engine elsewhere("sqlite:///" + missing.string());
  EXPECT_FALSE(backup::backup_now(elsewhere).has_value());
  EXPECT_FALSE(backup::database_file_size_bytes(elsewhere).has_value());
  backup::vacuum_database(elsewhere);
  EXPECT_FALSE(fs::exists(missing));
  // The engine is another one but the backup folder is the usual one, so an empty folder shows
  // that neither a copy nor a verification record was written.
  EXPECT_TRUE(names_in(folder()).empty());
}

TEST_F(Backup, ACopyTakenWhileATillKeepsSellingIsWholeAndHoldsEverySaleBeforeIt) {
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> committed{0};
  // The till sells without a pause on a thread of its own, each sale in its own transaction, so
  // commits keep landing while the backup is being copied.
  std::thread till([&] {
    while (!stop) {
      db::Session s(*engine_);
      s.begin(db::TxMode::Write);
      s.execute("INSERT INTO sales (total) VALUES (?)", std::int64_t{500});
      // The id is read inside the transaction but published only after the commit. A number seen
      // in committed therefore stands for a sale that is already in the database.
      const auto id = s.last_insert_rowid();
      s.commit();
      committed = id;
    }
  });
  while (committed < 200) std::this_thread::yield();
  // Read before the backup starts: every sale up to this id was committed by then and must be in
  // the copy. Later sales may or may not be in it, so they are not counted.
  const auto before = committed.load();
  const auto taken = backup::backup_now(*engine_);
  // The till is stopped and joined before the first ASSERT, which returns from the test when it
  // fails. Destroying a thread that can still be joined would end the whole process.
  stop = true;
  till.join();

  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(text_in(*taken, "PRAGMA integrity_check"), "ok");
  // Ids run from 1 without gaps, the three sales of SetUp included, so the number of rows with an
  // id up to before must equal before itself.
  EXPECT_EQ(int_in(*taken, "SELECT count(*) FROM sales WHERE id <= " + std::to_string(before)), before);
}

TEST_F(Backup, FreeSpaceBelowTheDatabaseAndTheHeadroomRefusesBeforeWritingAnything) {
  // One byte too few comes first and exactly enough second. The order matters: the check that the
  // folder is still empty would fail once the second turn has written its backup.
  for (const std::uint64_t shortfall : {std::uint64_t{1}, std::uint64_t{0}}) {
    SCOPED_TRACE(shortfall);
    const auto file = live();
    // The size is read again at each call, so the free space stays exactly one byte short, or
    // exactly enough, even if the database file changes size before the check.
    backup::set_volume_space_probe([file, shortfall](const fs::path&) {
      return backup::VolumeSpace{fs::file_size(file) + kHeadroom - shortfall, 4 * kTiB};
    });
    if (shortfall == 0) {
      EXPECT_TRUE(backup::backup_now(*engine_).has_value()) << "exactly enough room is enough";
      continue;
    }
    const auto message = message_of<backup::NotEnoughDiskForBackup>([this] { (void)backup::backup_now(*engine_); });
    // The expected text is built from the size just after the refusal. Needed is the size plus the
    // headroom and free is one byte less, which can print as the same figure because _mb() keeps
    // one decimal.
    const auto size = fs::file_size(file);
    EXPECT_EQ(message, fmt::format("Not enough disk space to back up safely: the database is {}, {} is free, and {} "
                                   "is needed. Free some space or move the backup folder to a larger disk, then try "
                                   "again.",
                                   backup::_mb(size), backup::_mb(size + kHeadroom - 1), backup::_mb(size + kHeadroom)));
    EXPECT_TRUE(names_in(folder()).empty()) << "nothing was written";
  }
}

TEST_F(Backup, VerificationGivesOneSentenceAndNeverRaises) {
  const auto empty = fake_backup(folder(), "tavrio_20200101_000000.db", 0, 48h);
  const auto text = folder() / "tavrio_20200102_000000.db";
  write_text(text, "Daily takings: 1,250,000 UGX");
  struct Case {
    fs::path file;
    bool full;
    std::string message;
  };
  // The empty file and the text file are each checked both ways, because the quick and the full
  // check must give the same sentence. A missing file is a result with a message too, not an
  // exception.
  const std::vector<Case> cases = {
      {folder() / "tavrio_20200103_000000.db", false, "file does not exist"},
      {empty, false, "file is empty (0 bytes) — not a valid SQLite database"},
      {empty, true, "file is empty (0 bytes) — not a valid SQLite database"},
      {text, true, "not a valid SQLite database: file is not a database"},
      {text, false, "not a valid SQLite database: file is not a database"},  // not written by this process
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + (c.full ? " full" : ""));
    const auto verification = backup::verify_backup(c.file, c.full);
    EXPECT_FALSE(verification.ok);
    EXPECT_EQ(verification.message, c.message);
  }
}

TEST_F(Backup, AFreshBackupIsProvedByItsBytesAndACopyFromAnEarlierRunByItsStructure) {
  const auto fresh = take_backup();
  // The copy has the same bytes but a name this process did not write, so there is nothing to
  // compare it with and only its structure can prove it.
  const auto earlier = folder() / "tavrio_20200101_000000.db";
  fs::copy_file(fresh, earlier);
  EXPECT_EQ(backup::verify_backup(earlier).message, "ok");

  // The eight bytes are added after the last page, so the database's own pages are unchanged. The
  // comparison of bytes is what gives the change away, as the message shows.
  std::ofstream(fresh, std::ios::binary | std::ios::app) << "tampered";
  EXPECT_EQ(backup::verify_backup(fresh).message, "backup bytes do not match the live database copy");
}

TEST_F(Backup, RestorePutsTheBackupBackWithoutReplayingTheReplacedLog) {
  const auto taken = take_backup();
  add_sales(1);  // the fourth sale sits in the write-ahead log
  const auto wal = fs::path(live().string() + "-wal");
  ASSERT_GT(fs::file_size(wal), 0u);
  // The log is kept aside because closing the last connection removes it. Put back later, it is a
  // leftover log that still holds the fourth sale, as after a crash.
  const auto stale = home_.home() / "stale-wal";
  fs::copy_file(wal, stale);
  engine_->close_all();  // the last connection folds the log into the file and removes it
  ASSERT_FALSE(fs::exists(wal));
  fs::copy_file(stale, wal);

  backup::restore_backup(*engine_, taken);
  EXPECT_EQ(fs::last_write_time(live()), fs::last_write_time(taken)) << "the copy keeps its times";
  // Three sales and not four: had the old log stayed beside the restored file, SQLite could have
  // replayed it at the next opening and brought the fourth sale back or damaged the pages.
  EXPECT_EQ(live_sales(), 3);
  EXPECT_EQ(text_in(live(), "PRAGMA integrity_check"), "ok");
  EXPECT_FALSE(fs::exists(live().string() + ".restoring"));
}

TEST_F(Backup, ABackupThatFailsVerificationIsNeverRestored) {
  const auto garbage = folder() / "tavrio_20200101_000000.db";
  write_text(garbage, "this is not a database at all");
  const auto empty = fake_backup(folder(), "tavrio_20200102_000000.db", 0, 1h);
  const auto before = testing::read_file(live());
  // The count must be above zero, or the later check that no connection was closed would prove
  // nothing.
  const auto idle = engine_->idle_count();
  ASSERT_GT(idle, 0u);
  struct Case {
    fs::path file;
    std::string reason;
  };
  for (const auto& c : std::vector<Case>{{garbage, "not a valid SQLite database: file is not a database"},
                                         {empty, "file is empty (0 bytes) — not a valid SQLite database"},
                                         {folder() / "tavrio_gone.db", "file does not exist"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(message_of<backup::BackupVerificationFailed>([&] { backup::restore_backup(*engine_, c.file); }),
              "Refusing to restore — this backup failed verification: " + c.reason);
  }
  // The file and the idle connections are compared before live_sales() runs, since that query uses
  // a connection of the engine itself.
  EXPECT_EQ(testing::read_file(live()), before);
  EXPECT_EQ(engine_->idle_count(), idle) << "no connection was closed";
  EXPECT_EQ(live_sales(), 3);
}

TEST_F(Backup, WithThirtyKeptANewBackupLeavesThirtyAndTheOldestGoes) {
  // Names and ages agree: day 1 is 720 hours old and day 30 is 24 hours old. Whichever of the two
  // the order is taken from, day 1 is the oldest.
  for (int day = 1; day <= 30; ++day) {
    fake_backup(folder(), fmt::format("tavrio_202001{:02}_000000.db", day), 10, std::chrono::hours(24 * (31 - day)));
  }
  // This makes the thirty-first file, and pruning is part of taking it: day 1 goes and day 2
  // becomes the last of the list. With the roomy probe the count is the limit at work, not the
  // budget.
  const auto taken = take_backup();
  const auto kept = backup::list_backups();
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.front(), taken);
  EXPECT_EQ(kept.back().filename(), "tavrio_20200102_000000.db");
  EXPECT_NE(log_text().find("Pruned backup tavrio_20200101_000000.db (0.0 MB); retained 30 files, "),
            std::string::npos);
}

TEST(BackupPruning, TheNewestTwoStayAndTheRestMustFitTheCountAndTheBudget) {
  const testing::TempHome home;
  struct Case {
    std::string name;
    std::vector<std::size_t> sizes;  // newest first
    std::uint64_t budget;
    std::vector<bool> kept;
  };
  // In the second case the two newest add up to 200, the file of 5000 would pass the budget of
  // 1000 and goes, and the next 100 still fits at 300 and stays. In the first case the two newest
  // already take 2000 of a budget of 500, so even ten bytes more are too many.
  const std::vector<Case> cases = {
      {"a budget smaller than the two newest keeps them and no older one", {1000, 1000, 10, 10}, 500,
       {true, true, false, false}},
      {"a file over the budget does not end the walk", {100, 100, 5000, 100}, 1000, {true, true, false, true}},
      {"files within the budget all stay", {100, 100, 100}, 1000, {true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempFolder folder;
    // The volume is reported as four times the budget of the case, so the budget is a quarter of
    // it: 1000 gives a volume of 4000. The free space is large and plays no part.
    backup::set_volume_space_probe([&c](const fs::path&) { return backup::VolumeSpace{kTiB, 4 * c.budget}; });
    // The schedule shares the record with the backups but names no file. It is here to show that
    // pruning leaves it alone.
    nlohmann::json manifest = {{"_schedule", {{"last_daily", "2026-01-15"}}}};
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // The first size gets the name ending in 19 and an age of one hour, the next 18 and two
      // hours, and so on, so the sizes run from newest to oldest by name and by time.
      files.push_back(fake_backup(folder.path(), fmt::format("tavrio_2026011{}_000000.db", 9 - i), c.sizes[i],
                                  std::chrono::hours(static_cast<int>(i) + 1)));
      manifest[files.back().filename().string()] = {{"ok", true}, {"message", "ok"}};
    }
    backup::_save_manifest(folder.path(), manifest);

    backup::_prune_old_backups(folder.path());
    const auto after = backup::_load_manifest(folder.path());
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(fs::exists(files[i]), c.kept[i]) << files[i].filename();
      EXPECT_EQ(after.contains(files[i].filename().string()), c.kept[i]) << "the record goes with the file";
    }
    EXPECT_EQ(after["_schedule"]["last_daily"], "2026-01-15");
  }
  // This test has no fixture to restore the probe, and the last one set refers to a local
  // variable, so it must be cleared before the test returns.
  backup::set_volume_space_probe({});
}

TEST_F(Backup, TheVerificationRecordIsIndentedEscapedAndStartsAfreshWhenUnreadable) {
  const auto file = folder() / "verification_status.json";
  // A record cut off in the middle is read as an empty one, so a damaged file does not stop later
  // verifications from being written.
  write_text(file, "{ torn");
  EXPECT_TRUE(backup::_load_manifest(folder()).empty());

  backup::_save_manifest(folder(), {{"tavrio_20260115_020000.db",
                                     {{"verified_at", "2026-01-15T02:00:00"}, {"ok", false}, {"message", "café"}}}});
  // The members come out sorted by name and not in the order given above, two spaces deep, with é
  // written as an escape and no line break at the end.
  EXPECT_EQ(testing::read_file(file),
            "{\n  \"tavrio_20260115_020000.db\": {\n    \"message\": \"caf\\u00e9\",\n    \"ok\": false,\n"
            "    \"verified_at\": \"2026-01-15T02:00:00\"\n  }\n}");

  backup::_forget_verification(folder() / "tavrio_20260115_020000.db");
  EXPECT_EQ(testing::read_file(file), "{}");
  fs::remove(file);
  backup::_forget_verification(folder() / "tavrio_20260115_020000.db");
  EXPECT_FALSE(fs::exists(file)) << "nothing to forget writes nothing";
}

TEST_F(Backup, RecordsFromManyThreadsAreNeverLost) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 25; ++i) {
        // Each call loads the record, adds one name and saves it. Two threads that did so at once
        // would overwrite each other's names, so fewer than 4 × 25 = 100 would show that the steps
        // are not held together.
        backup::_record_verification(folder() / fmt::format("tavrio_{}_{}.db", t, i), true, "ok");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(backup::_load_manifest(folder()).size(), 100u);
}

TEST_F(Backup, TheHealthWarningFollowsTheNewestSuccessfulVerification) {
  const std::string none = "No verified backup exists yet. Take one now from Settings → Backup.";
  EXPECT_EQ(backup::backup_health_warning(), none);

  fix_clock("2026-01-15 02:00:00");
  backup::_record_verification(folder() / "tavrio_20260101_000000.db", false, "file does not exist");
  // The lambda starts from the record as it stands, so the failed verification above is kept
  // beside the new member.
  backup::_save_manifest(folder(), [&] {
    auto manifest = backup::_load_manifest(folder());
    // The schedule is given the shape of a successful verification on purpose. If it were counted
    // as one, the warning would go away.
    manifest["_schedule"] = {{"ok", true}, {"verified_at", "2026-01-22T02:00:00"}};
    return manifest;
  }());
  EXPECT_EQ(backup::backup_health_warning(), none) << "failures and the schedule's member do not count";

  backup::_record_verification(folder() / "tavrio_20260115_020000.db", true, "ok");
  // Exactly seven days later there is no warning yet, so the limit itself is still in time.
  clock_->set(parse_utc("2026-01-22 02:00:00").value());
  EXPECT_DOUBLE_EQ(backup::days_since_last_verified_backup().value(), 7.0);
  EXPECT_FALSE(backup::backup_health_warning().has_value());

  // Two hours and 24 minutes are a tenth of a day, which makes the age 7.1 days and brings the
  // warning.
  clock_->set(parse_utc("2026-01-22 04:24:00").value());
  EXPECT_EQ(backup::backup_health_warning(),
            "The most recent verified backup is 7.1 days old — older than the 7-day warning threshold. Take a fresh "
            "backup from Settings → Backup.");
}

TEST_F(Backup, ReVerifyingEverythingDeletesTheBackupsThatFailAndKeepsTheirRecord) {
  const auto good = take_backup();
  const auto bad = fake_backup(folder(), "tavrio_20200101_000000.db", 64, 48h);

  const auto infos = backup::verify_all_backups();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].path, good);
  EXPECT_EQ(infos[0].filename, good.filename().string());
  EXPECT_EQ(infos[0].size_bytes, fs::file_size(good));
  EXPECT_EQ(infos[0].verified, true);
  EXPECT_EQ(infos[0].verification_message, "ok");
  EXPECT_FALSE(fs::exists(bad));
  // The file is gone but its record stays and says that it failed. This differs from pruning,
  // where the record goes with the file.
  EXPECT_EQ(backup::_load_manifest(folder())["tavrio_20200101_000000.db"]["ok"], false);
  EXPECT_NE(log_text().find("Existing backup failed re-verification and was deleted: tavrio_20200101_000000.db "
                            "(not a valid SQLite database: file is not a database)"),
            std::string::npos);

  // Listing does not verify. A file without a record is shown with an empty result, which is kept
  // apart from false, the mark of a failed check.
  const auto unrecorded = fake_backup(folder(), "tavrio_20200102_000000.db", 64, 72h);
  const auto listed = backup::list_backups_with_info();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].path, unrecorded);
  EXPECT_FALSE(listed[1].verified.has_value());
  EXPECT_FALSE(listed[1].verification_message.has_value());
}

TEST_F(Backup, AnExportIsAProvedCopyUnderTheBackupsOwnName) {
  const auto source = take_backup();
  // The source is made readable to others so that an export which simply carried the permissions
  // over would fail the check at the end.
  fs::permissions(source, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);  // as older ones are
  const testing::TempFolder usb;
  // A file of the same name is already on the destination. It must be replaced, and the folder
  // must hold that one file and no staging copy afterwards.
  write_text(usb.path() / source.filename(), "an older export");

  const auto exported = backup::export_backup(source, usb.path());
  EXPECT_EQ(exported, usb.path() / source.filename());
  EXPECT_EQ(testing::read_file(exported), testing::read_file(source));
  EXPECT_EQ(names_in(usb.path()), std::vector<std::string>{source.filename().string()});
  EXPECT_TRUE(fs::status(exported).permissions() == OWNER_ONLY_FILE) << "the copy is open to the owner only";
}

TEST_F(Backup, AnExportThatCannotBeMadeOrProvedLeavesNothingBehind) {
  const testing::TempFolder usb;
  const auto garbage = fake_backup(folder(), "tavrio_20200101_000000.db", 64, 1h);
  EXPECT_EQ(message_of<backup::BackupVerificationFailed>([&] { (void)backup::export_backup(garbage, usb.path()); }),
            "Exported copy failed verification and was deleted: not a valid SQLite database: file is not a database");
  EXPECT_TRUE(names_in(usb.path()).empty());

  const auto gone = folder() / "tavrio_gone.db";
  EXPECT_EQ(message_of<backup::BackupNotFound>([&] { (void)backup::export_backup(gone, usb.path()); }),
            "backup not found: " + gone.string());
  // The source used here would fail verification as well, so the message shows that the
  // destination is checked first.
  const auto nowhere = usb.path() / "no-such-folder";
  EXPECT_EQ(message_of<ValueError>([&] { (void)backup::export_backup(garbage, nowhere); }),
            "destination does not exist or is not a directory: " + nowhere.string());
}

// Holds a file under an exclusive flock, as a running backup holds the copy it writes. The lock is taken through an
// open file of its own, so it stands against every other opener exactly as another process's lock would.
class HeldLikeARunningBackup {
 public:
  // LOCK_NB makes a lock that is already taken fail at once and not hang the test. O_CLOEXEC keeps
  // a program started meanwhile from inheriting the descriptor and holding the lock longer.
  explicit HeldLikeARunningBackup(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << file;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << file;
  }
  // Closing the only descriptor of this open file releases the lock, so the lock lasts as long as
  // the object.
  ~HeldLikeARunningBackup() { ::close(fd_); }
  // A copy would close the same descriptor twice and release the lock too early.
  HeldLikeARunningBackup(const HeldLikeARunningBackup&) = delete;
  HeldLikeARunningBackup& operator=(const HeldLikeARunningBackup&) = delete;

 private:
  int fd_;
};

TEST_F(Backup, ThePartialCopyOfAnInterruptedBackupIsRemovedAndOneARunningBackupHoldsStays) {
  const auto kept = take_backup();
  const auto abandoned = fake_backup(folder(), ".tavrio_20260101_020000.db.partial", 4096, 1h);
  const auto its_journal = fake_backup(folder(), ".tavrio_20260101_020000.db.partial-journal", 512, 1h);
  // Name and size are like the abandoned copy's. The lock taken below is what must save it, as the
  // second removal shows.
  const auto being_written = fake_backup(folder(), ".tavrio_20260101_030000.db.partial", 4096, 0s);
  // Ends in .partial but is not named like a backup, so both removals must leave it.
  const auto not_a_copy = fake_backup(folder(), ".notes.partial", 16, 1h);
  {
    const HeldLikeARunningBackup running(being_written);
    backup::remove_interrupted_backups();
    EXPECT_EQ(names_in(folder()),
              (std::vector<std::string>{not_a_copy.filename().string(), being_written.filename().string(),
                                        kept.filename().string(), backup::VERIFICATION_FILE_NAME}));
    EXPECT_NE(log_text().find("Removed the partial copy of an interrupted backup: .tavrio_20260101_020000.db.partial "
                              "(0.0 MB)"),
              std::string::npos)
        << log_text();
  }
  // The block above has ended and released the lock, so the same file now counts as abandoned and
  // goes.
  backup::remove_interrupted_backups();
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{not_a_copy.filename().string(), kept.filename().string(),
                                                          backup::VERIFICATION_FILE_NAME}))
      << "once its backup has ended, nobody owns it";
  EXPECT_EQ(backup::list_backups(), std::vector<fs::path>{kept});
  EXPECT_FALSE(fs::exists(its_journal));
}

TEST(BackupSizes, AreWrittenInMegabytesWithThousandsSeparated) {
  // The figures sit at the edges: 52428 bytes are just under 0.05 MB and round down to 0.0, 1000
  // MB is the first to need a comma, and 1294467072 bytes are exactly 1234.5 MB.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.0 MB"},           {52428, "0.0 MB"},          {1048576, "1.0 MB"},
      {999 * kMiB, "999.0 MB"}, {1000 * kMiB, "1,000.0 MB"}, {1294467072, "1,234.5 MB"},
      {1234567 * kMiB, "1,234,567.0 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(backup::_mb(bytes), text) << bytes;
}

TEST(BackupSizes, CompactionIsEstimatedAtSevenAndAHalfMegabytesASecond) {
  // 450 / 7.5 is 60 seconds, and 451 MB takes about 60.13, just over the limit. The two compaction
  // tests below use these same sizes to stand on either side of it.
  EXPECT_DOUBLE_EQ(backup::estimate_vacuum_seconds(450 * kMiB), 60.0);
  EXPECT_GT(backup::estimate_vacuum_seconds(451 * kMiB), backup::VACUUM_CONFIRM_THRESHOLD_SECONDS);
}

TEST_F(Backup, CompactingLongerThanAMinuteNeedsTheOwnersAcceptance) {
  // The connections are closed first, so the log is folded into the file and nobody has it open
  // while its length is changed from outside SQLite.
  engine_->close_all();
  fs::resize_file(live(), 451 * kMiB);  // the tail is free space as far as SQLite is concerned

  // Caught by hand and not through message_of(), because the refusal carries the size and the
  // estimate as numbers beside its text.
  try {
    backup::vacuum_database(*engine_);
    FAIL() << "a long compaction ran without acceptance";
  } catch (const backup::VacuumWouldStopTrading& refusal) {
    EXPECT_EQ(refusal.size_bytes(), 451 * kMiB);
    EXPECT_NEAR(refusal.estimated_seconds(), 60.133, 0.001);
    EXPECT_STREQ(refusal.what(),
                 "Compacting this database is estimated to take about 1 minutes, and nothing can be sold or saved for "
                 "the whole of it — every till will report that the database is locked. It reclaims only the space "
                 "left by deleted rows (4.9% when this was measured on a 451.0 MB database). Run it outside trading "
                 "hours.");
  }
  EXPECT_EQ(fs::file_size(live()), 451 * kMiB) << "nothing ran";

  backup::vacuum_database(*engine_, /*accept_downtime=*/true);
  // Compaction rewrites the file with the pages in use only, so the 451 MB shrink to less than one
  // and the three sales remain.
  EXPECT_LT(fs::file_size(live()), kMiB);
  EXPECT_EQ(live_sales(), 3);
}

TEST_F(Backup, CompactingAMinuteOrLessNeedsNoAcceptance) {
  engine_->close_all();
  // The estimate is exactly 60 seconds here, and the limit itself still needs no acceptance.
  fs::resize_file(live(), 450 * kMiB);
  backup::vacuum_database(*engine_);
  EXPECT_LT(fs::file_size(live()), kMiB);
  EXPECT_NE(log_text().find("VACUUM starting on tavrio.db (450.0 MB, estimated 60.0s of exclusive lock)"),
            std::string::npos);
  EXPECT_NE(log_text().find("VACUUM finished in "), std::string::npos);
}

TEST_F(Backup, CompactingNeedsRoomForASecondCopy) {
  const auto size = fs::file_size(live());
  // Compaction builds a second copy before it replaces the first, so it needs the size of the
  // database plus the headroom. One byte less is refused.
  backup::set_volume_space_probe([size](const fs::path&) { return backup::VolumeSpace{size + kHeadroom - 1, kTiB}; });
  EXPECT_EQ(message_of<backup::NotEnoughDiskForVacuum>([this] { backup::vacuum_database(*engine_); }),
            fmt::format("Compacting needs room for a second copy of the database: it is {} and only {} is free. Free "
                        "some space first.",
                        backup::_mb(size), backup::_mb(size + kHeadroom - 1)));
}

TEST_F(Backup, TheStatisticsRefreshFillsThePlannersTables) {
  // ANALYZE stores its figures in sqlite_stat1, a table that exists only after it has run. The
  // index gives it something to describe.
  execute("CREATE INDEX sales_by_total ON sales (total)");
  background_work::run_analyze(*engine_, stop_check(nullptr));
  db::Session s(*engine_);
  s.begin(db::TxMode::Read);
  EXPECT_GT(s.scalar_int64("SELECT count(*) FROM sqlite_stat1").value(), 0);
}

// The maintenance passes write (the planner's tables, the compacted file): each waits behind the writer that holds
// the process's turn instead of meeting it inside SQLite's busy handler.
TEST_F(Backup, TheMaintenancePassesWaitForTheWriterAhead) {
  struct Pass {
    const char* name;
    std::function<void(db::Engine&)> run;
  };
  const std::vector<Pass> passes = {
      {"statistics refresh", [](db::Engine& engine) { background_work::run_analyze(engine, stop_check(nullptr)); }},
      {"compaction", [](db::Engine& engine) { backup::vacuum_database(engine); }},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.name);
    db::Session till(*engine_);
    till.begin(db::TxMode::Write);
    till.execute("INSERT INTO sales (total) VALUES (?)", std::int64_t{500});
    auto running = std::async(std::launch::async, [&] { pass.run(*engine_); });
    // The pass is seen queued behind the till before the till commits. Without this step the till
    // could finish first and the test would pass without any waiting.
    ASSERT_TRUE(testing::eventually([&] { return engine_->write_lock().waiting() == 1; }));
    till.commit();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // get() throws again here whatever the pass threw on its own thread, so a pass that failed
    // does not count as one that finished.
    running.get();
  }
  // Three sales from SetUp and one from the till in each of the two passes.
  EXPECT_EQ(live_sales(), 5);
}

// The start-up: every migration is guarded by a backup that is put back when the migration fails.
class BackupGuardedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    fs::create_directories(scripts_);
    // The real first migration is the base, and each test adds scripts of its own to this private
    // folder, so the project's migrations are not touched.
    fs::copy_file(fs::path(TAVRIO_SOURCE_DIR) / "migrations" / "0001_core_tables.sql", scripts_ / "0001_core_tables.sql");
  }

  void add_script(const std::string& name, const std::string& sql) const { write_text(scripts_ / name, sql); }
  // Runs one whole start and stop: the server is destroyed on return, so calling this again is a
  // restart on the same database and scripts.
  [[nodiscard]] bool start() const {
    ApplicationOptions options;
    options.startup = StartupOptions{scripts_, std::nullopt};
    const testing::TestServer server(std::move(options));
    return server.started();
  }
  // Opens an engine of its own for the one question and closes it on return, so no connection of
  // the test is open when the server next starts or restores the file.
  [[nodiscard]] static std::string revision() {
    db::Engine engine(settings().database_url());
    return db::current_revision(engine).value_or("none");
  }
  static void insert_business(const std::string& name) {
    db::Engine engine(settings().database_url());
    db::Session s(engine);
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES (?, 'Uganda')", name);
    s.commit();
  }
  [[nodiscard]] static std::int64_t businesses() {
    db::Engine engine(settings().database_url());
    db::Session s(engine);
    s.begin(db::TxMode::Read);
    return s.scalar_int64("SELECT count(*) FROM businesses").value();
  }
  // The start-up's line about its backup.
  [[nodiscard]] std::string backup_line() const {
    const auto log = testing::read_file(home_.data_dir() / "logs" / "tavrio.log");
    // The log grows over several starts, so the search runs from the end to find the line of the
    // latest one. The text is cut at the line break, and no line at all gives an empty string.
    const auto at = log.rfind("Startup backup written: ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  }

  testing::TempHome home_;
  // Built from home_, so it must stay declared after it.
  fs::path scripts_ = home_.home() / "scripts";
};

TEST_F(BackupGuardedStart, ADatabaseBehindTheNewestScriptIsBackedUpBeforeItMigrates) {
  ASSERT_TRUE(start());
  EXPECT_TRUE(backup::list_backups().empty()) << "a first start has nothing to back up";
  EXPECT_EQ(backup_line(), "Startup backup written: nothing to back up yet (migration pending)");

  add_script("0002_extras.sql", "CREATE TABLE extras (id INTEGER PRIMARY KEY);");
  ASSERT_TRUE(start());
  const auto taken = backup::list_backups();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(backup_line().starts_with("Startup backup written: "));
  EXPECT_TRUE(backup_line().ends_with("/backups/" + taken[0].filename().string() + " (migration pending)"))
      << backup_line();
  // The copy still says 0001 while the live database says 0002, which proves the order: first the
  // backup, then the migration.
  EXPECT_EQ(text_in(taken[0], "SELECT version_num FROM schema_revision"), "0001") << "taken before migrating";
  EXPECT_EQ(revision(), "0002");
}

TEST_F(BackupGuardedStart, AFailedMigrationStartsOnTheRestoredDatabaseShowsTheBannerAndIsRetried) {
  ASSERT_TRUE(start());
  // A row of the owner's data, there to show that the restored database is the old one with its
  // contents and not a new empty one.
  insert_business("Kato Hardware");
  // The first statement is valid and the second is not, so the script fails after it has begun to
  // work and there is something to undo.
  add_script("0002_broken.sql", "CREATE TABLE half_done (id INTEGER PRIMARY KEY); THIS IS NOT SQL;");

  ASSERT_TRUE(start()) << "the server starts on the restored database";
  EXPECT_EQ(revision(), "0001");
  EXPECT_EQ(businesses(), 1);
  const auto taken = backup::list_backups();
  ASSERT_EQ(taken.size(), 1u);
  const auto failure = updater::get_migration_failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->restored_backup, taken[0].string());
  EXPECT_NE(failure->reason.find("0002_broken"), std::string::npos) << failure->reason;
  EXPECT_EQ(updater::banners().migration_warning, updater::MIGRATION_WARNING_TEXT);

  // The broken script is still there, so this start fails in the same way, but it takes a second
  // backup first.
  ASSERT_TRUE(start());
  EXPECT_EQ(backup::list_backups().size(), 2u) << "every later start tries again from a fresh backup";
  EXPECT_EQ(revision(), "0001");

  // The broken script is removed and not just joined by the new one, since both carry the number
  // 0002.
  fs::remove(scripts_ / "0002_broken.sql");
  add_script("0002_fixed.sql", "CREATE TABLE fixed (id INTEGER PRIMARY KEY);");
  ASSERT_TRUE(start());
  EXPECT_EQ(revision(), "0002");
  EXPECT_EQ(businesses(), 1);
  // A migration that succeeds clears the recorded failure, and the banner goes with it.
  EXPECT_FALSE(updater::get_migration_failure().has_value());
  EXPECT_FALSE(updater::banners().migration_warning.has_value());
}

}  // namespace
}  // namespace tavrio

// The start-up sequence: the migration is guarded by a backup, restored on failure, skipped at head.
#include "app/core/maintenance/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/maintenance/backup.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

// Records what start-up asked of it; can be told to fail.
class RecordingSafety final : public MigrationSafety {
 public:
  // The engine goes on to the real implementation, so a call that is not told to fail does its
  // work on the test's own database.
  explicit RecordingSafety(db::Engine& engine) : real_(engine) {}

  void remove_interrupted_backups() override { real_.remove_interrupted_backups(); }
  std::optional<fs::path> backup_now() override {
    // Counted before anything can throw or come back empty, so the number is of attempts: the very
    // first start counts 1 although it gets no file.
    ++backups;
    // Thrown before `last_backup` is assigned, so that field keeps the value of the previous call.
    // The text comes back at the end of the StartupError message.
    if (fail_backup) throw std::runtime_error("disk full");
    last_backup = real_.backup_now();
    return last_backup;
  }
  void restore_backup(const fs::path& backup) override {
    // Noted before the failure switch is looked at, so a test can tell a restore that was tried
    // and failed from one that was never asked for.
    restored = backup;
    if (fail_restore) throw std::runtime_error("the backup cannot be read back");
    real_.restore_backup(backup);
  }
  // Only records and passes nothing on to `real_`. Both fields stay empty until start-up reports a
  // rollback, which lets a test prove that none was reported.
  void mark_migration_failed(const std::string& cause, const std::string& backup_path) override {
    marked_cause = cause;
    marked_backup = backup_path;
  }
  void clear_migration_failure() override { ++clears; }

  // Both switches are read at each call, so a test can make a normal first start and set the
  // failure just before the second.
  bool fail_backup = false;
  bool fail_restore = false;
  // The counters run on over all starts of a test; a test either resets them between starts or
  // expects the sum.
  int backups = 0;
  int clears = 0;
  std::optional<fs::path> last_backup;
  std::optional<fs::path> restored;
  std::optional<std::string> marked_cause;
  std::optional<std::string> marked_backup;

 private:
  LocalMigrationSafety real_;
};

class Startup : public ::testing::Test {
 protected:
  // The temporary home comes first because everything after it depends on its paths: the log and
  // the database are opened through settings(), and the tests read the results back below `home_`.
  void SetUp() override {
    home_ = std::make_unique<testing::TempHome>();
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    scripts_ = home_->home() / "scripts";
    fs::create_directories(scripts_);
    // Only the first real migration is copied, so head is 0001 until a test adds a script, however
    // many migrations the source tree holds.
    fs::copy_file(fs::path(TAVRIO_SOURCE_DIR) / "migrations" / "0001_core_tables.sql", scripts_ / "0001_core_tables.sql");
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    safety_ = std::make_unique<RecordingSafety>(*engine_);
  }

  // The stream is a temporary, closed at the end of the statement, so the script is complete on
  // disk before the next start reads it.
  void add_script(const std::string& name, const std::string& sql) const {
    std::ofstream(scripts_ / name) << sql;
  }
  // Without a packaged head, head is taken from the scripts folder. That is how a script added
  // between two starts makes a migration pending.
  [[nodiscard]] StartupOptions options() const { return {scripts_, std::nullopt}; }
  // Each call works on the same engine and the same recorder, so a second start() finds the
  // schema, rows and counts the first one left.
  [[nodiscard]] StartupResult start() { return run_startup(*engine_, *safety_, options()); }
  [[nodiscard]] std::string revision() const { return db::current_revision(*engine_).value_or("none"); }
  // Reads the whole log of the test, all starts together. A text found here may stem from an
  // earlier start, while a text not found was written by none of them.
  [[nodiscard]] std::string log_text() const {
    return testing::read_file(home_->data_dir() / "logs" / "tavrio.log");
  }
  // Needs the table that the first migration creates, so call it after a start(). The commit puts
  // the row in the database before the next start makes its backup.
  void insert_business(const std::string& name) const {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES (?, 'Uganda')", name);
    s.commit();
  }

  // Members are destroyed in reverse order: the recorder goes before the engine it uses, and the
  // home with the database's folder goes last. Keep this order.
  std::unique_ptr<testing::TempHome> home_;
  fs::path scripts_;
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<RecordingSafety> safety_;
};

TEST_F(Startup, FirstStartMigratesWithNothingToBackUpAndMakesTheFolders) {
  const auto result = start();
  EXPECT_TRUE(result.migrated);
  EXPECT_EQ(revision(), "0001");
  EXPECT_EQ(safety_->backups, 1);
  // A backup was asked for, but with no database yet the answer is empty, and start-up must take
  // that as permission to migrate, not as a failure.
  EXPECT_FALSE(safety_->last_backup.has_value());
  EXPECT_EQ(safety_->clears, 1);
  EXPECT_FALSE(result.business_id.has_value());
  EXPECT_NE(log_text().find("Startup backup written: nothing to back up yet (migration pending)"), std::string::npos);
  for (const auto* folder : {"backups", "uploads", "logs"}) EXPECT_TRUE(fs::is_directory(home_->data_dir() / folder));
}

TEST_F(Startup, AtHeadNothingIsBackedUpAndARecordedFailureIsCleared) {
  (void)start();
  insert_business("Kato Hardware");
  // Only `clears` is reset, so the 1 expected below belongs to the second start. `backups` keeps
  // the 1 of the first start, which shows that the second added none.
  safety_->clears = 0;
  const auto result = start();
  EXPECT_FALSE(result.migrated);
  EXPECT_EQ(safety_->backups, 1);
  EXPECT_EQ(safety_->clears, 1);
  EXPECT_TRUE(result.business_id.has_value());
  EXPECT_NE(log_text().find("Database schema is already at head; no migration, no startup backup"), std::string::npos);
}

TEST_F(Startup, EveryStartRemovesThePartialCopiesOfInterruptedBackups) {
  (void)start();
  // Written after the first start, which made the backup folder; without the folder the stream
  // would fail silently and the last check would pass for nothing.
  const auto partial = settings().backup_dir() / ".tavrio_20260101_020000.db.partial";
  std::ofstream(partial) << "half a database";
  const auto result = start();
  EXPECT_FALSE(result.migrated) << "at head, so no backup of its own either";
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(Startup, APackagedHeadDecidesWithoutReadingTheScripts) {
  (void)start();
  // The folder does not exist, and the database stands at 0001, so the answer can only come from
  // comparing with the given head. The next line shows the reverse: the folder ends at 0001, yet a
  // head of 0002 makes a migration pending.
  EXPECT_FALSE(migrations_are_pending(*engine_, {home_->home() / "no-such-folder", "0001"}));
  EXPECT_TRUE(migrations_are_pending(*engine_, {scripts_, "0002"}));
}

TEST_F(Startup, ADatabaseWithoutRevisionTableIsBehindAndBackedUpFirst) {
  {
    db::Session s(*engine_);
    // One table of its own makes this an existing database with something to lose, though it has
    // no revision. The block closes the session before start-up is asked.
    s.execute("CREATE TABLE leftovers (id INTEGER PRIMARY KEY)");
  }
  EXPECT_TRUE(migrations_are_pending(*engine_, options()));
  EXPECT_NE(log_text().find("The database has no schema revision yet"), std::string::npos);
  // A missing revision table is an expected answer, "behind", and must not be reached by way of
  // the error branch.
  EXPECT_EQ(log_text().find("Could not determine whether migrations are pending"), std::string::npos);
  (void)start();
  ASSERT_TRUE(safety_->last_backup.has_value());
  EXPECT_TRUE(fs::exists(*safety_->last_backup));
  EXPECT_EQ(safety_->last_backup->parent_path(), home_->data_dir() / "backups");
  EXPECT_EQ(revision(), "0001");
}

TEST_F(Startup, AFailedBackupStopsTheStartAndTouchesNoSchema) {
  (void)start();
  // The script is valid, so nothing but the failed backup can keep the revision at 0001.
  add_script("0002_more.sql", "CREATE TABLE more_things (id INTEGER PRIMARY KEY);");
  safety_->fail_backup = true;
  try {
    (void)start();
    // Reached only if start() returned. An exception of another type passes the handler below and
    // fails the test too.
    FAIL() << "start-up went on without a backup";
  } catch (const StartupError& e) {
    EXPECT_STREQ(e.what(), "Startup backup failed — refusing to run migrations: disk full");
  }
  EXPECT_EQ(revision(), "0001");
  EXPECT_NE(log_text().find("Startup backup failed — refusing to run migrations"), std::string::npos);
}

TEST_F(Startup, AFailedMigrationIsRolledBackFromTheBackupAndTheStartGoesOn) {
  (void)start();
  insert_business("Kato Hardware");
  // The first statement is valid and the second is not, so the migration breaks off in the middle
  // of its work, the case a restore is there for.
  add_script("0002_broken.sql", "CREATE TABLE half_done (id INTEGER PRIMARY KEY); THIS IS NOT SQL;");
  const auto result = start();
  ASSERT_TRUE(safety_->last_backup.has_value());
  // Compares two optionals, which would also be equal if both were empty; the assertion before it
  // rules that out.
  EXPECT_EQ(safety_->restored, safety_->last_backup);
  EXPECT_EQ(safety_->marked_backup, safety_->last_backup->string());
  ASSERT_TRUE(safety_->marked_cause.has_value());
  EXPECT_NE(safety_->marked_cause->find("0002_broken"), std::string::npos);
  EXPECT_EQ(revision(), "0001");
  EXPECT_TRUE(result.business_id.has_value()) << "the restored data is served";
  EXPECT_NE(log_text().find("Migration failed after an update and has been rolled back."), std::string::npos);

  // The next start tries again, with a fresh backup.
  fs::remove(scripts_ / "0002_broken.sql");
  // The replacement carries the same number, so the database at 0001 is still one step behind and
  // this start has to migrate.
  add_script("0002_fixed.sql", "CREATE TABLE fixed (id INTEGER PRIMARY KEY);");
  (void)start();
  EXPECT_EQ(revision(), "0002");
  // One attempt for the first start, which had nothing to copy, one before the broken script and
  // one before the fixed script.
  EXPECT_EQ(safety_->backups, 3);
}

TEST_F(Startup, ARestoreThatFailsAfterAFailedMigrationEndsTheStartAndRecordsNoRollback) {
  (void)start();
  add_script("0002_broken.sql", "NOT SQL AT ALL;");
  safety_->fail_restore = true;
  EXPECT_THROW((void)start(), std::runtime_error);
  EXPECT_TRUE(safety_->restored.has_value()) << "the restore was tried";
  EXPECT_FALSE(safety_->marked_cause.has_value()) << "no banner claims a rollback that did not happen";
  EXPECT_EQ(log_text().find("has been rolled back"), std::string::npos);
}

TEST_F(Startup, AFailedMigrationWithoutBackupStopsTheStart) {
  // On a fresh database both 0001 and this script are pending and the backup comes back empty, so
  // when 0002 fails there is no file to restore.
  add_script("0002_broken.sql", "NOT SQL AT ALL;");
  try {
    (void)start();
    FAIL() << "start-up went on after a failed first migration";
  } catch (const StartupError& e) {
    // Only the beginning is compared, because the cause of the failure follows the colon.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Migration failed and no backup was available to restore from (first run?): "))
        << e.what();
  }
}

TEST(StartupThroughTheServer, StartingTwiceMigratesOnce) {
  const testing::TempHome home;
  log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
  { const testing::TestServer first; ASSERT_TRUE(first.started()); }
  { const testing::TestServer second; ASSERT_TRUE(second.started()); }
  const auto log = testing::read_file(home.data_dir() / "logs" / "tavrio.log");
  std::size_t applied = 0;
  // Each search begins one character past the last match, so every occurrence in the log shared by
  // both servers is counted once.
  for (auto at = log.find("Applying migration 0001"); at != std::string::npos; at = log.find("Applying migration 0001", at + 1)) {
    ++applied;
  }
  EXPECT_EQ(applied, 1u);
  EXPECT_NE(log.find("Database schema is already at head; no migration, no startup backup"), std::string::npos);
}

// A role made or copied the moment the server answers must find every code: the catalogue is written, and the Owner
// role brought up to it, before the first answer, not in the background a moment later.
TEST(StartupThroughTheServer, ThePermissionCatalogueIsWrittenBeforeTheFirstAnswer) {
  const testing::TempHome home;
  std::int64_t owner_role = 0;
  {
    const testing::TestServer first;  // the schema
    ASSERT_TRUE(first.started());
    db::Engine engine(settings().database_url());
    db::Session s(engine);
    s.begin(db::TxMode::Write);
    // The grants go before the codes, so no grant is left pointing at a code that is gone.
    s.execute("DELETE FROM role_permissions");
    s.execute("DELETE FROM permissions");  // as in a database from before these codes were declared
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    // The argument is evaluated before this insert runs, so it is the id of the business just
    // added. Read again below, the same call gives the id of the role. Another insert between them
    // would mix the two up.
    s.execute("INSERT INTO roles (business_id, role_name, is_system_role) VALUES (?, 'Owner', 1)",
              s.last_insert_rowid());
    owner_role = s.last_insert_rowid();
    s.commit();
  }
  const testing::TestServer server;
  ASSERT_TRUE(server.started());
  db::Engine engine(settings().database_url());
  db::Session s(engine);
  std::set<std::string> written;
  // Joins the two columns to "module.action", the form in which catalogue_codes() lists them, so
  // the sets can be compared whole.
  auto rows = s.query("SELECT module || '.' || action FROM permissions");
  while (rows.next()) written.insert(rows.text(0));
  EXPECT_EQ(written, catalogue_codes());
  EXPECT_EQ(role_codes(s, owner_role), catalogue_codes());
}

TEST(StartupThroughTheServer, AStartUpFailureMeansTheServerNeverAccepts) {
  const testing::TempHome home;
  const auto scripts = home.home() / "bad-scripts";
  fs::create_directories(scripts);
  // The first script of an empty database fails, so there is no backup to fall back on and
  // start-up has to give up.
  std::ofstream(scripts / "0001_bad.sql") << "NOT SQL;";
  ApplicationOptions options;
  options.startup = StartupOptions{scripts, std::nullopt};
  testing::TestServer server(std::move(options));
  server.stop();
  EXPECT_FALSE(server.started());
  ASSERT_TRUE(server.startup_error().has_value());
  EXPECT_NE(server.startup_error()->find("no backup was available"), std::string::npos);
}

// Sets the process's file-creation mask for the life of the object and puts the previous one back.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so the server's threads work under it too.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would put the old mask back a second time, perhaps while another object's mask is meant
  // to hold.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// "600": permission bits in octal, as they read in a listing.
std::string octal(fs::perms mode) { return fmt::format("{:o}", static_cast<unsigned>(mode)); }
// A path that does not exist gives perms::unknown, which matches no expected mode, so a missing
// file fails the comparison.
std::string permissions_of(const fs::path& path) { return octal(fs::status(path).permissions()); }

// The data folder holds sign-in tokens, password hashes and the shop's books: whatever the mask the process
// was started with, start-up leaves its folders and files open to the owner only, and closes the folders of
// an earlier version that left them open to every account.
TEST(StartupThroughTheServer, TheDataFolderAndWhatItHoldsAreOpenToTheOwnerOnly) {
  for (const bool left_open_before : {false, true}) {
    SCOPED_TRACE(left_open_before ? "folders left open by an earlier version" : "a fresh data folder");
    // Under 022 new folders come out as 755 and new files as 644, so owner-only modes can only be
    // start-up's doing. Declared before the server, it outlives it.
    const ScopedUmask usual_mask(S_IWGRP | S_IWOTH);  // 022, as a desktop session starts programs
    const testing::TempHome home;
    const std::vector<fs::path> folders = {home.data_dir(), home.data_dir() / "backups", home.data_dir() / "uploads",
                                           home.data_dir() / "logs"};
    if (left_open_before) {
      for (const auto& folder : folders) fs::create_directories(folder);
    }
    testing::TestServer server;
    ASSERT_TRUE(server.started()) << server.startup_error().value_or("did not start");
    // main() sets the mask before it configures the log; here the log starts after the start-up did.
    const auto log_file = log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    log::get("tavrio.tests")->info("a line for the log file");
    // Makes the backup and its verification file, both checked below. value() throws if there was
    // nothing to back up.
    const auto backup = backup::backup_now(server.app().engine()).value();

    for (const auto& folder : folders) EXPECT_EQ(permissions_of(folder), octal(OWNER_ONLY_FOLDER)) << folder;
    const auto db = home.data_dir() / "tavrio.db";
    const auto sidecar = home.data_dir() / "backups" / backup::VERIFICATION_FILE_NAME;
    // SQLite keeps the -wal and -shm files only while a connection is open, so these checks must
    // run while the server is alive.
    for (const auto& file : {db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm"), backup, sidecar,
                             log_file}) {
      EXPECT_EQ(permissions_of(file), octal(OWNER_ONLY_FILE)) << file;
    }
  }
}

}  // namespace
}  // namespace tavrio

/*
 * Brings the installation from whatever state it is in to one the server can start on. Folders and
 * write access are checked first, then leftovers of interrupted backups are removed, and only then
 * is the schema compared with the newest revision. A pending migration runs only after the backup
 * step has finished without an error, and a failed one is undone from that backup. The business is
 * read last, from the schema that results. A StartupError or an exception from one of the steps
 * ends the start.
 */
#include "app/core/maintenance/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

const std::shared_ptr<log::Logger>& startup_log() {
  static const auto logger = log::get("tavrio.main");
  return logger;
}

// Creates the data folder and its sub-folders, and closes those an earlier version left open to every account:
// they hold the database with its sign-in tokens and password hashes, the backups and the log.
void create_data_folders() {
  // Comes before the folder loop and the later steps, so it is already in force when they write
  // backups and the database.
  restrict_new_files_to_owner();
  const auto& s = settings();
  for (const auto& folder : {s.data_dir(), s.backup_dir(), s.uploads_dir(), s.logs_dir()}) {
    restrict_permissions(folder, OWNER_ONLY_FOLDER);
  }
}

// A database file (or a companion of it) that this account may read but not write would let the server start and
// then fail every sign-in, so the start ends on it as it does on a folder it cannot use.
void require_writable_database(const db::Engine& engine) {
  // An engine whose URL names no SQLite file has nothing to probe.
  const auto file = db::sqlite_file_of(engine.url());
  if (!file) return;
  for (const auto& path : {*file, std::filesystem::path(file->string() + "-wal"),
                           std::filesystem::path(file->string() + "-shm")}) {
    // Without O_CREAT the probe leaves a missing file missing. Closing a descriptor drops the
    // POSIX locks this process holds on that file, so the probe belongs before any connection is
    // at work.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    // A missing file passes, since a first run has no database and the two companions come and go.
    // Another error, such as EACCES, ends the start.
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != ENOENT) {
      throw std::filesystem::filesystem_error("cannot be written", path,
                                              std::error_code(errno, std::generic_category()));
    }
  }
}

}  // namespace

StartupOptions default_startup_options() {
  StartupOptions options{db::migrations_folder(), std::nullopt};
  // An empty variable counts as unset; the head is then read from the migrations folder.
  if (const char* head = std::getenv("TAVRIO_MIGRATION_HEAD"); head != nullptr && *head != '\0') {
    options.packaged_head = head;
  }
  return options;
}

bool migrations_are_pending(db::Engine& engine, const StartupOptions& options) {
  try {
    const auto current = db::current_revision(engine);
    if (!current) {
      startup_log()->info("The database has no schema revision yet; every migration will run");
      return true;
    }
    const auto head = options.packaged_head ? *options.packaged_head : db::head_revision(options.migrations_folder);
    // Compares for equality, not order, so a database on a revision newer than this head also
    // counts as pending.
    return *current != head;
  } catch (...) {
    startup_log()->error("Could not determine whether migrations are pending\n{}",
                         log::describe_exception(std::current_exception()));
    // Answering true leads run_startup through the backup before anything is changed; false would
    // skip both backup and migration.
    return true;
  }
}

void run_migrations_with_rollback(db::Engine& engine, MigrationSafety& safety, const StartupOptions& options,
                                  const std::optional<std::filesystem::path>& backup) {
  try {
    db::run_migrations(engine, options.migrations_folder);
  } catch (const std::exception& failure) {
    const std::string cause = failure.what();
    if (!backup) {
      throw StartupError("Migration failed and no backup was available to restore from (first run?): " + cause);
    }
    // Connections are closed before the file is replaced, as an open one could go on using the old
    // file. If the restore itself throws, the exception leaves this function and no failure is
    // marked.
    engine.close_all();
    safety.restore_backup(*backup);
    startup_log()->error(
        "Migration failed after an update and has been rolled back. Data was restored from the backup taken "
        "moments before ({}). Starting anyway with the pre-update database — some newer features may be "
        "unavailable until this is resolved: {}",
        backup->string(), cause);
    safety.mark_migration_failed(cause, backup->string());
    // Returning here skips the clearing below, which would erase the mark just recorded.
    return;
  }
  safety.clear_migration_failure();
}

std::optional<std::int64_t> read_business_id(db::Engine& engine) {
  db::Session session(engine);
  session.begin(db::TxMode::Read);
  // The ordering makes the lowest id the answer on each start; an empty table gives nothing.
  return session.scalar_int64("SELECT id FROM businesses ORDER BY id LIMIT 1");
}

StartupResult run_startup(db::Engine& engine, MigrationSafety& safety, const StartupOptions& options) {
  create_data_folders();
  require_writable_database(engine);
  safety.remove_interrupted_backups();
  StartupResult result;
  if (migrations_are_pending(engine, options)) {
    std::optional<std::filesystem::path> backup;
    try {
      // An empty result means there was no file to copy and lets the migration go on; only an
      // exception stops it.
      backup = safety.backup_now();
    } catch (const std::exception& failure) {
      startup_log()->error("Startup backup failed — refusing to run migrations\n{}",
                           log::describe_exception(std::current_exception()));
      throw StartupError(std::string("Startup backup failed — refusing to run migrations: ") + failure.what());
    }
    startup_log()->info("Startup backup written: {} (migration pending)",
                        backup ? backup->string() : std::string("nothing to back up yet"));
    run_migrations_with_rollback(engine, safety, options, backup);
    // A rolled-back migration returns normally and gets here too, so true means that a migration
    // was attempted.
    result.migrated = true;
  } else {
    startup_log()->info("Database schema is already at head; no migration, no startup backup");
    // A schema at head makes an earlier failure mark out of date.
    safety.clear_migration_failure();
  }
  // Read after the migration, because on a first run the table does not exist before it.
  result.business_id = read_business_id(engine);
  return result;
}

}  // namespace tavrio

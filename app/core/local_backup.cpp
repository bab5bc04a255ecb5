/*
 * Takes timestamped copies of the live SQLite database and puts one back in its place. Both
 * directions write to a side file first and rename it at the end, so the final name never holds a
 * half-written file. LocalMigrationSafety forwards to these two functions with its engine, and
 * only logs a failed migration.
 */
#include "app/core/local_backup.hpp"

#include <ctime>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>

#include "app/config.hpp"
#include "app/core/log.hpp"

namespace tavrio {

namespace {

std::string local_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &local);
  return text;
}

// Counts up until a name is free: a second backup within the same second gets "_1", a third "_2".
std::filesystem::path unused_backup_name(const std::filesystem::path& folder) {
  const auto stem = "tavrio_" + local_timestamp();
  auto candidate = folder / (stem + ".db");
  for (int n = 1; std::filesystem::exists(candidate); ++n) candidate = folder / (stem + "_" + std::to_string(n) + ".db");
  return candidate;
}

void remove_if_present(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

// Appends to the whole name instead of replacing the extension, as SQLite names its companions:
// "x.db" gives "x.db-wal".
std::filesystem::path with_suffix(const std::filesystem::path& file, const std::string& suffix) {
  return std::filesystem::path(file.string() + suffix);
}

}  // namespace

std::optional<std::filesystem::path> copy_live_database(db::Engine& engine, const std::filesystem::path& backups) {
  if (!std::filesystem::exists(engine.file())) return std::nullopt;
  const auto target = unused_backup_name(backups);
  const auto partial = with_suffix(target, ".partial");
  try {
    {
      auto source = engine.lease();
      SQLite::Database copy(partial.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      SQLite::Backup backup(copy, source.database());
      backup.executeStep(-1);
    }
    // The inner scope has closed the copy and returned the lease by now, so the rename moves a
    // file this function no longer has open.
    std::filesystem::rename(partial, target);
  } catch (...) {
    remove_if_present(partial);
    throw;
  }
  return target;
}

void replace_live_database(db::Engine& engine, const std::filesystem::path& backup) {
  if (!std::filesystem::is_regular_file(backup)) {
    throw std::runtime_error("The backup " + backup.string() + " does not exist");
  }
  const auto live = engine.file();
  const auto incoming = with_suffix(live, ".restoring");
  // Copied while the pool is still open: if this throws, the live database is untouched.
  std::filesystem::copy_file(backup, incoming, std::filesystem::copy_options::overwrite_existing);
  engine.close_all();
  // A log left from the replaced database could be replayed into the restored one, so it goes
  // before the rename.
  remove_if_present(with_suffix(live, "-wal"));
  remove_if_present(with_suffix(live, "-shm"));
  std::filesystem::rename(incoming, live);
}

std::optional<std::filesystem::path> LocalMigrationSafety::backup_now() {
  return copy_live_database(engine_, settings().backup_dir());
}

void LocalMigrationSafety::restore_backup(const std::filesystem::path& backup) {
  replace_live_database(engine_, backup);
}

void LocalMigrationSafety::mark_migration_failed(const std::string& cause, const std::string& backup_path) {
  log::get("tavrio.main")->warn("Migration failure recorded: {} (backup {})", cause, backup_path);
}

// Nothing to clear, since a failure is logged and not stored.
void LocalMigrationSafety::clear_migration_failure() {}

}  // namespace tavrio

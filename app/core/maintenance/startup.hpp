#pragma once
// The application's start-up: folders, the backup-guarded schema migration, the installation's business.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/db/engine.hpp"

namespace tavrio {

// What start-up needs of the backup engine and the updater's state, behind one small interface.
class MigrationSafety {
 public:
  virtual ~MigrationSafety() = default;
  // Removes what interrupted backups left behind, never a copy a running backup still writes.
  virtual void remove_interrupted_backups() = 0;
  // A verified local backup of the live database; nothing when there is no local database file yet.
  virtual std::optional<std::filesystem::path> backup_now() = 0;
  // Verifies a backup in full and puts it in place of the live database.
  virtual void restore_backup(const std::filesystem::path& backup) = 0;
  // Records a migration that failed and was rolled back, for the page banner.
  virtual void mark_migration_failed(const std::string& cause, const std::string& backup_path) = 0;
  virtual void clear_migration_failure() = 0;
};

// Ends the start-up; the server does not start.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StartupOptions {
  std::filesystem::path migrations_folder;
  // TAVRIO_MIGRATION_HEAD: the head revision a packaged build ships, when set and not empty.
  std::optional<std::string> packaged_head;
};

// The options from the environment and the resource folder.
[[nodiscard]] StartupOptions default_startup_options();

struct StartupResult {
  std::optional<std::int64_t> business_id;
  bool migrated = false;
};

// Whether the schema is behind the newest migration. Any doubt counts as behind.
[[nodiscard]] bool migrations_are_pending(db::Engine& engine, const StartupOptions& options);

// Migrates; on failure restores the backup taken just before (or, without one, ends the start-up).
void run_migrations_with_rollback(db::Engine& engine, MigrationSafety& safety, const StartupOptions& options,
                                  const std::optional<std::filesystem::path>& backup);

// Steps 1 to 5 of the start-up: folders (and a database the process can write), what interrupted backups left,
// migration guarded by a backup, the installation's business.
[[nodiscard]] StartupResult run_startup(db::Engine& engine, MigrationSafety& safety, const StartupOptions& options);

// The first business of the installation, or nothing.
[[nodiscard]] std::optional<std::int64_t> read_business_id(db::Engine& engine);

}  // namespace tavrio

#pragma once
// Local backups of the live database: a consistent copy taken with SQLite's online backup, and putting a
// copy back in place of the live file.

#include <filesystem>
#include <optional>

#include "app/core/startup.hpp"
#include "app/db/engine.hpp"

namespace tavrio {

// Copies the live database into the backups folder as "tavrio_YYYYMMDD_HHMMSS[_n].db" (local time); nothing
// when there is no database file yet.
[[nodiscard]] std::optional<std::filesystem::path> copy_live_database(db::Engine& engine,
                                                                     const std::filesystem::path& backups);

// Replaces the live database with a backup: closes the pool, removes the live "-wal" and "-shm" files and
// renames a copy of the backup into place.
void replace_live_database(db::Engine& engine, const std::filesystem::path& backup);

// The start-up's migration safety over the local backups.
class LocalMigrationSafety final : public MigrationSafety {
 public:
  explicit LocalMigrationSafety(db::Engine& engine) : engine_(engine) {}
  std::optional<std::filesystem::path> backup_now() override;
  void restore_backup(const std::filesystem::path& backup) override;
  void mark_migration_failed(const std::string& cause, const std::string& backup_path) override;
  void clear_migration_failure() override;

 private:
  db::Engine& engine_;
};

}  // namespace tavrio

#pragma once
// Local backups of the live SQLite database. A backup is a consistent copy taken with SQLite's online backup
// into a temporary file of the backups folder, proved, and only then given its name
// "tavrio_YYYYMMDD_HHMMSS[_n].db" (local time). Each verification's outcome is kept beside the backups in
// "verification_status.json", readable even when the database is not. The folder is kept within a count and a
// share of its volume; a proved backup can be put back over the live file; the database can be compacted on
// request, and the query planner's statistics are refreshed on a timer.
//
// One process-wide re-entrant lock (backup_lock) serialises every backup, pruning pass, re-verification,
// export, restore and read-modify-write of the verification file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/core/maintenance/startup.hpp"
#include "app/db/engine.hpp"

namespace tavrio::backup {

inline constexpr std::size_t MAX_BACKUPS = 30;
inline constexpr double BACKUP_BUDGET_SHARE_OF_VOLUME = 0.25;
inline constexpr std::size_t MIN_BACKUPS_KEPT = 2;
inline constexpr std::uint64_t BACKUP_FREE_SPACE_HEADROOM_BYTES = 268435456;  // 256 MiB
inline constexpr int BACKUP_STALENESS_WARNING_DAYS = 7;
inline constexpr double ANALYZE_INTERVAL_HOURS = 6.0;
inline constexpr double VACUUM_THROUGHPUT_MB_PER_SECOND = 7.5;
inline constexpr double VACUUM_CONFIRM_THRESHOLD_SECONDS = 60.0;
inline constexpr std::size_t COPY_CHUNK_BYTES = 4194304;  // 4 MiB: the read size when a copy is hashed
inline constexpr const char* VERIFICATION_FILE_NAME = "verification_status.json";
// The sidecar member owned by the backup schedule; kept whenever the file is rewritten.
inline constexpr const char* SCHEDULE_MEMBER = "_schedule";

// A new, exported or chosen backup failed verification (a new or exported copy is already deleted).
class BackupVerificationFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Free space is below the database size plus the headroom; nothing was written.
class NotEnoughDiskForBackup : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// There is no room for a second copy of the database plus the headroom.
class NotEnoughDiskForVacuum : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compaction would hold the database's lock longer than the threshold and downtime was not accepted.
class VacuumWouldStopTrading : public std::runtime_error {
 public:
  VacuumWouldStopTrading(const std::string& message, double estimated_seconds, std::uint64_t size_bytes)
      : std::runtime_error(message), estimated_seconds_(estimated_seconds), size_bytes_(size_bytes) {}
  [[nodiscard]] double estimated_seconds() const noexcept { return estimated_seconds_; }
  [[nodiscard]] std::uint64_t size_bytes() const noexcept { return size_bytes_; }

 private:
  double estimated_seconds_;
  std::uint64_t size_bytes_;
};

// An export's source backup does not exist.
class BackupNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A verification's outcome: ok, and its sentence ("ok" on success).
struct Verification {
  bool ok = false;
  std::string message;
};

// One backup file joined with its verification record.
struct BackupInfo {
  std::filesystem::path path;
  std::string filename;
  std::uint64_t size_bytes = 0;
  UtcTime taken_at;                                 // the file's modification time
  std::optional<bool> verified;                     // nothing when the sidecar has no member for it
  std::optional<std::string> verification_message;
};

// The one lock of the backups folder. A caller that reads the sidecar and writes it back (the schedule's own
// member among them) holds it around both steps.
[[nodiscard]] std::recursive_mutex& backup_lock();

// ---- Operations -----------------------------------------------------------------------------------------

// Takes a backup into the backups folder and answers its path; nothing when there is no local database file
// yet. Raises NotEnoughDiskForBackup, BackupVerificationFailed, or the system's error for a failed copy;
// none of them leaves a file behind.
[[nodiscard]] std::optional<std::filesystem::path> backup_now(db::Engine& engine);

// Proves a backup in full and puts it in place of the live file. Raises BackupVerificationFailed before
// anything is touched. The caller stops using the database afterwards (start-up before serving, the restore
// screens by shutting down).
void restore_backup(db::Engine& engine, const std::filesystem::path& backup);

// Removes the partial copies interrupted backups left in the backups folder (".tavrio_*.db.partial"). A copy is
// held under an exclusive lock while it is written, and the lock ends with its process however that ends, so a
// partial that a running backup of this or another process still writes is left alone.
void remove_interrupted_backups();

// Never raises. A copy this process wrote is proved by its bytes; anything else (or `full`) by SQLite's
// integrity check on a read-only connection of its own.
[[nodiscard]] Verification verify_backup(const std::filesystem::path& path, bool full = false);

// The backups of the backups folder, newest first by modification time.
[[nodiscard]] std::vector<std::filesystem::path> list_backups();
[[nodiscard]] std::vector<BackupInfo> list_backups_with_info();
// Re-verifies every backup in full, deletes those that fail (their record stays, not ok), and lists the rest.
[[nodiscard]] std::vector<BackupInfo> verify_all_backups();

// Age in days of the newest successful verification on record; nothing without one.
[[nodiscard]] std::optional<double> days_since_last_verified_backup();
[[nodiscard]] std::optional<std::string> backup_health_warning();

// Copies a backup into a folder under its own name, proves the copy and answers its path.
[[nodiscard]] std::filesystem::path export_backup(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination_folder);

[[nodiscard]] std::optional<std::uint64_t> database_file_size_bytes(const db::Engine& engine);
// A quarter of the total size of the folder's volume; nothing when that cannot be read.
[[nodiscard]] std::optional<std::uint64_t> backup_budget_bytes(const std::filesystem::path& backups_folder);

// Seconds compaction is expected to hold the exclusive lock for a database of that size.
[[nodiscard]] double estimate_vacuum_seconds(std::uint64_t size_bytes);
// Compacts the database; refuses (VacuumWouldStopTrading) a long one unless downtime is accepted.
void vacuum_database(db::Engine& engine, bool accept_downtime = false);

// Refreshes the query planner's statistics.
void run_analyze(db::Engine& engine);

// ---- The pieces the backup schedule, its screens and the off-site backup build on -----------------------

// The live database file, when the database is a local SQLite file.
[[nodiscard]] std::optional<std::filesystem::path> _sqlite_db_path(const db::Engine& engine);
// Every file of the folder named "tavrio_*.db", in no particular order.
[[nodiscard]] std::vector<std::filesystem::path> _iter_backups(const std::filesystem::path& folder);
// Deletes the oldest backups beyond the count and the volume budget, counting `incoming_bytes` against the
// budget; the newest MIN_BACKUPS_KEPT always stay.
void _prune_old_backups(const std::filesystem::path& folder, std::uint64_t incoming_bytes = 0);
// Free and total bytes of the volume holding a path; nothing when they cannot be read.
[[nodiscard]] std::optional<std::uint64_t> _free_bytes(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::uint64_t> _volume_total_bytes(const std::filesystem::path& path);
// "1,234.5 MB": bytes in MiB with one decimal.
[[nodiscard]] std::string _mb(std::uint64_t bytes);
// The folder's sidecar object; empty when missing, unreadable or not an object.
[[nodiscard]] nlohmann::json _load_manifest(const std::filesystem::path& folder);
void _save_manifest(const std::filesystem::path& folder, const nlohmann::json& manifest);
// Sets (now, ok, message) for the backup's file name in its folder's sidecar.
void _record_verification(const std::filesystem::path& backup, bool ok, const std::string& message);
// Drops the backup's member, writing only when there was one.
void _forget_verification(const std::filesystem::path& backup);

// Where the volume figures come from: the file system, unless a test installs its own (an empty function puts
// the file system back).
struct VolumeSpace {
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> total_bytes;
};
using VolumeSpaceProbe = std::function<VolumeSpace(const std::filesystem::path&)>;
void set_volume_space_probe(VolumeSpaceProbe probe);

}  // namespace tavrio::backup

namespace tavrio {

// The start-up's migration safety: local backups, and the updater's record of a failed migration.
class LocalMigrationSafety final : public MigrationSafety {
 public:
  explicit LocalMigrationSafety(db::Engine& engine) : engine_(engine) {}
  void remove_interrupted_backups() override;
  std::optional<std::filesystem::path> backup_now() override;
  void restore_backup(const std::filesystem::path& backup) override;
  void mark_migration_failed(const std::string& cause, const std::string& backup_path) override;
  void clear_migration_failure() override;

 private:
  db::Engine& engine_;
};

}  // namespace tavrio

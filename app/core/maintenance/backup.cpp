#include "app/core/maintenance/backup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "app/base/crypto.hpp"
#include "app/base/errors.hpp"
#include "app/base/files.hpp"
#include "app/base/json_values.hpp"
#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"
#include "app/config.hpp"
#include "app/updater/state.hpp"

namespace tavrio::backup {

namespace {

namespace fs = std::filesystem;
namespace chrono = std::chrono;

constexpr double kBytesPerMiB = 1048576.0;

const std::shared_ptr<log::Logger>& backup_log() {
  static const auto logger = log::get("tavrio.backup");
  return logger;
}

// ---- Local time -----------------------------------------------------------------------------------------
// File names and the sidecar use the computer's local wall-clock time without zone.

// "2026-01-15T02:00:00"
std::string local_iso_seconds(UtcTime instant) {
  return format_iso(chrono::floor<chrono::seconds>(computer_local_time(instant)));
}

// ---- The volume -----------------------------------------------------------------------------------------

VolumeSpace file_system_space(const fs::path& path) {
  std::error_code error;
  const auto space = fs::space(path, error);
  if (error) return {};
  return {space.available, space.capacity};
}

struct InstalledProbe {
  std::mutex mutex;
  VolumeSpaceProbe probe;
};

InstalledProbe& installed_probe() {
  static InstalledProbe installed;
  return installed;
}

VolumeSpace volume_space(const fs::path& path) {
  VolumeSpaceProbe probe;
  {
    auto& installed = installed_probe();
    const std::lock_guard lock(installed.mutex);
    probe = installed.probe;
  }
  return probe ? probe(path) : file_system_space(path);
}

// ---- Files ----------------------------------------------------------------------------------------------

fs::path with_suffix(const fs::path& file, const std::string& suffix) { return fs::path(file.string() + suffix); }

[[noreturn]] void fail(const std::string& what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

// Where a copy is written before it is proved and renamed to `target`; its name is not a backup's name.
fs::path staging_path_for(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + ".partial");
}

bool is_staging_name(const std::string& name) { return name.starts_with(".tavrio_") && name.ends_with(".db.partial"); }

// ---- Who owns a file being written ----------------------------------------------------------------------
// A copy is held under an exclusive flock for as long as it is being written. The kernel drops the lock however
// the writing process ends, kill -9 included, so the partial file of an interrupted backup is one that nobody
// holds, and one that a running backup (of this process or another) writes is always held.

class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(OwnedDescriptor&&) = delete;

  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Whether the descriptor is still the file the path names (it was not removed or replaced meanwhile).
bool still_named(int fd, const fs::path& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

bool lock_exclusively(int fd, bool wait) {
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Creates (or opens) the file and holds its lock, waiting while another holder still writes it. A file removed
// between the open and the lock (by a start-up's clean-up) is created afresh.
OwnedDescriptor claim(const fs::path& file) {
  for (;;) {
    OwnedDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) fail("cannot create", file, errno);
    if (!lock_exclusively(fd.get(), /*wait=*/true)) fail("cannot lock", file, errno);
    if (still_named(fd.get(), file)) return fd;
  }
}

// Removes the file when no process holds it; answers whether it did.
bool remove_when_unowned(const fs::path& file) {
  const OwnedDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0 || !lock_exclusively(fd.get(), /*wait=*/false) || !still_named(fd.get(), file)) return false;
  std::error_code error;
  return fs::remove(file, error);
}

// A file being written, held for the life of the object (see above): deleted when the scope ends, unless it was
// renamed into place.
class PendingFile {
 public:
  explicit PendingFile(fs::path path) : path_(std::move(path)), owned_(claim(path_)) {}
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  [[nodiscard]] const fs::path& path() const { return path_; }
  void discard() noexcept {
    if (placed_) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // Renames it over `target` (replacing a file of that name).
  void place_as(const fs::path& target) {
    fs::rename(path_, target);
    placed_ = true;
  }

 private:
  fs::path path_;
  OwnedDescriptor owned_;  // released only after the file is removed or renamed
  bool placed_ = false;
};

void flush_to_disk(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", file, errno);
  const ScopeExit close_fd([fd] { ::close(fd); });
  if (::fsync(fd) != 0) fail("cannot flush", file, errno);
}

// A copy flushed to disk, with the source's modification time, open to the owner only.
void copy_durably(const fs::path& source, const fs::path& target) {
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  restrict_permissions(target, OWNER_ONLY_FILE);
  flush_to_disk(target);
  fs::last_write_time(target, fs::last_write_time(source));
}

// Removes a companion of the live file ("-wal", "-shm"). A companion that stays would be replayed into the
// restored database, so failing to remove one stops the restore.
void remove_companion(const fs::path& live, const std::string& suffix) {
  const auto companion = with_suffix(live, suffix);
  std::error_code error;
  fs::remove(companion, error);
  if (error) throw fs::filesystem_error("cannot remove the live database's companion file", companion, error);
}

std::optional<std::uint64_t> size_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return size;
}

// ---- Digests --------------------------------------------------------------------------------------------

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 failed");
    }
  }
  void update(const char* data, std::size_t size) {
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 failed");
  }
  [[nodiscard]] std::string hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) throw std::runtime_error("SHA-256 failed");
    return crypto::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

// Read in COPY_CHUNK_BYTES pieces, so that a large database never sits in memory whole.
std::string sha256_of_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot open", file, errno != 0 ? errno : EIO);
  Sha256 hash;
  std::vector<char> buffer(COPY_CHUNK_BYTES);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) fail("cannot read", file, EIO);
  return hash.hex_digest();
}

// The digest of every backup this process wrote, by path, for the life of the process.
class NewBackupDigests {
 public:
  void remember(const fs::path& backup, std::string digest) {
    const std::lock_guard lock(mutex_);
    digests_[key(backup)] = std::move(digest);
  }
  [[nodiscard]] std::optional<std::string> of(const fs::path& backup) const {
    const std::lock_guard lock(mutex_);
    const auto found = digests_.find(key(backup));
    if (found == digests_.end()) return std::nullopt;
    return found->second;
  }

 private:
  static std::string key(const fs::path& backup) { return backup.lexically_normal().string(); }
  mutable std::mutex mutex_;
  std::map<std::string, std::string> digests_;
};

NewBackupDigests& new_backup_digests() {
  static NewBackupDigests digests;
  return digests;
}

// ---- Verification ---------------------------------------------------------------------------------------

const Verification kVerified{true, "ok"};

Verification compare_digest(const fs::path& file, const std::string& expected) {
  try {
    if (sha256_of_file(file) != expected) return {false, "backup bytes do not match the live database copy"};
    return kVerified;
  } catch (const std::exception& error) {
    return {false, std::string("could not read backup: ") + error.what()};
  }
}

// A read-only URI that also tells SQLite nobody writes the file, so that no "-wal" or "-shm" companion is
// created or replayed: exactly the file's own bytes are checked.
std::string immutable_uri(const fs::path& file) {
  std::string uri = "file:";
  for (const char c : file.string()) {
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

Verification check_structure(const fs::path& file) {
  try {
    SQLite::Database database(immutable_uri(file), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    SQLite::Statement check(database, "PRAGMA integrity_check");
    if (!check.executeStep()) return {false, "PRAGMA integrity_check returned no result"};
    auto first = check.getColumn(0).getString();
    if (first != "ok") return {false, std::move(first)};
    return kVerified;
  } catch (const std::exception& error) {
    return {false, std::string("not a valid SQLite database: ") + error.what()};
  }
}

// The checks in their order; with a digest the bytes decide, without one SQLite's structural check does.
Verification verify_file(const fs::path& file, const std::optional<std::string>& expected_digest) {
  std::error_code error;
  if (!fs::exists(file, error)) return {false, "file does not exist"};
  const auto size = size_of(file);
  if (!size) return {false, "could not read backup: the file's size cannot be read"};
  if (*size == 0) return {false, "file is empty (0 bytes) — not a valid SQLite database"};
  if (expected_digest) return compare_digest(file, *expected_digest);
  return check_structure(file);
}

// ---- The sidecar ----------------------------------------------------------------------------------------

fs::path manifest_file(const fs::path& folder) { return folder / VERIFICATION_FILE_NAME; }

// When the newest successful verification on record happened.
std::optional<LocalTime> newest_successful_verification(const nlohmann::json& manifest) {
  std::optional<LocalTime> newest;
  for (const auto& [name, member] : manifest.items()) {
    if (name == SCHEDULE_MEMBER || !member.is_object() || boolean_member(member, "ok") != true) continue;
    const auto text = text_member(member, "verified_at");
    const auto at = text ? parse_local_iso(*text) : std::nullopt;
    if (at && (!newest || *at > *newest)) newest = at;
  }
  return newest;
}

// ---- Listing --------------------------------------------------------------------------------------------

bool is_backup_name(const std::string& name) { return name.starts_with("tavrio_") && name.ends_with(".db"); }

fs::file_time_type modified_at(const fs::path& file) {
  std::error_code error;
  const auto at = fs::last_write_time(file, error);
  return error ? fs::file_time_type::min() : at;
}

std::vector<fs::path> newest_first(const fs::path& folder) {
  struct Dated {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Dated> dated;
  for (auto& path : _iter_backups(folder)) {
    const auto modified = modified_at(path);
    dated.push_back({std::move(path), modified});
  }
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.filename() > b.path.filename();
  });
  std::vector<fs::path> paths;
  paths.reserve(dated.size());
  for (auto& entry : dated) paths.push_back(std::move(entry.path));
  return paths;
}

UtcTime utc_time_of(fs::file_time_type at) {
  return chrono::time_point_cast<chrono::microseconds>(fs::file_time_type::clock::to_sys(at));
}

BackupInfo info_of(const fs::path& backup, const nlohmann::json& manifest) {
  BackupInfo info;
  info.path = backup;
  info.filename = backup.filename().string();
  info.size_bytes = size_of(backup).value_or(0);
  info.taken_at = utc_time_of(modified_at(backup));
  const auto member = manifest.find(info.filename);
  if (member != manifest.end() && member->is_object()) {
    info.verified = boolean_member(*member, "ok");
    info.verification_message = text_member(*member, "message");
  }
  return info;
}

// ---- Pruning --------------------------------------------------------------------------------------------

struct Candidate {
  fs::path path;
  std::optional<std::uint64_t> size;  // nothing when it cannot be read: passed over, neither kept nor deleted
};

struct PrunePlan {
  std::vector<Candidate> dropped;
  std::size_t kept_count = 0;
  std::uint64_t kept_bytes = 0;  // without the incoming bytes
};

// Walks newest first: a file is kept while it is among the first MAX_BACKUPS and still fits the budget, and
// always while fewer than MIN_BACKUPS_KEPT are kept. A file over the budget does not end the walk.
PrunePlan plan_pruning(const std::vector<Candidate>& newest, std::optional<std::uint64_t> budget,
                       std::uint64_t incoming_bytes) {
  PrunePlan plan;
  std::uint64_t running = incoming_bytes;
  for (std::size_t position = 0; position < newest.size(); ++position) {
    const auto& candidate = newest[position];
    if (!candidate.size) continue;
    const bool fits = !budget || running + *candidate.size <= *budget;
    if ((position < MAX_BACKUPS && fits) || plan.kept_count < MIN_BACKUPS_KEPT) {
      ++plan.kept_count;
      plan.kept_bytes += *candidate.size;
      running += *candidate.size;
    } else {
      plan.dropped.push_back(candidate);
    }
  }
  return plan;
}

void delete_pruned(const Candidate& pruned, const PrunePlan& plan) {
  std::error_code error;
  fs::remove(pruned.path, error);
  if (error) {
    backup_log()->warn("Could not delete backup {} while pruning: {}", pruned.path.filename().string(),
                       error.message());
    return;
  }
  _forget_verification(pruned.path);
  backup_log()->info("Pruned backup {} ({}); retained {} files, {}", pruned.path.filename().string(),
                     _mb(*pruned.size), plan.kept_count, _mb(plan.kept_bytes));
}

// ---- Taking a backup ------------------------------------------------------------------------------------

std::optional<fs::path> existing_live_file(const db::Engine& engine) {
  auto live = _sqlite_db_path(engine);
  std::error_code error;
  if (!live || !fs::exists(*live, error)) return std::nullopt;
  return live;
}

// Moves every committed write from the log into the main file. Only an optimisation for what follows
// (the sizes, the compaction), so a failure is ignored. While it waits for readers to finish it holds off every
// writer, so it waits only briefly: a long report must not stop the tills for the whole busy timeout.
void checkpoint_wal(db::Engine& engine) {
  constexpr int kCheckpointWaitMs = 1000;
  try {
    // TRUNCATE holds off writers while it works: it takes the process's write turn like one of them.
    const auto turn = engine.write_lock().acquire();
    auto lease = engine.lease();
    auto& database = lease.database();
    sqlite3_busy_timeout(database.getHandle(), kCheckpointWaitMs);
    const ScopeExit usual_wait([&database] { sqlite3_busy_timeout(database.getHandle(), db::SQLITE_BUSY_TIMEOUT_MS); });
    database.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception& error) {
    backup_log()->debug("WAL checkpoint skipped: {}", error.what());
  }
}

void require_room_for_backup(const fs::path& folder, std::uint64_t database_bytes) {
  const auto free = _free_bytes(folder);
  const auto needed = database_bytes + BACKUP_FREE_SPACE_HEADROOM_BYTES;
  if (!free || *free >= needed) return;
  throw NotEnoughDiskForBackup(fmt::format(
      "Not enough disk space to back up safely: the database is {}, {} is free, and {} is needed. Free some space "
      "or move the backup folder to a larger disk, then try again.",
      _mb(database_bytes), _mb(*free), _mb(needed)));
}

fs::path choose_backup_name(const fs::path& folder) {
  const auto stem = "tavrio_" + format_file_stamp(computer_local_time(utc_now()));
  auto candidate = folder / (stem + ".db");
  for (int n = 1; fs::exists(candidate); ++n) candidate = folder / fmt::format("{}_{}.db", stem, n);
  return candidate;
}

// SQLite's online backup: a consistent snapshot of the live database even while other connections write,
// into a file open to the owner only.
void online_copy(db::Engine& engine, const fs::path& target) {
  const auto source = engine.lease();
  SQLite::Database copy(target.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                        db::SQLITE_BUSY_TIMEOUT_MS);
  restrict_permissions(target, OWNER_ONLY_FILE);
  // The copy's rollback journal stays in memory, so that an interrupted copy leaves no journal file beside it (a
  // failed copy is discarded whole anyway).
  copy.exec("PRAGMA journal_mode=MEMORY");
  SQLite::Backup backup(copy, source.database());
  if (const int result = backup.executeStep(-1); result != SQLITE_DONE) {
    throw std::runtime_error(fmt::format("The online backup did not finish: {}", sqlite3_errstr(result)));
  }
}

// Copies the live database into a staging file, proves it by its digest, records the outcome for the
// target's name and only then renames it to the target.
void take_proved_copy(db::Engine& engine, const fs::path& target) {
  PendingFile staging(staging_path_for(target));
  online_copy(engine, staging.path());
  // A new copy has no digest to be compared with yet: SQLite's own structural check proves it, and its
  // digest is remembered for the quick checks that come later.
  const auto verification = verify_file(staging.path(), std::nullopt);
  if (!verification.ok) {
    staging.discard();
    _record_verification(target, false, verification.message);
    backup_log()->error("New backup failed verification and was deleted: {}", verification.message);
    throw BackupVerificationFailed("Backup verification failed and the bad copy was deleted: " +
                                   verification.message);
  }
  const auto digest = sha256_of_file(staging.path());
  staging.place_as(target);
  _record_verification(target, true, verification.message);
  new_backup_digests().remember(target, digest);
}

// ---- Compaction -----------------------------------------------------------------------------------------

void require_room_for_vacuum(const fs::path& live, std::uint64_t database_bytes) {
  const auto free = _free_bytes(live);
  if (!free || *free >= database_bytes + BACKUP_FREE_SPACE_HEADROOM_BYTES) return;
  throw NotEnoughDiskForVacuum(fmt::format(
      "Compacting needs room for a second copy of the database: it is {} and only {} is free. Free some space first.",
      _mb(database_bytes), _mb(*free)));
}

void refuse_long_vacuum(double estimate, std::uint64_t size) {
  throw VacuumWouldStopTrading(
      fmt::format("Compacting this database is estimated to take about {} minutes, and nothing can be sold or saved "
                  "for the whole of it — every till will report that the database is locked. It reclaims only the "
                  "space left by deleted rows (4.9% when this was measured on a {} database). Run it outside "
                  "trading hours.",
                  std::llround(estimate / 60.0), _mb(size)),
      estimate, size);
}

}  // namespace

std::recursive_mutex& backup_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// ---- Operations -----------------------------------------------------------------------------------------

std::optional<fs::path> backup_now(db::Engine& engine) {
  const std::lock_guard lock(backup_lock());
  const auto live = existing_live_file(engine);
  if (!live) return std::nullopt;
  const auto folder = settings().backup_dir();
  checkpoint_wal(engine);
  const auto size = fs::file_size(*live);
  _prune_old_backups(folder, size);
  require_room_for_backup(folder, size);
  const auto target = choose_backup_name(folder);
  take_proved_copy(engine, target);
  _prune_old_backups(folder);
  return target;
}

void restore_backup(db::Engine& engine, const fs::path& backup) {
  const std::lock_guard lock(backup_lock());
  const auto verification = verify_backup(backup, /*full=*/true);
  if (!verification.ok) {
    throw BackupVerificationFailed("Refusing to restore — this backup failed verification: " + verification.message);
  }
  const auto live = _sqlite_db_path(engine);
  if (!live) throw std::runtime_error("Cannot restore: the configured database is not a local SQLite file");
  PendingFile incoming(with_suffix(*live, ".restoring"));
  copy_durably(backup, incoming.path());
  engine.close_all();
  // The replaced database's log must be gone before the copy takes its place, or it would be replayed into it.
  remove_companion(*live, "-wal");
  remove_companion(*live, "-shm");
  incoming.place_as(*live);
  // The restore has happened: a folder that cannot be flushed must not report it as failed.
  sync_folder(fs::absolute(*live).parent_path());
}

void remove_interrupted_backups() {
  const std::lock_guard lock(backup_lock());
  std::vector<fs::path> partials;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(settings().backup_dir(), error)) {
    if (is_staging_name(entry.path().filename().string())) partials.push_back(entry.path());
  }
  for (const auto& partial : partials) {
    const auto size = size_of(partial);
    if (!remove_when_unowned(partial)) continue;
    std::error_code ignored;
    fs::remove(with_suffix(partial, "-journal"), ignored);  // the copies of earlier versions journaled on disk
    backup_log()->info("Removed the partial copy of an interrupted backup: {} ({})", partial.filename().string(),
                       _mb(size.value_or(0)));
  }
}

Verification verify_backup(const fs::path& path, bool full) {
  try {
    return verify_file(path, full ? std::nullopt : new_backup_digests().of(path));
  } catch (const std::exception& error) {
    return {false, std::string("could not read backup: ") + error.what()};
  }
}

std::vector<fs::path> list_backups() { return newest_first(settings().backup_dir()); }

std::vector<BackupInfo> list_backups_with_info() {
  const auto folder = settings().backup_dir();
  const auto manifest = _load_manifest(folder);
  std::vector<BackupInfo> infos;
  for (const auto& backup : newest_first(folder)) infos.push_back(info_of(backup, manifest));
  return infos;
}

std::vector<BackupInfo> verify_all_backups() {
  const std::lock_guard lock(backup_lock());
  for (const auto& backup : list_backups()) {
    const auto verification = verify_backup(backup, /*full=*/true);
    _record_verification(backup, verification.ok, verification.message);
    if (verification.ok) continue;
    std::error_code ignored;
    fs::remove(backup, ignored);
    backup_log()->error("Existing backup failed re-verification and was deleted: {} ({})",
                        backup.filename().string(), verification.message);
  }
  return list_backups_with_info();
}

std::optional<double> days_since_last_verified_backup() {
  const auto newest = newest_successful_verification(_load_manifest(settings().backup_dir()));
  if (!newest) return std::nullopt;
  return chrono::duration<double, chrono::days::period>(computer_local_time(utc_now()) - *newest).count();
}

std::optional<std::string> backup_health_warning() {
  const auto age = days_since_last_verified_backup();
  if (!age) return "No verified backup exists yet. Take one now from Settings → Backup.";
  if (*age <= BACKUP_STALENESS_WARNING_DAYS) return std::nullopt;
  return fmt::format(
      "The most recent verified backup is {:.1f} days old — older than the {}-day warning threshold. Take a fresh "
      "backup from Settings → Backup.",
      *age, BACKUP_STALENESS_WARNING_DAYS);
}

fs::path export_backup(const fs::path& source, const fs::path& destination_folder) {
  const std::lock_guard lock(backup_lock());
  std::error_code error;
  if (!fs::exists(source, error)) throw BackupNotFound("backup not found: " + source.string());
  if (!fs::is_directory(destination_folder, error)) {
    throw ValueError("destination does not exist or is not a directory: " + destination_folder.string());
  }
  const auto target = destination_folder / source.filename();
  PendingFile staging(staging_path_for(target));
  copy_durably(source, staging.path());
  const auto verification = verify_file(staging.path(), std::nullopt);
  if (!verification.ok) {
    staging.discard();
    throw BackupVerificationFailed("Exported copy failed verification and was deleted: " + verification.message);
  }
  staging.place_as(target);
  return target;
}

std::optional<std::uint64_t> database_file_size_bytes(const db::Engine& engine) {
  const auto live = existing_live_file(engine);
  return live ? size_of(*live) : std::nullopt;
}

std::optional<std::uint64_t> backup_budget_bytes(const fs::path& backups_folder) {
  const auto total = _volume_total_bytes(backups_folder);
  if (!total) return std::nullopt;
  return static_cast<std::uint64_t>(static_cast<double>(*total) * BACKUP_BUDGET_SHARE_OF_VOLUME);
}

double estimate_vacuum_seconds(std::uint64_t size_bytes) {
  return static_cast<double>(size_bytes) / kBytesPerMiB / VACUUM_THROUGHPUT_MB_PER_SECOND;
}

void vacuum_database(db::Engine& engine, bool accept_downtime) {
  const auto live = existing_live_file(engine);
  if (!live) return;
  const auto size = fs::file_size(*live);
  const auto estimate = estimate_vacuum_seconds(size);
  require_room_for_vacuum(*live, size);
  if (estimate > VACUUM_CONFIRM_THRESHOLD_SECONDS && !accept_downtime) refuse_long_vacuum(estimate, size);
  backup_log()->info("VACUUM starting on {} ({}, estimated {:.1f}s of exclusive lock)", live->filename().string(),
                     _mb(size), estimate);
  checkpoint_wal(engine);
  const auto started = chrono::steady_clock::now();
  {
    const auto turn = engine.write_lock().acquire();
    engine.lease().database().exec("VACUUM");
  }
  // In WAL mode the compacted pages sit in the log until a checkpoint shrinks the main file.
  checkpoint_wal(engine);
  const chrono::duration<double> took = chrono::steady_clock::now() - started;
  backup_log()->info("VACUUM finished in {:.1f}s, file now {}", took.count(), _mb(size_of(*live).value_or(0)));
}

void run_analyze(db::Engine& engine) {
  if (!_sqlite_db_path(engine)) return;
  const auto turn = engine.write_lock().acquire();
  engine.lease().database().exec("ANALYZE");
}

// ---- The pieces ---------------------------------------------------------------------------------------------

std::optional<fs::path> _sqlite_db_path(const db::Engine& engine) { return db::sqlite_file_of(engine.url()); }

std::vector<fs::path> _iter_backups(const fs::path& folder) {
  std::vector<fs::path> backups;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && is_backup_name(entry.path().filename().string())) {
      backups.push_back(entry.path());
    }
  }
  std::sort(backups.begin(), backups.end());
  return backups;
}

void _prune_old_backups(const fs::path& folder, std::uint64_t incoming_bytes) {
  const std::lock_guard lock(backup_lock());
  std::vector<Candidate> candidates;
  for (auto& backup : newest_first(folder)) {
    const auto size = size_of(backup);
    candidates.push_back({std::move(backup), size});
  }
  const auto plan = plan_pruning(candidates, backup_budget_bytes(folder), incoming_bytes);
  for (const auto& pruned : plan.dropped) delete_pruned(pruned, plan);
}

std::optional<std::uint64_t> _free_bytes(const fs::path& path) { return volume_space(path).free_bytes; }

std::optional<std::uint64_t> _volume_total_bytes(const fs::path& path) { return volume_space(path).total_bytes; }

std::string _mb(std::uint64_t bytes) {
  const auto plain = fmt::format("{:.1f}", static_cast<double>(bytes) / kBytesPerMiB);
  const auto point = plain.find('.');
  std::string grouped;
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) grouped += ',';
    grouped += plain[i];
  }
  return grouped + plain.substr(point) + " MB";
}

nlohmann::json _load_manifest(const fs::path& folder) {
  auto manifest = read_json_object_file(manifest_file(folder), "the backups' verification records start afresh.");
  return manifest ? std::move(*manifest) : nlohmann::json::object();
}

void _save_manifest(const fs::path& folder, const nlohmann::json& manifest) {
  const std::lock_guard lock(backup_lock());
  write_file_atomically(manifest_file(folder),
                        manifest.dump(2, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace));
}

void _record_verification(const fs::path& backup, bool ok, const std::string& message) {
  const std::lock_guard lock(backup_lock());
  const auto folder = backup.parent_path();
  auto manifest = _load_manifest(folder);
  manifest[backup.filename().string()] = {
      {"verified_at", local_iso_seconds(utc_now())}, {"ok", ok}, {"message", message}};
  _save_manifest(folder, manifest);
}

void _forget_verification(const fs::path& backup) {
  const std::lock_guard lock(backup_lock());
  const auto folder = backup.parent_path();
  auto manifest = _load_manifest(folder);
  if (manifest.erase(backup.filename().string()) > 0) _save_manifest(folder, manifest);
}

void set_volume_space_probe(VolumeSpaceProbe probe) {
  auto& installed = installed_probe();
  const std::lock_guard lock(installed.mutex);
  installed.probe = std::move(probe);
}

}  // namespace tavrio::backup

namespace tavrio {

void LocalMigrationSafety::remove_interrupted_backups() { backup::remove_interrupted_backups(); }

std::optional<std::filesystem::path> LocalMigrationSafety::backup_now() { return backup::backup_now(engine_); }

void LocalMigrationSafety::restore_backup(const std::filesystem::path& backup) {
  backup::restore_backup(engine_, backup);
}

void LocalMigrationSafety::mark_migration_failed(const std::string& cause, const std::string& backup_path) {
  updater::mark_migration_failed(cause, backup_path);
}

void LocalMigrationSafety::clear_migration_failure() { updater::clear_migration_failure(); }

}  // namespace tavrio

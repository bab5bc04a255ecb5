#pragma once
// The self-updater's state. It describes this installation rather than the business, so it lives outside the
// database: the owner's choices and the markers that must outlive a restart in "updater_state.json" of the
// data folder, and what may be lost at a restart (the latest check, the download's progress, the cancel
// request, the shutdown callback) in memory. No function here opens a database session.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavrio::updater {

inline constexpr const char* STATE_FILE_NAME = "updater_state.json";
// What the page frame shows while a failed start-up migration is recorded. It never mentions schemas or
// migrations.
inline constexpr const char* MIGRATION_WARNING_TEXT =
    "Tavrio could not finish an update. Your data is safe. Please contact support.";

// One offered update, as the latest update check found it.
struct UpdateInfo {
  std::string version;       // newer than the installed version, exactly as the manifest wrote it
  std::string download_url;  // may be empty
  std::string sha256;        // may be empty
  std::string changelog;     // may be empty
  std::optional<std::string> min_upgradable_from;
  bool can_upgrade_directly = true;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

// The last start-up migration that failed and was undone from a backup.
struct MigrationFailure {
  std::string reason;
  std::string restored_backup;  // the path of the backup that was put back
  std::string at;               // UTC, ISO 8601 without zone

  friend bool operator==(const MigrationFailure&, const MigrationFailure&) = default;
};

// The release notes of the version the installer was started for, to be shown once.
struct PendingWhatsNew {
  std::string version;
  std::string changelog;

  friend bool operator==(const PendingWhatsNew&, const PendingWhatsNew&) = default;
};

// The download's progress: "idle", "downloading", "ready" (complete and verified) or "error".
struct DownloadProgress {
  std::string status = "idle";
  std::int64_t downloaded = 0;
  std::optional<std::int64_t> total;
  std::optional<std::string> error;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// ---- In memory --------------------------------------------------------------------------------------------

void store_latest_check(std::optional<UpdateInfo> info);
[[nodiscard]] std::optional<UpdateInfo> get_latest_check();

// Replaces the whole progress record; a reader always gets a copy of one whole record.
void set_download_progress(std::string status, std::int64_t downloaded = 0, std::optional<std::int64_t> total = {},
                           std::optional<std::string> error = {});
[[nodiscard]] DownloadProgress get_download_progress();

void request_cancel_download();
void clear_cancel_download();
[[nodiscard]] bool is_cancel_requested();

// The one way to end the application cleanly before an installer or after a restore: the desktop shell
// registers a callback before its window opens (a later call replaces it, an empty function removes it);
// server mode registers none.
void set_shutdown_callback(std::function<void()> callback);
// Calls the registered callback; without one, only logs a warning and leaves the process running.
void request_app_shutdown();

// ---- In "updater_state.json" ------------------------------------------------------------------------------
// A missing, unreadable or malformed file reads as an empty object. The file is parsed again only when it has
// changed (CachedFile), so every reading follows the file as it is now. Every change rewrites the whole file
// atomically under one process-wide lock; a failure to write reaches the caller.

void skip_version(const std::string& version);
// No update offer shows for the given hours from now.
void remind_later(double hours = 24.0);
// Whether the offer of an update is shown: not for the skipped version, not before a pending reminder.
[[nodiscard]] bool should_notify(const std::optional<UpdateInfo>& info);

[[nodiscard]] bool check_at_startup_only();
void set_check_at_startup_only(bool on);

// Records the newest failed start-up migration, replacing any earlier record.
void mark_migration_failed(const std::string& reason, const std::string& restored_backup);
[[nodiscard]] std::optional<MigrationFailure> get_migration_failure();
// Writes the file even when nothing was recorded, so that it exists after the first start.
void clear_migration_failure();

void mark_pending_whats_new(const std::string& version, const std::string& changelog);
// Peeks without consuming.
[[nodiscard]] std::optional<PendingWhatsNew> get_pending_whats_new();
// Consumes: the marker is returned once.
[[nodiscard]] std::optional<PendingWhatsNew> pop_pending_whats_new();

// ---- The page frame's banners -----------------------------------------------------------------------------

struct PageBanners {
  std::optional<UpdateInfo> update_offer;        // the latest check, while it is to be offered
  std::optional<std::string> migration_warning;  // MIGRATION_WARNING_TEXT while a failure is recorded
};
// What a signed-in page shows from the updater's state. Never fails: state that cannot be read shows nothing.
[[nodiscard]] PageBanners banners();

}  // namespace tavrio::updater

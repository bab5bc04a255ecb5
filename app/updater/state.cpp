#include "app/updater/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/cached_file.hpp"
#include "app/base/clock.hpp"
#include "app/base/files.hpp"
#include "app/base/json_values.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"

namespace tavrio::updater {

namespace {

using State = nlohmann::ordered_json;

constexpr const char* kSkippedVersion = "skipped_version";
constexpr const char* kRemindAfter = "remind_after";
constexpr const char* kCheckAtStartupOnly = "check_at_startup_only";
constexpr const char* kMigrationFailure = "migration_failure";
constexpr const char* kPendingWhatsNew = "pending_whats_new";

const std::shared_ptr<log::Logger>& updater_log() {
  static const auto logger = log::get("tavrio.updater");
  return logger;
}

// ---- The file -------------------------------------------------------------------------------------------

// Characters outside ASCII as "\uXXXX" escapes (a surrogate pair above U+FFFF). The text is JSON that
// nlohmann has already checked to be UTF-8, and outside its strings it is ASCII anyway.
void append_escaped(std::string& out, char32_t code_point) {
  if (code_point > 0xFFFF) {
    const auto offset = code_point - 0x10000;
    append_escaped(out, static_cast<char32_t>(0xD800 + (offset >> 10)));
    append_escaped(out, static_cast<char32_t>(0xDC00 + (offset & 0x3FF)));
    return;
  }
  out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code_point));
}

std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

std::string ascii_only(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      out += utf8[at++];
      continue;
    }
    const auto length = std::min(utf8_length(lead), utf8.size() - at);
    auto code_point = static_cast<char32_t>(lead & (0x7F >> length));
    for (std::size_t i = 1; i < length; ++i) {
      code_point = static_cast<char32_t>((code_point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3Fu));
    }
    append_escaped(out, code_point);
    at += length;
  }
  return out;
}

// The text with any byte that is not UTF-8 replaced: an error message or a path from the system may hold one,
// and recording a failure must not fail because of it.
std::string valid_utf8(const std::string& text) {
  const auto quoted = State(text).dump(-1, ' ', /*ensure_ascii=*/false, State::error_handler_t::replace);
  return State::parse(quoted).get<std::string>();
}

// Every page reads the state, so each serving thread keeps the file's path for the data folder it last saw.
const std::filesystem::path& state_file() {
  thread_local std::filesystem::path folder;
  thread_local std::filesystem::path file;
  if (auto now = settings().data_dir(); file.empty() || now != folder) {
    file = now / STATE_FILE_NAME;
    folder = std::move(now);
  }
  return file;
}

// The object a file holds; anything that is not one (no file, unreadable, not JSON, not an object) reads as
// empty.
State parse_state(const std::filesystem::path& file) {
  try {
    const auto text = read_text_file(file);
    if (!text) return State::object();
    auto state = State::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (state.is_object()) return state;
  } catch (const std::exception& error) {
    updater_log()->debug("Could not read {}: {}", STATE_FILE_NAME, error.what());
  }
  return State::object();
}

// How long a change another program makes to the file may take to show: every page shows the banners, and the
// file changes a few times a year.
constexpr std::chrono::seconds kRecheckEvery{1};

CachedFile<State>& state_cache() {
  static CachedFile<State> cache(parse_state, std::chrono::system_clock::now, kRecheckEvery);
  return cache;
}

// The stored object, parsed again only when the file has changed.
std::shared_ptr<const State> stored_state() { return state_cache().get(state_file()); }

// Our own change shows at once.
void write_state(const State& state) {
  write_file_atomically(state_file(), ascii_only(to_spaced_json(state)));
  state_cache().forget();
}

std::mutex& state_lock() {
  static std::mutex lock;
  return lock;
}

// Reads, changes and writes the file back under the lock; `change` answers whether there is anything to write.
template <class Change>
void change_state(Change change) {
  const std::lock_guard lock(state_lock());
  auto state = *stored_state();
  if (change(state)) write_state(state);
}

void set_member(const char* key, State value) {
  change_state([&](State& state) {
    state[key] = std::move(value);
    return true;
  });
}

std::string text_or_empty(const State& object, const char* key) { return text_member(object, key).value_or(""); }

std::optional<MigrationFailure> migration_failure_of(const State& state) {
  const auto found = state.find(kMigrationFailure);
  if (found == state.end() || !found->is_object()) return std::nullopt;
  return MigrationFailure{text_or_empty(*found, "reason"), text_or_empty(*found, "restored_backup"),
                          text_or_empty(*found, "at")};
}

std::optional<PendingWhatsNew> pending_whats_new_of(const State& state) {
  const auto found = state.find(kPendingWhatsNew);
  if (found == state.end() || !found->is_object()) return std::nullopt;
  return PendingWhatsNew{text_or_empty(*found, "version"), text_or_empty(*found, "changelog")};
}

// A reminder that has not passed yet; one that does not parse is ignored.
bool reminder_pending(const State& state) {
  const auto text = text_member(state, kRemindAfter);
  if (!text || text->empty()) return false;
  const auto until = parse_iso(*text);
  return until && utc_now() < *until;
}

bool offer_shown(const State& state, const std::optional<UpdateInfo>& info) {
  if (!info) return false;
  if (text_member(state, kSkippedVersion) == info->version) return false;
  return !reminder_pending(state);
}

// ---- In memory ------------------------------------------------------------------------------------------

struct MemoryState {
  std::mutex mutex;
  std::optional<UpdateInfo> latest_check;
  DownloadProgress progress;
  std::function<void()> shutdown_callback;
  std::atomic<bool> cancel_requested{false};
};

MemoryState& memory() {
  static MemoryState state;
  return state;
}

}  // namespace

void store_latest_check(std::optional<UpdateInfo> info) {
  auto& m = memory();
  const std::lock_guard lock(m.mutex);
  m.latest_check = std::move(info);
}

std::optional<UpdateInfo> get_latest_check() {
  auto& m = memory();
  const std::lock_guard lock(m.mutex);
  return m.latest_check;
}

void set_download_progress(std::string status, std::int64_t downloaded, std::optional<std::int64_t> total,
                           std::optional<std::string> error) {
  DownloadProgress progress{std::move(status), downloaded, total, std::move(error)};
  auto& m = memory();
  const std::lock_guard lock(m.mutex);
  m.progress = std::move(progress);
}

DownloadProgress get_download_progress() {
  auto& m = memory();
  const std::lock_guard lock(m.mutex);
  return m.progress;
}

void request_cancel_download() { memory().cancel_requested = true; }
void clear_cancel_download() { memory().cancel_requested = false; }
bool is_cancel_requested() { return memory().cancel_requested; }

void set_shutdown_callback(std::function<void()> callback) {
  auto& m = memory();
  const std::lock_guard lock(m.mutex);
  m.shutdown_callback = std::move(callback);
}

void request_app_shutdown() {
  std::function<void()> callback;
  {
    auto& m = memory();
    const std::lock_guard lock(m.mutex);
    callback = m.shutdown_callback;
  }
  if (!callback) {
    updater_log()->warn("No shutdown callback registered — cannot cleanly exit before installing");
    return;
  }
  callback();
}

void skip_version(const std::string& version) { set_member(kSkippedVersion, version); }

void remind_later(double hours) {
  const auto delay = std::chrono::microseconds(std::llround(hours * 3600.0 * 1e6));
  set_member(kRemindAfter, format_iso(utc_now() + delay));
}

bool should_notify(const std::optional<UpdateInfo>& info) { return info && offer_shown(*stored_state(), info); }

bool check_at_startup_only() {
  const auto state = stored_state();
  const auto found = state->find(kCheckAtStartupOnly);
  return found != state->end() && counts_as_true(nlohmann::json(*found));
}

void set_check_at_startup_only(bool on) { set_member(kCheckAtStartupOnly, on); }

void mark_migration_failed(const std::string& reason, const std::string& restored_backup) {
  State failure = State::object();
  failure["reason"] = valid_utf8(reason);
  failure["restored_backup"] = valid_utf8(restored_backup);
  failure["at"] = format_iso(utc_now());
  set_member(kMigrationFailure, std::move(failure));
}

std::optional<MigrationFailure> get_migration_failure() { return migration_failure_of(*stored_state()); }

void clear_migration_failure() {
  change_state([](State& state) {
    state.erase(kMigrationFailure);
    return true;
  });
}

void mark_pending_whats_new(const std::string& version, const std::string& changelog) {
  State pending = State::object();
  pending["version"] = version;
  pending["changelog"] = changelog;
  set_member(kPendingWhatsNew, std::move(pending));
}

std::optional<PendingWhatsNew> get_pending_whats_new() { return pending_whats_new_of(*stored_state()); }

std::optional<PendingWhatsNew> pop_pending_whats_new() {
  std::optional<PendingWhatsNew> popped;
  change_state([&popped](State& state) {
    if (!state.contains(kPendingWhatsNew)) return false;
    popped = pending_whats_new_of(state);
    state.erase(kPendingWhatsNew);
    return true;
  });
  return popped;
}

PageBanners banners() {
  const auto state = stored_state();
  PageBanners shown;
  if (auto latest = get_latest_check(); offer_shown(*state, latest)) shown.update_offer = std::move(latest);
  if (migration_failure_of(*state)) shown.migration_warning = MIGRATION_WARNING_TEXT;
  return shown;
}

}  // namespace tavrio::updater

/*
 * Holds one role poster for the whole process behind a mutex and hands each posting to it.
 */
#include "app/core/ports/ledger_port.hpp"

#include <mutex>
#include <utility>

namespace tavrio::ledger_port {

namespace {

struct InstalledPoster {
  std::mutex mutex;
  RolePoster poster;
};

InstalledPoster& installed() {
  static InstalledPoster slot;
  return slot;
}

RolePoster current_poster() {
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  return slot.poster;
}

}  // namespace

void install_role_poster(RolePoster poster) {
  auto& slot = installed();
  const std::lock_guard lock(slot.mutex);
  slot.poster = std::move(poster);
}

std::optional<std::int64_t> post_by_role(db::Session& db, const RolePosting& posting) {
  // Calls a copy taken under the lock, so the mutex is free while the poster runs and a
  // replacement cannot disturb this call.
  const auto poster = current_poster();
  if (!poster) return std::nullopt;
  return poster(db, posting);
}

}  // namespace tavrio::ledger_port

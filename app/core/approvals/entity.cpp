/*
 * Stores one handler per document kind in a process-wide map and looks kinds up by name. A lookup
 * answers with a copy, so a caller can keep it and run its hooks after the lock is released, even
 * if the kind is registered again.
 */
#include "app/core/approvals/entity.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "app/base/text.hpp"

namespace tavrio::approvals {

namespace {

using Registry = std::map<std::string, EntityHandler, std::less<>>;

// Filled while the application is assembled, then only read; a copy is handed out under the lock.
Registry& registry() {
  static Registry handlers;
  return handlers;
}

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void register_entity(EntityHandler handler) {
  const std::lock_guard lock(registry_mutex());
  // The key is copied first because the next line moves the handler away, its entity_type with it.
  auto key = handler.entity_type;
  registry().insert_or_assign(std::move(key), std::move(handler));
}

std::map<std::string, EntityHandler, std::less<>> entity_types() {
  const std::lock_guard lock(registry_mutex());
  return registry();
}

std::optional<EntityHandler> entity_handler(std::string_view entity_type) {
  const std::lock_guard lock(registry_mutex());
  const auto found = registry().find(entity_type);
  if (found == registry().end()) return std::nullopt;
  return found->second;
}

std::string entity_label(std::string_view entity_type) {
  if (const auto handler = entity_handler(entity_type)) return handler->label;
  auto label = ascii_lower(entity_type);
  for (auto& c : label) {
    if (c == '_') c = ' ';
  }
  // front() on an empty string is undefined, so an empty type gives an empty label.
  if (!label.empty()) label.front() = ascii_upper(label.front());
  return label;
}

}  // namespace tavrio::approvals

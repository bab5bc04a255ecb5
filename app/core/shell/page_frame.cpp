/*
 * Builds the frame that users of the same business, role and branch share, and keeps it for later
 * requests. user_frame forms a FrameKey from the database generation, the frame version and the
 * user, and build_user_frame runs when the cache holds nothing under that key. The overload
 * without a version reads it first and hands over to the other.
 */
#include "app/core/shell/page_frame.hpp"

#include "app/core/access/permissions.hpp"
#include "app/core/modules/service.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

template <class Keys>
json key_list(const Keys& keys) {
  auto list = json::array();
  for (const auto& key : keys) list.push_back(key);
  return list;
}

// A user without a role and a role id without a row both give an empty name.
std::string role_name(db::Session& db, const std::optional<std::int64_t>& role_id) {
  if (!role_id) return {};
  return db.scalar_text("SELECT role_name FROM roles WHERE id = ?", *role_id).value_or("");
}

// Whatever build_user_frame draws from the user must be covered by this key, since equal keys get
// the same frame. The user's id is not in it, so nothing personal may go into the frame.
struct FrameKey {
  std::uint64_t data_generation = 0;  // a restore replaces the data under every kept frame
  std::int64_t business_id = 0;
  std::int64_t frame_version = 0;     // bumped with every change the frame is drawn from (see the migration)
  std::optional<std::int64_t> role_id;
  std::optional<std::int64_t> branch_id;  // the user's own, which decides the accessible branches
  auto operator<=>(const FrameKey&) const = default;
};

// Items may share a watch key, which the set then holds once; items without one add nothing.
std::set<std::string, std::less<>> watch_keys_of(const modules::Rail& rail) {
  std::set<std::string, std::less<>> keys;
  for (const auto& group : rail) {
    for (const auto& section : group.sections) {
      for (const auto& item : section.items) {
        if (item.watch_key) keys.insert(*item.watch_key);
      }
    }
  }
  return keys;
}

// Frames kept at most; beyond that every kept frame goes and the next pages build their own again.
constexpr std::size_t kMaxKeptFrames = 512;

KeptValues<FrameKey, UserFrame>& frame_cache() {
  static KeptValues<FrameKey, UserFrame> cache(kMaxKeptFrames);
  return cache;
}

UserFrame build_user_frame(db::Session& db, const User& user) {
  UserFrame frame;
  frame.branches = accessible_branches(db, user);
  frame.enabled = modules::enabled_keys(db, user.business_id);
  frame.granted = granted_permissions(db, user.role_id);
  // The visible modules and the rail are worked out from `enabled` and `granted`, so those two
  // must be filled first.
  frame.visible = modules::visible_modules(frame.enabled, frame.granted);
  frame.rail = modules::build_rail(frame.enabled, frame.granted);
  frame.watch_keys = watch_keys_of(frame.rail);
  frame.page_keys = std::make_shared<const json>(json{
      {"nav_group_icons", group_icons()},
      {"visible_module_keys", key_list(frame.visible)},
      {"user_permissions", key_list(frame.granted)},
      {"enabled_module_keys", key_list(frame.enabled)},
      {"current_user_role", role_name(db, user.role_id)},
  });
  return frame;
}

}  // namespace

json group_icons() {
  auto icons = json::object();
  for (const auto& [group, icon] : modules::NAV_GROUP_ICONS) icons[group] = icon;
  return icons;
}

std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user, std::int64_t frame_version) {
  const FrameKey key{db.engine().generation(), user.business_id, frame_version, user.role_id, user.branch_id};
  return frame_cache().find_or_make(key, [&] { return build_user_frame(db, user); });
}

std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user) {
  const auto version = db.scalar_int64("SELECT frame_version FROM businesses WHERE id = ?", user.business_id);
  // A business without a row is looked up under version 0.
  return user_frame(db, user, version.value_or(0));
}

}  // namespace tavrio

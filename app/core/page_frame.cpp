#include "app/core/page_frame.hpp"

#include "app/core/modules/service.hpp"
#include "app/core/permissions.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

// Rails kept per frame at most; beyond that the frame's kept rails go and are drawn again.
constexpr std::size_t kMaxDrawnRails = 256;

template <class Keys>
json key_list(const Keys& keys) {
  auto list = json::array();
  for (const auto& key : keys) list.push_back(key);
  return list;
}

std::string role_name(db::Session& db, const std::optional<std::int64_t>& role_id) {
  if (!role_id) return {};
  return db.scalar_text("SELECT role_name FROM roles WHERE id = ?", *role_id).value_or("");
}

struct FrameKey {
  std::uint64_t data_generation = 0;  // a restore replaces the data under every kept frame
  std::int64_t business_id = 0;
  std::int64_t frame_version = 0;     // bumped with every change the frame is drawn from (see the migration)
  std::optional<std::int64_t> role_id;
  std::optional<std::int64_t> branch_id;  // the user's own, which decides the accessible branches
  auto operator<=>(const FrameKey&) const = default;
};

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

class FrameCache {
 public:
  std::shared_ptr<const UserFrame> find_or_build(const FrameKey& key, const std::function<UserFrame()>& build) {
    {
      const std::lock_guard lock(mutex_);
      if (const auto it = frames_.find(key); it != frames_.end()) return it->second;
    }
    // Built outside the lock: two requests may build the same frame at once, and both are right.
    auto frame = std::make_shared<const UserFrame>(build());
    const std::lock_guard lock(mutex_);
    if (frames_.size() >= kMaxKeptFrames) frames_.clear();
    frames_.insert_or_assign(key, frame);
    return frame;
  }

 private:
  std::mutex mutex_;
  std::map<FrameKey, std::shared_ptr<const UserFrame>> frames_;
};

FrameCache& frame_cache() {
  static FrameCache cache;
  return cache;
}

UserFrame build_user_frame(db::Session& db, const User& user) {
  UserFrame frame;
  frame.branches = accessible_branches(db, user);
  frame.enabled = modules::enabled_keys(db, user.business_id);
  frame.granted = granted_permissions(db, user.role_id);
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

std::shared_ptr<const json> DrawnRails::find_or_draw(const std::optional<RailPosition>& current,
                                                     const WatchCounts& counts, const std::function<json()>& draw) {
  const Key key{current, counts};
  {
    const std::lock_guard lock(mutex_);
    if (const auto it = drawn_.find(key); it != drawn_.end()) return it->second;
  }
  auto rail = std::make_shared<const json>(draw());
  const std::lock_guard lock(mutex_);
  if (drawn_.size() >= kMaxDrawnRails) drawn_.clear();
  drawn_.insert_or_assign(key, rail);
  return rail;
}

std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user, std::int64_t frame_version) {
  const FrameKey key{db.engine().generation(), user.business_id, frame_version, user.role_id, user.branch_id};
  return frame_cache().find_or_build(key, [&] { return build_user_frame(db, user); });
}

std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user) {
  const auto version = db.scalar_int64("SELECT frame_version FROM businesses WHERE id = ?", user.business_id);
  return user_frame(db, user, version.value_or(0));
}

}  // namespace tavrio

#pragma once
// The part of the page frame that every page of one kind of user shows alike: the modules and codes the role
// holds, the rail it sees, the branches and the role's name. It is read from the database once per version of
// the business's frame data and kept between requests; the frame version is bumped by the database itself in the
// transaction of every change it is drawn from (see the migration that adds it), and a restore starts a new
// generation of the data, so a kept frame is never shown after its data changed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/branch_context.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/navigation.hpp"
#include "app/core/navigation_counts.hpp"
#include "app/core/tables.hpp"

namespace tavrio {

namespace db {
class Session;
}

// A user's rail as drawn for each current item and set of badge counts met so far: a user's pages meet few, and
// a drawn rail is the largest part of a page's context.
class DrawnRails {
 public:
  std::shared_ptr<const nlohmann::json> find_or_draw(const std::optional<RailPosition>& current,
                                                     const WatchCounts& counts,
                                                     const std::function<nlohmann::json()>& draw);

 private:
  using Key = std::pair<std::optional<RailPosition>, WatchCounts>;
  std::mutex mutex_;
  std::map<Key, std::shared_ptr<const nlohmann::json>> drawn_;
};

struct UserFrame {
  std::set<std::string> granted;
  modules::KeySet enabled;
  modules::KeySet visible;
  modules::Rail rail;
  std::set<std::string, std::less<>> watch_keys;  // of the rail's items
  std::vector<Branch> branches;
  // The page keys drawn from nothing but the above: `nav_group_icons`, `visible_module_keys`,
  // `user_permissions`, `enabled_module_keys`, `current_user_role`.
  std::shared_ptr<const nlohmann::json> page_keys;
  std::shared_ptr<DrawnRails> drawn = std::make_shared<DrawnRails>();
};

// The user's frame at the business's frame version (read with the business's row by the caller).
[[nodiscard]] std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user,
                                                          std::int64_t frame_version);
// The same, reading the version itself.
[[nodiscard]] std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user);

// `NAV_GROUP_ICONS` as the page templates read it.
[[nodiscard]] nlohmann::json group_icons();

}  // namespace tavrio

#pragma once
// The part of the page frame that every page of one kind of user shows alike: the modules and codes the role
// holds, the rail it sees, the branches and the role's name. It is read from the database once per version of
// the business's frame data and kept between requests; the frame version is bumped by the database itself in the
// transaction of every change it is drawn from (see the migration that adds it), and a restore starts a new
// generation of the data, so a kept frame is never shown after its data changed.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/kept_values.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/navigation_counts.hpp"

namespace tavrio {

namespace db {
class Session;
}

// Kept per frame at most, each: the drawn rails and the pages' navigation.
inline constexpr std::size_t MAX_KEPT_PER_FRAME = 256;

// Where one page of a user's frame sits: its navigation keys (the Settings and System links, the workspace
// list, the back link, the area), and the rail item it belongs to.
struct PageNavigation {
  std::optional<RailPosition> current_item;
  nlohmann::json keys;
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
  // The rail as drawn for each current item and set of badge counts met so far (a user's pages meet few, and a
  // drawn rail is the largest part of a page's context), and each page's navigation by its path.
  using DrawnRailKey = std::pair<std::optional<RailPosition>, WatchCounts>;
  std::shared_ptr<KeptValues<DrawnRailKey, nlohmann::json>> drawn_rails =
      std::make_shared<KeptValues<DrawnRailKey, nlohmann::json>>(MAX_KEPT_PER_FRAME);
  std::shared_ptr<KeptValues<std::string, PageNavigation>> navigations =
      std::make_shared<KeptValues<std::string, PageNavigation>>(MAX_KEPT_PER_FRAME);
};

// The user's frame at the business's frame version (read with the business's row by the caller).
[[nodiscard]] std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user,
                                                          std::int64_t frame_version);
// The same, reading the version itself.
[[nodiscard]] std::shared_ptr<const UserFrame> user_frame(db::Session& db, const User& user);

// `NAV_GROUP_ICONS` as the page templates read it.
[[nodiscard]] nlohmann::json group_icons();

}  // namespace tavrio

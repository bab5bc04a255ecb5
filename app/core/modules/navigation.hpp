#pragma once
// The navigation rail: six groups of task and record destinations, and the rail one user may see — a
// destination is kept only when all its modules are enabled and the user holds all its permission codes.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/tables.hpp"
#include "app/core/modules/registry.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::modules {

struct NavDestination {
  std::string label;
  std::string url;
  std::vector<std::string> modules;      // the destination's own module first, then the others it needs
  std::vector<std::string> permissions;  // all required; may be empty
  std::string icon = "ph-squares-four";
  std::optional<std::string> watch_key;  // the badge count shown beside it
  bool danger = false;
};

struct NavSection {
  std::string label;  // "Do", "Find" or "Needs attention"
  std::vector<NavDestination> destinations;
};

struct NavGroup {
  std::string heading;
  std::string description;
  std::vector<NavSection> sections;
};

// Rail group name → its group, in rail order.
using NavStructure = std::vector<std::pair<std::string, NavGroup>>;
extern const NavStructure NAV_STRUCTURE;

// Navigation group → its icon class.
extern const std::map<std::string, std::string, std::less<>> NAV_GROUP_ICONS;

// One user's rail: the kept destinations, grouped as in NAV_STRUCTURE, empty sections and groups left out.
struct NavItem {
  std::string key;  // the destination's own module
  std::string name;
  std::string url;
  std::string icon;
  std::vector<std::string> modules;
  std::vector<std::string> permissions;
  std::optional<std::string> watch_key;
  bool danger = false;
};

struct NavItemSection {
  std::string name;
  std::vector<NavItem> items;
};

struct NavEntry {
  std::string group;  // the rail group's name
  std::string heading;
  std::string description;
  std::vector<NavItemSection> sections;
  std::string url;  // the first item's
  std::size_t destination_count = 0;
};

using Rail = std::vector<NavEntry>;

// The rail for a set of enabled modules and a role's effective permission codes.
[[nodiscard]] Rail build_rail(const KeySet& enabled, const std::set<std::string>& granted);

// The rail of a user: the user's role's codes, over the enabled modules handed in or, without them, the
// enabled modules of the user's business.
[[nodiscard]] Rail build_nav(db::Session& db, const User& user);
[[nodiscard]] Rail build_nav(db::Session& db, const User& user, const KeySet& enabled);

// The rail as the page templates read it: group name → {heading, description, sections [{name, items}],
// url, destination_count}, in rail order; an item's `watch_key` is null when it has none.
[[nodiscard]] nlohmann::ordered_json rail_to_json(const Rail& rail);

}  // namespace tavrio::modules

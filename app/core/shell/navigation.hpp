#pragma once
// Where a page belongs in the frame: its area (Settings, System or a rail group), the workspace list shown
// beside it, the current link and rail item, and the back link. Pure: it works on the user's rail and codes.

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/modules/navigation.hpp"
#include "app/core/modules/registry.hpp"

namespace tavrio {

// A fixed page of the Settings or System area.
struct AreaPage {
  std::string_view name;
  std::string_view url;
  std::string_view icon;
};

// The System pages, in order, and the code that shows each (pages not listed need "core.manage_settings").
extern const std::array<AreaPage, 9> SYSTEM_PAGES;
extern const std::map<std::string_view, std::string_view> SYSTEM_PAGE_PERMISSIONS;
// The Settings pages, in order: shown to settings managers only, "Integrations" only while its module is
// visible.
extern const std::array<AreaPage, 9> SETTINGS_PAGES;

// Module key → its home page (any other module's home is "/" followed by its key), and the code a home
// needs (a module not listed needs none).
extern const std::map<std::string_view, std::string_view, std::less<>> MODULE_HOMES;
extern const std::map<std::string_view, std::string_view, std::less<>> MODULE_HOME_PERMISSIONS;

inline constexpr std::string_view SETTINGS_PERMISSION = "core.manage_settings";

// A link of the Settings or System area, or a module of the workspace list (`key` empty for a page).
struct PageLink {
  std::string key;
  std::string name;
  std::string url;
  std::string icon;
  bool current = false;

  friend bool operator==(const PageLink&, const PageLink&) = default;
};

struct BackLink {
  std::string url;
  std::string label;

  friend bool operator==(const BackLink&, const BackLink&) = default;
};

// Where an item sits in a user's rail.
struct RailPosition {
  std::size_t group = 0;
  std::size_t section = 0;
  std::size_t item = 0;
  friend auto operator<=>(const RailPosition&, const RailPosition&) = default;
};

struct NavigationContext {
  // The rail as a list of groups in rail order: `name`, `heading`, `description`, `icon`, `url`,
  // `destination_count`, `open` (it holds the current item) and `sections` [{`name`, `items`}], an item with
  // `key`, `name`, `url`, `icon`, `watch_key`, `danger` and `current`.
  nlohmann::json rail_groups = nlohmann::json::array();
  std::vector<PageLink> settings_links;
  std::vector<PageLink> system_links;
  std::string administration_area;  // "Settings", "System" or empty
  std::string workspace_group;
  std::vector<PageLink> workspace_modules;
  std::string workspace_navigation_label;
  bool is_settings_area = false;
  bool is_system_area = false;
  bool is_overview = false;  // the dashboard and "/"
  std::optional<BackLink> page_back;
  std::optional<RailPosition> current_item;  // the rail item the page belongs to

  [[nodiscard]] nlohmann::json to_json() const;
  // The same without `rail_groups`.
  [[nodiscard]] nlohmann::json links_to_json() const;
};

// Whether a destination URL covers a path: the path itself, or a path below it ("/core" covers only itself).
[[nodiscard]] bool url_matches(std::string_view url, std::string_view path);

// The permitted home of a module: its home page, or, when the user lacks the home's code, the first rail item
// of the module; nothing when the rail holds none.
[[nodiscard]] std::optional<std::string> permitted_home(std::string_view module_key,
                                                        const std::set<std::string>& granted,
                                                        const modules::Rail& rail);

// The navigation of one page: `granted` are the user's effective codes, `visible` the modules the user sees
// (when empty, the modules of the rail's items).
[[nodiscard]] NavigationContext navigation_context(std::string_view path, const std::set<std::string>& granted,
                                                   const modules::Rail& rail, const modules::KeySet& visible);
// The same with `rail_groups` left empty: the page frame draws the rail itself, from `current_item`.
[[nodiscard]] NavigationContext page_navigation(std::string_view path, const std::set<std::string>& granted,
                                                const modules::Rail& rail, const modules::KeySet& visible);

// The rail item covering the path with the longest URL; ties go to the better-ranked section ("Find", then
// "Do", then "Needs attention"), then to the first in rail order.
[[nodiscard]] std::optional<RailPosition> current_rail_item(const modules::Rail& rail, std::string_view path);
// The rail as the page templates read it, the current item (and its group) marked.
[[nodiscard]] nlohmann::json rail_groups_json(const modules::Rail& rail, const std::optional<RailPosition>& current);

[[nodiscard]] nlohmann::json to_json(const PageLink& link);

}  // namespace tavrio

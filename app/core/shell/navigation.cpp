/*
 * Works out what a page needs for finding one's way: the settings and system links, the workspace
 * of the current group, the current rail item and the link back. page_navigation derives these
 * from the path, the granted codes, the rail and the visible modules, and keeps no state between
 * calls; navigation_context adds the rail as JSON. The path decides the area, links are filtered
 * by permission and by modules::page_answers, and the longest URL covering the path marks the
 * current one. The context's JSON methods then hand the result to the templates.
 */
#include "app/core/shell/navigation.hpp"

#include <algorithm>
#include <initializer_list>

#include "app/base/text.hpp"
#include "app/core/modules/answered_pages.hpp"

namespace tavrio {

// Links appear in this order. The list also decides which paths belong to the System area, whoever
// is asking; the code each link needs stands in SYSTEM_PAGE_PERMISSIONS, so a new page goes into
// both.
const std::array<AreaPage, 9> SYSTEM_PAGES = {{
    {"Business", "/core", "ph-buildings"},
    {"Branches", "/core/branches", "ph-storefront"},
    {"Users", "/core/users", "ph-users-three"},
    {"Roles", "/core/roles", "ph-identification-badge"},
    {"Signed in", "/core/sessions", "ph-devices"},
    {"Tax Rates", "/core/tax-rates", "ph-percent"},
    {"Numbering", "/core/document-numbering", "ph-list-numbers"},
    {"Receipts", "/core/receipt-settings", "ph-receipt"},
    {"Printers", "/core/printer-settings", "ph-printer"},
}};

const std::map<std::string_view, std::string_view> SYSTEM_PAGE_PERMISSIONS = {
    {"/core", "core.manage_settings"},
    {"/core/branches", "core.manage_branches"},
    {"/core/users", "core.manage_users"},
    {"/core/roles", "core.manage_roles"},
    {"/core/sessions", "core.manage_users"},
    {"/core/tax-rates", "core.manage_settings"},
    {"/core/document-numbering", "core.manage_settings"},
    {"/core/receipt-settings", "core.manage_settings"},
    {"/core/printer-settings", "core.manage_settings"},
};

// A path under one of these counts as a Settings page even when its link is hidden from the
// person. The links all need SETTINGS_PERMISSION, so no table of codes stands beside this one.
const std::array<AreaPage, 9> SETTINGS_PAGES = {{
    {"Integrations", "/integrations", "ph-plugs-connected"},
    {"Modules", "/core/modules", "ph-squares-four"},
    {"Backup", "/core/backup", "ph-database"},
    {"Integrity", "/core/integrity", "ph-scales"},
    {"Network sharing", "/core/sharing", "ph-wifi-high"},
    {"Import", "/core/import", "ph-folders"},
    {"Diagnostics", "/core/diagnostics", "ph-gear-six"},
    {"Updates", "/updater", "ph-clock-countdown"},
    {"Audit Log", "/core/audit-log", "ph-notebook"},
}};

// A module left out here has its home at its key: a key "x" gives "/x". An entry is needed when
// the first page lies deeper, as with crm.
const std::map<std::string_view, std::string_view, std::less<>> MODULE_HOMES = {
    {"crm", "/crm/customers"},         {"inventory", "/inventory/products"}, {"purchasing", "/purchasing/orders"},
    {"accounting", "/accounting/chart"}, {"hr", "/hr/employees"},          {"payroll", "/payroll/runs"},
    {"projects", "/projects/list"},    {"assets", "/assets/register"},      {"manufacturing", "/manufacturing/orders"},
    {"fleet", "/fleet/vehicles"},      {"documents", "/documents/browse"},  {"reports", "/reports"},
    {"ai", "/ai"},                     {"quotations", "/quotations"},       {"jobs", "/jobs"},
    {"procurement", "/procurement"},   {"costing", "/costing"},             {"deliveries", "/deliveries"},
    {"sales", "/sales"},
};

// A module with no entry here has a home that needs no code, so a new module whose home is
// restricted must be listed.
const std::map<std::string_view, std::string_view, std::less<>> MODULE_HOME_PERMISSIONS = {
    {"crm", "crm.view"},
    {"inventory", "inventory.view"},
    {"purchasing", "purchasing.create"},
    {"accounting", "accounting.view"},
    {"hr", "hr.view"},
    {"payroll", "payroll.create_run"},
    {"projects", "projects.view"},
    {"assets", "assets.view"},
    {"manufacturing", "manufacturing.view"},
    {"fleet", "fleet.view"},
    {"documents", "documents.view"},
    {"reports", "reports.view"},
    {"ai", "ai.view_insights"},
    {"quotations", "quotations.view"},
    {"jobs", "jobs.view"},
    {"procurement", "procurement.view"},
    {"costing", "costing.view"},
    {"deliveries", "deliveries.view"},
    {"sales", "sales.create"},
};

namespace {

constexpr std::string_view kSettingsArea = "Settings";
constexpr std::string_view kSystemArea = "System";
constexpr std::string_view kOverviewGroup = "Overview";
constexpr std::string_view kDashboardUrl = "/dashboard";
constexpr std::string_view kBusinessPageUrl = "/core";
constexpr std::string_view kModulesPageUrl = "/core/modules";
constexpr std::string_view kIntegrationsModule = "integrations";
constexpr std::array<std::string_view, 5> kPathsWithoutBackLink = {"/", "/login", "/dashboard", "/change-password",
                                                                   "/forgot-password"};
constexpr std::string_view kSetupPrefix = "/setup";

using modules::Rail;

// "/crm/customers//" becomes "/crm/customers"; "/" is kept, and an empty path becomes "/", so the
// result has at least one character.
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? std::string_view("/") : path;
}

// "crm" of "/crm/customers/12".
std::string_view first_segment(std::string_view path) {
  // Capped at the size because removing more characters than a view holds is undefined; an empty
  // path gives an empty segment.
  path.remove_prefix(std::min<std::size_t>(1, path.size()));
  return path.substr(0, path.find('/'));
}

bool holds(const std::set<std::string>& granted, std::string_view code) { return granted.contains(std::string(code)); }

std::string_view permission_of_system_page(std::string_view url) {
  const auto it = SYSTEM_PAGE_PERMISSIONS.find(url);
  // A system page missing from the table falls back to the settings code rather than being open to
  // everyone.
  return it == SYSTEM_PAGE_PERMISSIONS.end() ? SETTINGS_PERMISSION : it->second;
}

PageLink link_to(const AreaPage& page) {
  return {"", std::string(page.name), std::string(page.url), std::string(page.icon), false};
}

template <std::size_t N>
bool any_page_matches(const std::array<AreaPage, N>& pages, std::string_view path) {
  return std::any_of(pages.begin(), pages.end(), [path](const AreaPage& page) { return url_matches(page.url, path); });
}

std::vector<PageLink> shown_settings_links(bool settings_manager, const modules::KeySet& visible) {
  std::vector<PageLink> links;
  if (!settings_manager) return links;
  for (const auto& page : SETTINGS_PAGES) {
    const bool integrations_page = first_segment(page.url) == kIntegrationsModule;
    // Integrations is the one settings page tied to a module here, so its link also needs that
    // module visible.
    if (integrations_page && !visible.contains(kIntegrationsModule)) continue;
    if (modules::page_answers(page.url)) links.push_back(link_to(page));
  }
  return links;
}

std::vector<PageLink> shown_system_links(const std::set<std::string>& granted) {
  std::vector<PageLink> links;
  for (const auto& page : SYSTEM_PAGES) {
    if (holds(granted, permission_of_system_page(page.url)) && modules::page_answers(page.url)) {
      links.push_back(link_to(page));
    }
  }
  return links;
}

// Marks current the link with the longest URL covering the path, looking at every list handed in.
void mark_current_links(std::string_view path, std::initializer_list<std::vector<PageLink>*> lists) {
  // best points into the lists, so they must not grow between the two loops. The second loop
  // writes every link, which clears old marks and leaves at most one current across all lists;
  // with no match, none is. For "/core/users/5" the link "/core/users" wins.
  const PageLink* best = nullptr;
  for (const auto* links : lists) {
    for (const auto& link : *links) {
      if (url_matches(link.url, path) && (best == nullptr || link.url.size() > best->url.size())) best = &link;
    }
  }
  for (auto* links : lists) {
    for (auto& link : *links) link.current = &link == best;
  }
}

modules::KeySet modules_of_rail(const Rail& rail) {
  modules::KeySet keys;
  for (const auto& group : rail) {
    for (const auto& section : group.sections) {
      for (const auto& item : section.items) keys.insert(item.modules.begin(), item.modules.end());
    }
  }
  return keys;
}

// Where a rail item sits among equally long matches: records before tasks before warnings.
int section_rank(std::string_view section) {
  if (section == "Find") return 0;
  if (section == "Do") return 1;
  // A section with a name other than these two ranks last, new names included.
  return 2;
}

bool rail_group_holds_match(const modules::NavEntry& group, std::string_view path) {
  return std::any_of(group.sections.begin(), group.sections.end(), [path](const modules::NavItemSection& section) {
    return std::any_of(section.items.begin(), section.items.end(),
                       [path](const modules::NavItem& item) { return url_matches(item.url, path); });
  });
}

std::string page_group(std::string_view path, bool in_settings, bool in_system, const Rail& rail) {
  // The order settles overlaps: the dashboard first, then the two areas, then the rail. The
  // module's own group comes last, for a page no rail item covers, and a path that fits nothing
  // gives an empty group.
  if (path == "/" || path == kDashboardUrl) return std::string(kOverviewGroup);
  if (in_settings) return std::string(kSettingsArea);
  if (in_system) return std::string(kSystemArea);
  for (const auto& group : rail) {
    if (rail_group_holds_match(group, path)) return group.group;
  }
  if (const auto* module = modules::REGISTRY().find(first_segment(path))) return module->nav_group;
  return {};
}

std::string icon_of_group(const std::string& group) {
  const auto it = modules::NAV_GROUP_ICONS.find(group);
  return it == modules::NAV_GROUP_ICONS.end() ? std::string() : it->second;
}

// An item as the page templates read it. The modules and codes that decided whether it is shown stay out:
// every page converts its whole context for the template engine, and the rail is the biggest part of it.
nlohmann::json item_json(const modules::NavItem& item, bool current) {
  return {{"key", item.key},
          {"name", item.name},
          {"url", item.url},
          {"icon", item.icon},
          {"watch_key", item.watch_key ? nlohmann::json(*item.watch_key) : nlohmann::json(nullptr)},
          {"danger", item.danger},
          {"current", current}};
}

std::string home_page_of(std::string_view module_key) {
  const auto it = MODULE_HOMES.find(module_key);
  return it == MODULE_HOMES.end() ? "/" + std::string(module_key) : std::string(it->second);
}

std::vector<PageLink> module_workspace(const std::string& group, const std::set<std::string>& granted,
                                       const Rail& rail, const modules::KeySet& visible) {
  std::vector<PageLink> entries;
  for (const auto& module : modules::REGISTRY()) {
    // Core modules are left out here; permitted_home then drops a module whose home the person
    // cannot open and which has no rail item under its own key.
    if (module.core || module.nav_group != group || !visible.contains(module.key)) continue;
    if (auto home = permitted_home(module.key, granted, rail)) {
      entries.push_back({module.key, module.name, std::move(*home), module.icon, false});
    }
  }
  return entries;
}

BackLink back_to_dashboard() { return {std::string(kDashboardUrl), "Back to dashboard"}; }

bool has_no_back_link(std::string_view path) {
  return std::find(kPathsWithoutBackLink.begin(), kPathsWithoutBackLink.end(), path) != kPathsWithoutBackLink.end() ||
         path.starts_with(kSetupPrefix);
}

BackLink settings_back_link(std::string_view path, bool settings_manager) {
  // The link to the modules page is shown to settings managers only, so anyone else is sent to the
  // dashboard, as is a person already on that page.
  if (path == kModulesPageUrl || !settings_manager) return back_to_dashboard();
  return {std::string(kModulesPageUrl), "Back to Settings"};
}

BackLink system_back_link(std::string_view path, bool settings_manager) {
  for (const auto& page : SYSTEM_PAGES) {
    // "/core/users/5" goes back to "/core/users" as "Back to users". "/core" is skipped because
    // "/core/" begins the other system pages too, and the first match would claim them all. A list
    // page such as "/core/users" falls through to the lines below.
    if (page.url != kBusinessPageUrl && path.starts_with(std::string(page.url) + "/")) {
      return {std::string(page.url), "Back to " + ascii_lower(page.name)};
    }
  }
  if (path == kBusinessPageUrl || !settings_manager) return back_to_dashboard();
  return {std::string(kBusinessPageUrl), "Back to System"};
}

// A page of a module whose rail item sits in another rail group than the module's home belongs to that item,
// not to the home: a supplier's page goes back to "Suppliers" (Stock & Buying), never to the customers' home
// of its module (Sales). The item's own page goes back to the dashboard.
std::optional<BackLink> back_within_rail_group(std::string_view path, std::string_view home, const Rail& rail) {
  const auto page_item = current_rail_item(rail, path);
  const auto home_item = current_rail_item(rail, home);
  // Without a rail item for both pages there is nothing to compare, and within one group the
  // module's home serves; in both cases the caller goes on to the home link.
  if (!page_item || !home_item || page_item->group == home_item->group) return std::nullopt;
  const auto& item = rail[page_item->group].sections[page_item->section].items[page_item->item];
  if (item.url == path) return back_to_dashboard();
  return BackLink{item.url, "Back to " + item.name};
}

std::optional<BackLink> module_back_link(std::string_view path, const std::set<std::string>& granted,
                                         const Rail& rail) {
  const auto key = first_segment(path);
  const auto* module = modules::REGISTRY().find(key);
  if (module == nullptr) return std::nullopt;
  const auto home = permitted_home(key, granted, rail);
  // With no home to return to, or on the home itself, the dashboard is the step up. The bare
  // module path counts as home too: "/crm" as well as "/crm/customers".
  if (!home || path == *home || path == "/" + std::string(key)) return back_to_dashboard();
  if (auto own_group = back_within_rail_group(path, *home, rail)) return own_group;
  return BackLink{*home, "Back to " + module->name};
}

struct PageArea {
  bool in_settings = false;
  bool in_system = false;
};

std::optional<BackLink> back_link(std::string_view path, PageArea area, bool settings_manager,
                                  const std::set<std::string>& granted, const Rail& rail) {
  if (has_no_back_link(path)) return std::nullopt;
  if (area.in_settings) return settings_back_link(path, settings_manager);
  if (area.in_system) return system_back_link(path, settings_manager);
  // The remaining "/core/" pages lie in neither area; they go to the dashboard before the module
  // lookup could take "core" for a module's key.
  if (path.starts_with(std::string(kBusinessPageUrl) + "/")) return back_to_dashboard();
  return module_back_link(path, granted, rail);
}

std::string navigation_label(const std::string& group, PageArea area) {
  // "System" gives "System screens" and "Sales" gives "Sales modules"; with no group there is no
  // label.
  if (group.empty()) return {};
  return group + (area.in_settings || area.in_system ? " screens" : " modules");
}

nlohmann::json links_json(const std::vector<PageLink>& links) {
  auto list = nlohmann::json::array();
  for (const auto& link : links) list.push_back(to_json(link));
  return list;
}

}  // namespace

bool url_matches(std::string_view url, std::string_view path) {
  if (path == url) return true;
  // The next character must be a slash, so "/jobs" covers "/jobs/7" but not "/jobsheet"; the size
  // test comes first to keep the index inside the path. "/core" covers only itself, because pages
  // of both areas lie under it.
  return url != kBusinessPageUrl && path.size() > url.size() && path.starts_with(url) && path[url.size()] == '/';
}

// The rail item covering the path with the longest URL; ties go to the better-ranked section, then to the
// first in rail order.
std::optional<RailPosition> current_rail_item(const Rail& rail, std::string_view path) {
  std::optional<RailPosition> best;
  std::size_t best_length = 0;
  int best_rank = 0;
  for (std::size_t g = 0; g < rail.size(); ++g) {
    const auto& sections = rail[g].sections;
    for (std::size_t s = 0; s < sections.size(); ++s) {
      const int rank = section_rank(sections[s].name);
      for (std::size_t i = 0; i < sections[s].items.size(); ++i) {
        const auto& url = sections[s].items[i].url;
        if (!url_matches(url, path)) continue;
        // Two matches of equal length are the same URL, so the rank decides between sections that
        // list one page twice. The strict comparisons keep the earlier item on a full tie. For
        // "/inventory/products/4", an item at "/inventory/products" (19 characters) beats one at
        // "/inventory" (10).
        if (!best || url.size() > best_length || (url.size() == best_length && rank < best_rank)) {
          best = RailPosition{g, s, i};
          best_length = url.size();
          best_rank = rank;
        }
      }
    }
  }
  return best;
}

// current must come from the same rail, since it is compared by index. Without it no item is
// marked and no group is open.
nlohmann::json rail_groups_json(const Rail& rail, const std::optional<RailPosition>& current) {
  auto groups = nlohmann::json::array();
  for (std::size_t g = 0; g < rail.size(); ++g) {
    const auto& entry = rail[g];
    auto sections = nlohmann::json::array();
    for (std::size_t s = 0; s < entry.sections.size(); ++s) {
      auto items = nlohmann::json::array();
      const auto& section = entry.sections[s];
      for (std::size_t i = 0; i < section.items.size(); ++i) {
        items.push_back(item_json(section.items[i], current == RailPosition{g, s, i}));
      }
      sections.push_back({{"name", section.name}, {"items", std::move(items)}});
    }
    groups.push_back({{"name", entry.group},
                      {"heading", entry.heading},
                      {"description", entry.description},
                      {"icon", icon_of_group(entry.group)},
                      {"url", entry.url},
                      {"destination_count", entry.destination_count},
                      {"open", current && current->group == g},
                      {"sections", std::move(sections)}});
  }
  return groups;
}

// Tries the module's home first, then the rail item whose key equals the module's key, and gives
// nullopt when neither is there. A person without "crm.view" is thus sent to the item keyed "crm",
// if the rail has one. The item's permission is not checked here, so the rail handed in must hold
// only what the person may open.
std::optional<std::string> permitted_home(std::string_view module_key, const std::set<std::string>& granted,
                                          const Rail& rail) {
  const auto needed = MODULE_HOME_PERMISSIONS.find(module_key);
  const bool home_permitted = needed == MODULE_HOME_PERMISSIONS.end() || holds(granted, needed->second);
  if (home_permitted && modules::page_answers(home_page_of(module_key))) return home_page_of(module_key);
  for (const auto& group : rail) {
    for (const auto& section : group.sections) {
      for (const auto& item : section.items) {
        if (item.key == module_key) return item.url;
      }
    }
  }
  return std::nullopt;
}

NavigationContext navigation_context(std::string_view path, const std::set<std::string>& granted, const Rail& rail,
                                     const modules::KeySet& visible) {
  // The current item has to be found first, since the rail's JSON marks it.
  auto context = page_navigation(path, granted, rail, visible);
  context.rail_groups = rail_groups_json(rail, context.current_item);
  return context;
}

NavigationContext page_navigation(std::string_view raw_path, const std::set<std::string>& granted, const Rail& rail,
                                  const modules::KeySet& visible) {
  const auto path = without_trailing_slashes(raw_path);
  const bool settings_manager = holds(granted, SETTINGS_PERMISSION);
  // When the set is empty, the modules named by the rail's items stand in for it. Both branches
  // give a temporary, so the reference holds a copy that lives to the end of the function.
  const auto& visible_modules = visible.empty() ? modules_of_rail(rail) : visible;
  const PageArea area{any_page_matches(SETTINGS_PAGES, path), any_page_matches(SYSTEM_PAGES, path)};

  NavigationContext context;
  context.settings_links = shown_settings_links(settings_manager, visible_modules);
  context.system_links = shown_system_links(granted);
  // Marked together, so that the two lists share at most one current link, and before the
  // workspace copies either of them.
  mark_current_links(path, {&context.system_links, &context.settings_links});

  context.workspace_group = page_group(path, area.in_settings, area.in_system, rail);
  context.current_item = current_rail_item(rail, path);
  if (area.in_settings) {
    context.workspace_modules = context.settings_links;
  } else if (area.in_system) {
    context.workspace_modules = context.system_links;
  } else {
    context.workspace_modules = module_workspace(context.workspace_group, granted, rail, visible_modules);
  }
  // The workspace is marked on its own: module entries have not been marked yet, and a copied list
  // is simply worked out again.
  mark_current_links(path, {&context.workspace_modules});

  context.administration_area =
      std::string(area.in_settings ? kSettingsArea : area.in_system ? kSystemArea : std::string_view());
  context.workspace_navigation_label = navigation_label(context.workspace_group, area);
  context.is_settings_area = area.in_settings;
  context.is_system_area = area.in_system;
  context.is_overview = context.workspace_group == kOverviewGroup;
  context.page_back = back_link(path, area, settings_manager, granted, rail);
  return context;
}

nlohmann::json to_json(const PageLink& link) {
  return {{"key", link.key}, {"name", link.name}, {"url", link.url}, {"icon", link.icon}, {"current", link.current}};
}

// Builds on links_to_json and adds the rail, which navigation_context fills in; after
// page_navigation alone it still has its initial value.
nlohmann::json NavigationContext::to_json() const {
  auto keys = links_to_json();
  keys["rail_groups"] = rail_groups;
  return keys;
}

// The part without the rail, which suits a context that came straight from page_navigation.
// page_back is null when the page has no back link.
nlohmann::json NavigationContext::links_to_json() const {
  return {
      {"settings_links", links_json(settings_links)},
      {"system_links", links_json(system_links)},
      {"administration_area", administration_area},
      {"workspace_group", workspace_group},
      {"workspace_modules", links_json(workspace_modules)},
      {"workspace_navigation_label", workspace_navigation_label},
      {"is_settings_area", is_settings_area},
      {"is_system_area", is_system_area},
      {"is_overview", is_overview},
      {"page_back", page_back ? nlohmann::json{{"url", page_back->url}, {"label", page_back->label}} : nullptr},
  };
}

}  // namespace tavrio

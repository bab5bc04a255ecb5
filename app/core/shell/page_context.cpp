#include "app/core/shell/page_context.hpp"

#include <algorithm>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/base/kept_values.hpp"
#include "app/base/scope_exit.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/organisation/business_logo.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/navigation_counts.hpp"
#include "app/core/shell/page_frame.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/updater/state.hpp"

namespace tavrio {

// The badge counts of one request, counted by its first render; the request carries them while the page frame's
// request layer serves it (see `navigation_counts_scope`).
struct RequestBadgeCounts {
  std::optional<WatchCounts> counts;
};

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kModulesPageUrl = "/core/modules";
constexpr const char* kLogoFileUrl = "/core/logo-file?v=";
const std::string kRailTemplate = "_rail.html";

// Counted once per request, and kept for the user between his requests for a few seconds; outside the request
// layer every render counts.
WatchCounts request_counts(const web::Request& request, db::Session& db, const WatchCountScope& scope,
                           const std::set<std::string, std::less<>>& watch_keys) {
  const auto& held = request.badge_counts;
  if (!held) return watch_counts(db, scope, watch_keys);
  if (!held->counts) held->counts = recent_watch_counts(db, scope, watch_keys);
  return *held->counts;
}

bool writes(const web::Request& request) { return !request.is_safe_method() && !request.route_reads_only; }

// Whoever the request's user guard found; without a guard, whoever the session cookie names (which sends a
// user holding a temporary password to the password change). The row the guard read serves when the frame is
// read in the same transaction; a frame read apart (after a write) reads the user again.
std::shared_ptr<const User> page_user(web::Request& request, db::Session& db) {
  if (!request.user_marker.resolved) {
    (void)get_current_user_optional(request);
    return request.user_marker.user;
  }
  const auto& user = request.user_marker.user;
  if (!user || (request.has_db_session() && &request.db() == &db)) return user;
  auto again = load_user(db, user->id);
  return again ? std::make_shared<const User>(std::move(*again)) : nullptr;
}

json groups_by_name(const json& rail_groups) {
  auto groups = json::object();
  for (const auto& group : rail_groups) groups[group.at("name").get<std::string>()] = group;
  return groups;
}

json user_json(const User& user) {
  const auto optional_id = [](const std::optional<std::int64_t>& id) { return id ? json(*id) : json(nullptr); };
  const auto optional_text = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  return {{"id", user.id},
          {"business_id", user.business_id},
          {"branch_id", optional_id(user.branch_id)},
          {"role_id", optional_id(user.role_id)},
          {"first_name", user.first_name},
          {"last_name", user.last_name},
          {"username", user.username},
          {"email", optional_text(user.email)},
          {"phone", optional_text(user.phone)},
          {"display_name", person_name(user.first_name, user.last_name, user.username)}};
}

json branch_json(const Branch& branch) {
  return {{"id", branch.id},
          {"branch_code", branch.branch_code},
          {"branch_name", branch.branch_name},
          {"is_head_office", branch.is_head_office}};
}

json switchable_branches(const std::vector<Branch>& branches, const std::optional<Branch>& active) {
  auto list = json::array();
  if (branches.size() < 2) return list;
  for (const auto& branch : branches) {
    auto entry = branch_json(branch);
    entry["current"] = active && active->id == branch.id;
    list.push_back(std::move(entry));
  }
  return list;
}

json settings_navigation(const std::vector<PageLink>& settings_links) {
  if (settings_links.empty()) return nullptr;
  const auto modules_page = std::find_if(settings_links.begin(), settings_links.end(),
                                         [](const PageLink& link) { return link.url == kModulesPageUrl; });
  const auto& target = modules_page != settings_links.end() ? *modules_page : settings_links.front();
  return {{"name", "Settings"}, {"url", target.url}, {"icon", modules::REGISTRY().at(modules::CORE_MODULE).icon}};
}

// "/core/logo-file?v={modification time in nanoseconds}" while the logo file exists (only the logo file of the
// uploads folder counts, as the logo route serves nothing else); any file-system error leaves the logo out.
json logo_url(const std::optional<std::string>& logo_path) {
  const auto file = stored_logo_file(logo_path);
  if (!file) return nullptr;
  std::error_code error;
  const auto modified = fs::last_write_time(*file, error);
  if (error) return nullptr;
  const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  return kLogoFileUrl + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

json update_json(const std::optional<updater::UpdateInfo>& info) {
  if (!info) return nullptr;
  return {{"version", info->version},
          {"download_url", info->download_url},
          {"changelog", info->changelog},
          {"can_upgrade_directly", info->can_upgrade_directly},
          {"min_upgradable_from", info->min_upgradable_from ? json(*info->min_upgradable_from) : json(nullptr)}};
}

// The business's row as every page reads it: its frame version, name and logo.
struct BusinessRow {
  std::int64_t frame_version = 0;
  std::string name;
  std::optional<std::string> logo_path;
};

BusinessRow business_row(db::Session& db, std::int64_t business_id) {
  auto q = db.query("SELECT frame_version, business_name, logo_path FROM businesses WHERE id = ?", business_id);
  if (!q.next()) return {};
  return {q.int64(0), q.text(1), q.optional_text(2)};
}

// The keys of a page nobody is signed in to, the same for every such page.
std::shared_ptr<const json> signed_out_keys() {
  static const auto keys = std::make_shared<const json>(json{
      {"nav_groups", json::object()},
      {"rail_groups", json::array()},
      {"settings_links", json::array()},
      {"system_links", json::array()},
      {"administration_area", ""},
      {"is_settings_area", false},
      {"is_system_area", false},
      {"is_overview", false},
      {"page_back", nullptr},
      {"workspace_group", ""},
      {"workspace_modules", json::array()},
      {"workspace_navigation_label", ""},
      {"visible_module_keys", json::array()},
      {"user_permissions", json::array()},
      {"enabled_module_keys", json::array()},
      {"nav_group_icons", group_icons()},
      {"company_logo_url", nullptr},
      {"company_name", ""},
      {"current_user", nullptr},
      {"current_user_name", ""},
      {"current_user_initials", ""},
      {"current_user_role", ""},
      {"update_info", nullptr},
      {"active_branch", nullptr},
      {"switchable_branches", json::array()},
      {"branch_switch", false},
      {"return_to", ""},
      {"settings_navigation", nullptr},
      {"admin_menu", nullptr},
      {"integrity_warning", nullptr},
  });
  return keys;
}

void add_user_keys(json& context, const User& user) {
  const auto name = person_name(user.first_name, user.last_name, user.username);
  context["current_user"] = user_json(user);
  context["current_user_name"] = name;
  context["current_user_initials"] = name_initials(name);
}

void add_branch_keys(json& context, const std::vector<Branch>& branches, const std::optional<Branch>& active) {
  context["active_branch"] = active ? branch_json(*active) : json(nullptr);
  context["switchable_branches"] = switchable_branches(branches, active);
  // The switcher's form is drawn only when there is a branch to switch to.
  context["branch_switch"] = !context["switchable_branches"].empty();
}

// Everything the keys of the person's part of the frame are drawn from: the user's row, the business's name, and
// the branches (by the frame they come from) with the one the page shows.
struct PersonKeysKey {
  std::uint64_t data_generation = 0;
  std::int64_t frame_version = 0;
  User user;
  std::string business_name;
  std::optional<std::int64_t> active_branch_id;
  auto operator<=>(const PersonKeysKey&) const = default;
};

// People (with their branch shown) whose keys are kept at most; beyond that every kept one goes.
constexpr std::size_t kMaxKeptPeople = 1024;

// The user's keys and the branch switcher, made once for each set of values they are drawn from: a user's
// pages all show the same.
std::shared_ptr<const json> person_keys(db::Session& db, const User& user, const std::string& business_name,
                                        std::int64_t frame_version, const std::vector<Branch>& branches,
                                        const std::optional<Branch>& active) {
  static KeptValues<PersonKeysKey, json> kept(kMaxKeptPeople);
  const PersonKeysKey key{db.engine().generation(), frame_version, user, business_name,
                          active ? std::optional(active->id) : std::nullopt};
  return kept.find_or_make(key, [&] {
    json keys;
    add_user_keys(keys, user);
    keys["company_name"] = business_name;
    add_branch_keys(keys, branches, active);
    return keys;
  });
}

// Which blocks the rail's Settings menu has; nothing when it would be empty.
json admin_menu(const NavigationContext& navigation) {
  const bool business = !navigation.system_links.empty();
  const bool installation = !navigation.settings_links.empty();
  if (!business && !installation) return nullptr;
  return {{"business", business}, {"installation", installation}};
}

void add_banner_keys(json& context) {
  const auto banners = updater::banners();
  context["update_info"] = update_json(banners.update_offer);
  // The start-up integrity check does not report to the page frame yet.
  context["integrity_warning"] = nullptr;
  context["migration_warning"] = banners.migration_warning ? json(*banners.migration_warning) : json(nullptr);
}

// The rail's part of the layout, which reads nothing but the rail's groups: every key it names is on each group,
// section and item, so the text is the same on every page that shows this rail.
std::string rail_html(const TemplateEngine& engine, const json& rail) { return engine.render(kRailTemplate, rail); }

// The rail with its badges (counted once per request) and the page's current item, drawn once per such pair.
std::shared_ptr<const json> drawn_rail(const UserFrame& frame, const std::optional<RailPosition>& current,
                                       const web::Request& request, db::Session& db, const User& user,
                                       const std::optional<Branch>& active_branch, const TemplateEngine& engine) {
  const WatchCountScope scope{user.business_id, user.id, user.role_id,
                              active_branch ? std::optional(active_branch->id) : std::nullopt};
  const auto counts = request_counts(request, db, scope, frame.watch_keys);
  return frame.drawn_rails->find_or_make({current, counts}, [&] {
    auto groups = rail_groups_json(frame.rail, current);
    attach_watch_counts(groups, counts);
    auto by_name = groups_by_name(groups);
    json rail{{"rail_groups", std::move(groups)}, {"nav_groups", std::move(by_name)}};
    rail["rail_html"] = rail_html(engine, rail);
    return rail;
  });
}

// Where the page sits in the user's frame, worked out once per path.
std::shared_ptr<const PageNavigation> page_navigation_of(const UserFrame& frame, const std::string& path) {
  return frame.navigations->find_or_make(path, [&] {
    const auto navigation = page_navigation(path, frame.granted, frame.rail, frame.visible);
    auto keys = navigation.links_to_json();
    keys["settings_navigation"] = settings_navigation(navigation.settings_links);
    keys["admin_menu"] = admin_menu(navigation);
    return PageNavigation{navigation.current_item, std::move(keys)};
  });
}

NavigationFrames signed_in_frames(web::Request& request, db::Session& db, const User& user, bool desktop_chrome,
                                  const TemplateEngine& engine) {
  const auto business = business_row(db, user.business_id);
  const auto frame = user_frame(db, user, business.frame_version);
  const auto active_branch = get_active_branch(db, request, user, frame->branches);
  const auto navigation = page_navigation_of(*frame, request.path);
  auto rail = drawn_rail(*frame, navigation->current_item, request, db, user, active_branch, engine);

  auto person =
      person_keys(db, user, business.name, business.frame_version, frame->branches, active_branch);

  json own;
  own["company_logo_url"] = logo_url(business.logo_path);
  // The branch switcher brings the person back to this very page, its query included.
  own["return_to"] = request.target;
  add_banner_keys(own);
  own["desktop_chrome"] = desktop_chrome;
  return {frame->page_keys, std::move(rail), {navigation, &navigation->keys}, std::move(person), std::move(own)};
}

NavigationFrames navigation_frames_in(web::Request& request, db::Session& db, const TemplateEngine& engine) {
  const bool desktop_chrome = settings().DESKTOP_MODE && is_local_request(request);
  const auto user = page_user(request, db);
  if (!user) return {signed_out_keys(), nullptr, nullptr, nullptr, {{"desktop_chrome", desktop_chrome}}};
  return signed_in_frames(request, db, *user, desktop_chrome, engine);
}

}  // namespace

// A page of a read request draws its frame in the request's own read transaction: a connection of its own would
// double the connections the workers hold at once, each with its own caches. A write request's frame is read
// apart, from committed data only, since a frame is kept for the requests that follow.
NavigationFrames navigation_frames(web::Request& request, const TemplateEngine& engine) {
  if (request.has_db_session() && request.db().transaction_mode() == db::TxMode::Read) {
    return navigation_frames_in(request, request.db(), engine);
  }
  db::Session db(request.engine());
  db.begin(db::TxMode::Read);
  return navigation_frames_in(request, db, engine);
}

void add_navigation(web::Request& request, PageContext& page) {
  auto frames = navigation_frames(request, page.engine());
  page.add(std::move(frames.shared));
  if (frames.rail) page.add(std::move(frames.rail));
  if (frames.navigation) page.add(std::move(frames.navigation));
  if (frames.person) page.add(std::move(frames.person));
  page.add(std::move(frames.own));
}

nlohmann::json _nav_context(web::Request& request) {
  const auto renderer = templates();
  auto frames = navigation_frames(request, renderer->engine());
  auto merged = *frames.shared;
  for (const auto& part : {frames.rail, frames.navigation, frames.person}) {
    if (!part) continue;
    for (const auto& [key, value] : part->items()) merged[key] = value;
  }
  for (auto& [key, value] : frames.own.items()) merged[key] = std::move(value);
  return merged;
}

web::Middleware navigation_counts_scope() {
  return [](web::Request& request, const web::Next& next) {
    request.badge_counts = std::make_shared<RequestBadgeCounts>();
    const ScopeExit forget([&request] {
      request.badge_counts = nullptr;
      // A user's own write shows in his badges on his very next page.
      if (writes(request) && request.user_marker.user) forget_watch_counts(request.user_marker.user->id);
    });
    return next(request);
  };
}



}  // namespace tavrio

/*
 * Shows the registry's modules and presets for one business and handles the posts that switch
 * them. Each post answers with a redirect to the list, and its outcome travels in the query
 * string: the keys switched on, the preset applied, or the modules that blocked a switch-off. The
 * list handler looks those keys up again in the registry and the preset cards, so the page shows
 * their names and not the query's text. The parts that are the same for every business are built
 * once and shared, and a copy of them is marked with the business's own enabled keys.
 */
#include "app/core/screens/routes_modules.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/setup/setup_data.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"

namespace tavrio {

namespace {

using modules::KeySet;
using modules::Module;
using modules::REGISTRY;
using nlohmann::json;

constexpr const char* kModulesPath = "/core/modules";

// The key comes last as a tie-breaker, so two modules with the same group and name still have a
// fixed order.
bool in_page_order(const Module* a, const Module* b) {
  return std::tie(a->nav_group, a->name, a->key) < std::tie(b->nav_group, b->name, b->key);
}

// The registry's modules the predicate keeps, sorted by navigation group, then name.
template <class Keep>
std::vector<const Module*> sorted_modules(Keep&& keep) {
  std::vector<const Module*> sorted;
  for (const auto& module : REGISTRY()) {
    // Holds pointers to the registry's own entries, so the list is cheap to sort and must not
    // outlive the registry.
    if (keep(module)) sorted.push_back(&module);
  }
  std::ranges::sort(sorted, in_page_order);
  return sorted;
}

json names_of(const std::vector<const Module*>& modules) {
  auto names = json::array();
  for (const auto* module : modules) names.push_back(module->name);
  return names;
}

std::string joined(const KeySet& keys) {
  std::string text;
  // The comma goes before each key but the first, so keys "a" and "b" give "a,b", the form
  // `named_in_query` splits again.
  for (const auto& key : keys) text += (text.empty() ? "" : ",") + key;
  return text;
}

// The modules a query value names, comma-separated, in its order; `core` and keys the registry does not hold are
// left out, so that nothing but the registry's own names reaches the page.
std::vector<const Module*> named_in_query(const web::Request& request, const std::string& name) {
  std::vector<const Module*> named;
  const auto text = web::first_value(request.query(), name).value_or("");
  std::size_t start = 0;
  // For "a,b" the first pass finds the comma at 1 and looks up "a"; the second finds none, so
  // min() cuts at the size, 3, and looks up "b"; start becomes 4 and the loop ends. Empty text
  // makes one pass with an empty key.
  while (start <= text.size()) {
    const auto comma = std::min(text.find(',', start), text.size());
    const auto* module = REGISTRY().find(std::string_view(text).substr(start, comma - start));
    // Unknown keys come back as null, so this test must precede the look at `core`.
    if (module != nullptr && !module->core) named.push_back(module);
    start = comma + 1;
  }
  return named;
}

// A module's card as every business sees it, switched off; `module_groups` switches on the business's own.
json module_row(const Module& module) {
  std::vector<const Module*> requires_modules;
  for (const auto& key : module.depends_on) requires_modules.push_back(&REGISTRY().at(key));
  // The registry records only what a module needs, so the reverse is found by scanning every
  // module for this key. Both lists hold direct dependencies only, not those further along the
  // chain.
  const auto required_by = sorted_modules(
      [&](const Module& other) { return std::ranges::find(other.depends_on, module.key) != other.depends_on.end(); });
  const auto base = std::string(kModulesPath) + "/" + module.key;
  return {{"key", module.key},
          {"name", module.name},
          {"enabled", false},
          {"switchable", !module.always_enabled()},
          {"requires", names_of(requires_modules)},
          {"has_requires", !requires_modules.empty()},
          {"required_by", names_of(required_by)},
          {"has_required_by", !required_by.empty()},
          {"enable_url", base + "/enable"},
          {"disable_url", base + "/disable"}};
}

// The modules by navigation group, each group's in name order, all switched off. The registry is fixed for the
// process's life, so this is worked out once.
const json& switched_off_groups() {
  // A function-local static is initialised once, even when several threads arrive together. It is
  // shared by all requests, so it is const and callers must copy it to change it.
  static const json groups = [] {
    auto all = json::array();
    for (const auto* module : sorted_modules([](const Module&) { return true; })) {
      // Compares with the last group only, which works because the modules arrive sorted by group.
      // In another order the same group would be opened more than once.
      if (all.empty() || all.back()["name"] != module->nav_group) {
        all.push_back({{"name", module->nav_group}, {"modules", json::array()}});
      }
      all.back()["modules"].push_back(module_row(*module));
    }
    return all;
  }();
  return groups;
}

json module_groups(const KeySet& enabled) {
  // `auto` makes a copy here, so the switches set below belong to this request and never reach the
  // shared groups.
  auto groups = switched_off_groups();
  for (auto& group : groups) {
    for (auto& row : group["modules"]) row["enabled"] = enabled.contains(row["key"].get_ref<const std::string&>());
  }
  return groups;
}

// The presets' cards, worked out once like the modules' groups.
const json& preset_cards() {
  static const json cards = [] {
    auto all = json::array();
    for (const auto& card : setup::CATEGORY_CARDS) {
      // The lookup is used without a test, so each card's key must have an entry in PRESETS: a new
      // card needs its preset added with it. The card then lists what the preset resolves to, not
      // just the keys it names.
      const auto closure = modules::resolve(modules::PRESETS.find(card.key)->second);
      all.push_back(
          {{"key", std::string(card.key)},
           {"name", std::string(card.title)},
           {"description", std::string(card.description)},
           {"modules", names_of(sorted_modules([&](const Module& m) { return !m.core && closure.contains(m.key); }))}});
    }
    return all;
  }();
  return cards;
}

// The name of the preset the query names, or nothing for a category the presets do not hold.
json applied_preset_name(const web::Request& request) {
  const auto category = web::first_value(request.query(), "preset").value_or("");
  // Compares the category with each card's key through the projection. A missing parameter is
  // looked up as empty text, and what is shown is the card's own title.
  const auto card = std::ranges::find(setup::CATEGORY_CARDS, category, &setup::CategoryCard::key);
  return card == setup::CATEGORY_CARDS.end() ? json(nullptr) : json(std::string(card->title));
}

std::string blocked_name(const web::Request& request) {
  // Unlike `named_in_query`, this takes a single key and does not leave out core modules. An
  // unknown or missing key gives empty text.
  const auto* module = REGISTRY().find(web::first_value(request.query(), "blocked_key").value_or(""));
  return module == nullptr ? std::string() : module->name;
}

web::Response modules_list(web::Request& request) {
  const auto actor = require_permission(request, std::string(SETTINGS_PERMISSION));
  const auto enabled = modules::enabled_keys(request.db(), actor.business_id);
  // These parameters are written by the redirects of the submit handlers below; on a plain visit
  // both lists are empty.
  const auto just_enabled = named_in_query(request, "enabled");
  const auto blockers = named_in_query(request, "blocked_by");
  return templates()->render(request, "settings/modules.html",
                             {{"title", "Modules"},
                              {"module_groups", module_groups(enabled)},
                              {"presets", preset_cards()},
                              {"applied_preset", applied_preset_name(request)},
                              {"just_enabled", names_of(just_enabled)},
                              {"any_just_enabled", !just_enabled.empty()},
                              {"blockers", names_of(blockers)},
                              {"any_blockers", !blockers.empty()},
                              {"blocked_key", blocked_name(request)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A key the registry does not hold, and the modules that cannot be switched off, come back here with nothing said:
// the page offers no such switch.
template <class Switch>
web::Response switch_or_back(Switch&& work) {
  try {
    // Only a ValueError raised inside the work leads back to the list; other kinds of exception
    // pass through to the caller. The permission checks run before this function is entered.
    return work();
  } catch (const ValueError&) {
    return web::Response::redirect(kModulesPath);
  }
}

web::Response module_enable_submit(web::Request& request) {
  const auto actor = require_permission(request, std::string(SETTINGS_PERMISSION));
  return switch_or_back([&] {
    // The redirect names the whole set that `enable` returned, so the page can list other modules
    // besides the one asked for; core ones are dropped when the query is read.
    const auto closure = modules::enable(request.db(), request.path_params.at("key"), actor);
    return web::Response::redirect(std::string(kModulesPath) + "?enabled=" + joined(closure));
  });
}

web::Response module_disable_submit(web::Request& request) {
  const auto actor = require_permission(request, std::string(SETTINGS_PERMISSION));
  const auto& key = request.path_params.at("key");
  return switch_or_back([&] {
    const auto blockers = modules::disable(request.db(), key, actor);
    // An empty set means nothing stood in the way, and the list is shown without a notice.
    // Otherwise the redirect carries both the blockers and the module that was asked for.
    if (blockers.empty()) return web::Response::redirect(kModulesPath);
    return web::Response::redirect(std::string(kModulesPath) + "?blocked_by=" + web::percent_encode(joined(blockers)) +
                                   "&blocked_key=" + web::percent_encode(key));
  });
}

web::Response module_apply_preset(web::Request& request) {
  const auto actor = require_permission(request, std::string(SETTINGS_PERMISSION));
  const auto category = web::required_form_text(request, "category");
  auto& db = request.db();
  return switch_or_back([&] {
    // Must be read before the preset is applied, or nothing would look new. With "a" and "b" on
    // before and "a", "b" and "c" returned, only "c" is reported.
    const auto before = modules::enabled_keys(db, actor.business_id);
    KeySet newly_on;
    for (const auto& key : modules::apply_preset(db, category, actor)) {
      if (!before.contains(key)) newly_on.insert(key);
    }
    auto location = std::string(kModulesPath) + "?preset=" + web::percent_encode(category);
    // Left out when the preset switched on nothing new, so the page names the preset without an
    // empty list beside it.
    if (!newly_on.empty()) location += "&enabled=" + web::percent_encode(joined(newly_on));
    return web::Response::redirect(location);
  });
}

}  // namespace

web::Router modules_router() {
  web::Router router;
  router.get(kModulesPath, modules_list);
  router.post("/core/modules/apply-preset", module_apply_preset);
  router.post("/core/modules/{key}/enable", module_enable_submit);
  router.post("/core/modules/{key}/disable", module_disable_submit);
  return router;
}

}  // namespace tavrio

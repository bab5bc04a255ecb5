/*
 * Collects what the modules' manifests declare into one ModuleCatalogue and refuses a declaration
 * that breaks the rules. collect_modules gives each manifest its own Registrar over the same
 * catalogue, so a clash between two modules is caught as well as one inside a module. Routers are
 * only recorded at that stage; mount_routers joins them once all manifests have run, because a
 * module may add routes to a router declared after it. A refusal throws, and collect_modules then
 * returns no catalogue.
 */
#include "app/core/modules/registrar.hpp"

#include "app/core/modules/catalogue.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "app/core/modules/navigation.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/modules/routers.hpp"
#include "app/core/modules/service.hpp"

namespace tavrio::modules {

namespace {

// The periodic tasks of the task table; the others (the catalogue seeding, the integrity check) are the core's.
constexpr std::array<std::string_view, 8> kModuleTasks = {"efris",           "insights",      "updates", "leave_accrual",
                                                          "backup_schedule", "notifications", "analyze", "gdrive"};

// It never returns, so code after a failed check may rely on that check, for example use a slot
// pointer just tested for null. The message reads like "module sales: registered twice".
[[noreturn]] void refuse(const std::string& module_key, const std::string& what) {
  throw std::logic_error("module " + module_key + ": " + what);
}

// Searches the rail's own tables, so a new badge needs its destination in NAV_STRUCTURE before a
// module can count it. A destination without a watch key matches nothing, not even an empty key.
bool is_watch_key(std::string_view key) {
  for (const auto& [name, group] : NAV_STRUCTURE) {
    for (const auto& section : group.sections) {
      for (const auto& destination : section.destinations) {
        if (destination.watch_key == key) return true;
      }
    }
  }
  return false;
}

// Gives the index in SEARCH_TARGET_ORDER, or that list's size for an unknown type. search_target()
// uses the second case to refuse the type, so the sort only meets real positions.
std::size_t search_position(const SearchTarget& target) {
  return static_cast<std::size_t>(std::ranges::find(SEARCH_TARGET_ORDER, target.type) - SEARCH_TARGET_ORDER.begin());
}

}  // namespace

bool is_module_task(std::string_view task) { return std::ranges::find(kModuleTasks, task) != kModuleTasks.end(); }

// Sorts a copy, so the result follows SEARCH_TARGET_ORDER whatever order the modules registered
// in, and the catalogue itself stays as it was filled.
std::vector<SearchTarget> ModuleCatalogue::search_targets() const {
  auto ordered = search_targets_;
  std::ranges::stable_sort(ordered, {}, search_position);
  return ordered;
}

// The messages use key_, since module_key has already been moved from. The key is recorded here,
// before the manifest declares anything, so a second entry for the same module fails at once.
Registrar::Registrar(std::string module_key, ModuleCatalogue& catalogue)
    : key_(std::move(module_key)), catalogue_(catalogue) {
  if (!REGISTRY().contains(key_)) refuse(key_, "not a module of the registry");
  if (std::ranges::find(catalogue_.module_keys_, key_) != catalogue_.module_keys_.end()) {
    refuse(key_, "registered twice");
  }
  catalogue_.module_keys_.push_back(key_);
}

// The codes are all checked before any is stored. A module gets one call: even an empty list
// counts as its declaration, and a second call is refused.
Registrar& Registrar::permissions(const std::vector<PermissionDef>& codes) {
  for (const auto& code : codes) {
    if (code.module != key_) refuse(key_, "declares the code " + code.key() + " of another module");
  }
  if (std::ranges::find(catalogue_.permissions_, key_, &PackagePermissions::package) !=
      catalogue_.permissions_.end()) {
    refuse(key_, "declares its permissions twice");
  }
  catalogue_.permissions_.push_back({key_, codes});
  return *this;
}

Registrar& Registrar::router(const web::Router& routes) { return router(key_, routes); }

Registrar& Registrar::router(std::string_view slot_name, const web::Router& routes) {
  const auto* slot = router_slot(slot_name);
  if (slot == nullptr || slot->module != key_) refuse(key_, "has no router slot " + std::string(slot_name));
  // emplace leaves an existing entry alone and reports false, so the first router stays in place
  // and the second is refused. The later declarations that use emplace work in the same way.
  if (!catalogue_.declared_routers_.emplace(std::string(slot_name), routes).second) {
    refuse(key_, "fills the router slot " + std::string(slot_name) + " twice");
  }
  return *this;
}

// A slot that belongs to no module is refused along with the module's own. Whether the slot is
// filled cannot be known yet, as its owner's manifest may run later; mount_routers checks that.
Registrar& Registrar::routes_under(std::string_view slot_name, const web::Router& routes) {
  const auto* slot = router_slot(slot_name);
  if (slot == nullptr || slot->module.empty() || slot->module == key_) {
    refuse(key_, "cannot serve routes under the router slot " + std::string(slot_name));
  }
  catalogue_.guest_routes_.push_back({key_, std::string(slot_name), routes});
  return *this;
}

Registrar& Registrar::on_enabled(ModuleEnabledHook hook) {
  if (!catalogue_.enabled_hooks_.emplace(key_, std::move(hook)).second) refuse(key_, "has two switch-on hooks");
  return *this;
}

// The task name is the key across all modules, so a task has one supplier, whichever module comes
// first.
Registrar& Registrar::task_body(std::string_view task, TaskPass body) {
  if (!is_module_task(task)) refuse(key_, "names no task of the task table: " + std::string(task));
  if (!catalogue_.task_bodies_.emplace(std::string(task), std::move(body)).second) {
    refuse(key_, "supplies the task " + std::string(task) + " another module supplies");
  }
  return *this;
}

Registrar& Registrar::badge_count(std::string_view watch_key, CountRunner runner) {
  if (!is_watch_key(watch_key)) refuse(key_, "counts a watch key the rail does not have: " + std::string(watch_key));
  if (!catalogue_.count_runners_.emplace(std::string(watch_key), std::move(runner)).second) {
    refuse(key_, "counts the watch key " + std::string(watch_key) + " twice");
  }
  return *this;
}

Registrar& Registrar::search_target(SearchTarget target) {
  if (target.module != key_) refuse(key_, "declares the search target " + target.type + " of another module");
  if (search_position(target) == SEARCH_TARGET_ORDER.size()) refuse(key_, "has an unknown search type " + target.type);
  if (std::ranges::find(catalogue_.search_targets_, target.type, &SearchTarget::type) !=
      catalogue_.search_targets_.end()) {
    refuse(key_, "declares the search target " + target.type + " twice");
  }
  catalogue_.search_targets_.push_back(std::move(target));
  return *this;
}

Registrar& Registrar::notification_generator(std::string_view name, notifications::Generator generator) {
  if (!notifications::is_generator_name(name)) refuse(key_, "names no notification generator: " + std::string(name));
  if (!catalogue_.notification_generators_.emplace(std::string(name), std::move(generator)).second) {
    refuse(key_, "supplies the notification generator " + std::string(name) + ", which is supplied already");
  }
  return *this;
}

Registrar& Registrar::approval_entity(approvals::EntityHandler handler) {
  if (std::ranges::find(catalogue_.approval_entities_, handler.entity_type, &approvals::EntityHandler::entity_type) !=
      catalogue_.approval_entities_.end()) {
    refuse(key_, "declares the approval entity " + handler.entity_type + ", which is declared already");
  }
  catalogue_.approval_entities_.push_back(std::move(handler));
  return *this;
}

// The slot decides whether a rebuild is due, and both mismatches are refused: a slot that names
// one must get it, and a slot that names none must not. `rebuild` is tested before it is moved
// into the record.
Registrar& Registrar::integrity_check(std::string_view key, integrity::IntegrityCheck check,
                                      integrity::IntegrityRebuild rebuild) {
  const auto* slot = integrity::check_slot(key);
  if (slot == nullptr) refuse(key_, "declares an integrity check without a slot: " + std::string(key));
  if (!slot->rebuild.empty() && !rebuild) refuse(key_, "declares " + std::string(key) + " without its rebuild");
  if (slot->rebuild.empty() && rebuild) refuse(key_, "declares a rebuild for " + std::string(key) + ", which has none");
  integrity::DeclaredCheck declared{std::move(check), std::move(rebuild)};
  if (!catalogue_.integrity_checks_.emplace(std::string(key), std::move(declared)).second) {
    refuse(key_, "declares the integrity check " + std::string(key) + " twice");
  }
  return *this;
}

// Reports are stored one at a time, so a key repeated within the same list is caught too. Unlike
// permissions(), this may be called more than once.
Registrar& Registrar::reports(const std::vector<ReportSpec>& specs) {
  for (const auto& spec : specs) {
    if (spec.module != key_) refuse(key_, "declares the report " + spec.key + " of another module");
    if (spec.key.empty() || !spec.run) refuse(key_, "declares a report without a key or a function");
    if (std::ranges::find(catalogue_.reports_, spec.key, &ReportSpec::key) != catalogue_.reports_.end()) {
      refuse(key_, "declares the report " + spec.key + ", which is declared already");
    }
    catalogue_.reports_.push_back(spec);
  }
  return *this;
}

Registrar& Registrar::role_poster(ledger_port::RolePoster poster) {
  if (!poster) refuse(key_, "supplies an empty ledger poster");
  if (catalogue_.role_poster_) refuse(key_, "supplies the ledger poster, which is supplied already");
  catalogue_.role_poster_ = std::move(poster);
  return *this;
}

// Works on copies because the module is stamped on each card: whatever the manifest put there is
// replaced by key_, where reports() refuses a foreign module instead.
Registrar& Registrar::cards(const std::vector<DashboardCard>& cards) {
  for (auto card : cards) {
    if (card.key.empty() || card.title.empty() || !card.draw) {
      refuse(key_, "declares a card without a key, a title or a drawer");
    }
    if (std::ranges::find(catalogue_.cards_, card.key, &DashboardCard::key) != catalogue_.cards_.end()) {
      refuse(key_, "declares the card " + card.key + ", which is declared already");
    }
    card.module = key_;
    catalogue_.cards_.push_back(std::move(card));
  }
  return *this;
}

// Checks all guests before building anything, then assembles one router per filled slot: guest
// routes first, in the order they were declared, and the owner's routes last.
void ModuleCatalogue::mount_routers() {
  for (const auto& guest : guest_routes_) {
    if (!declared_routers_.contains(guest.slot)) {
      refuse(guest.module, "serves routes under the router slot " + guest.slot + ", which no module fills");
    }
  }
  for (const auto& [slot_name, own_routes] : declared_routers_) {
    web::Router routes;
    for (const auto& guest : guest_routes_) {
      if (guest.slot != slot_name) continue;
      // A fresh router for each guest keeps its module switch on its own routes, so switching the
      // guest off leaves the host's routes and other guests alone.
      web::Router behind_switch;
      behind_switch.guard(module_enabled(guest.module));
      behind_switch.include(guest.routes);
      routes.include(behind_switch);
    }
    routes.include(own_routes);
    // The slot lookup can be dereferenced because router() stored only names that resolved to a
    // slot.
    routers_.insert_or_assign(slot_name, guarded_router(*router_slot(slot_name), routes));
  }
}

// Mounting must follow the loop: inside it, a guest whose host comes later in the list would be
// refused.
ModuleCatalogue collect_modules(const std::vector<ManifestEntry>& manifests) {
  ModuleCatalogue catalogue;
  for (const auto& [key, manifest] : manifests) {
    Registrar registrar(std::string(key), catalogue);
    manifest(registrar);
  }
  catalogue.mount_routers();
  return catalogue;
}

}  // namespace tavrio::modules

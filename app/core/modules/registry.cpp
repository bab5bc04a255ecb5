/*
 * Builds the module table once and answers dependency questions from it. The first call to
 * REGISTRY() feeds the definitions one by one through register_module, which keeps the modules in
 * a vector and their positions in a sorted index. Lookups go through find, and at turns a miss
 * into an error. On top of that, resolve follows depends_on to a full closure, and dependents asks
 * the reverse question by resolving each enabled key in turn. Presets are plain key lists that
 * need resolve before they are complete.
 */
#include "app/core/modules/registry.hpp"

#include <stdexcept>
#include <utility>

#include "app/base/errors.hpp"

namespace tavrio::modules {

namespace {

// Every module of the system, in registration order.
std::vector<Module> module_definitions() {
  // Designated initializers must follow the field order of Module, so depends_on comes before icon
  // and always_on last. A dependency may name a module listed further down, as sales does with
  // accounting, because registration checks only for duplicate keys. A dependency key that no
  // entry defines shows up later, when resolve reaches it and at throws.
  return {
      {.key = "core", .name = "Settings", .nav_group = "System", .core = true, .icon = "ph-gear-six"},
      {.key = "approvals", .name = "Approvals", .nav_group = "System", .icon = "ph-check-square-offset",
       .always_on = true},
      {.key = "notifications", .name = "Notifications", .nav_group = "System", .icon = "ph-bell", .always_on = true},
      {.key = "crm", .name = "Customers", .nav_group = "Sales", .icon = "ph-address-book"},
      {.key = "inventory", .name = "Inventory", .nav_group = "Stock", .icon = "ph-cube"},
      {.key = "sales", .name = "Sales", .nav_group = "Sales", .depends_on = {"crm", "inventory", "accounting"},
       .icon = "ph-cash-register"},
      {.key = "purchasing", .name = "Purchasing", .nav_group = "Stock", .depends_on = {"inventory", "accounting"},
       .icon = "ph-shopping-bag-open"},
      {.key = "accounting", .name = "Accounting", .nav_group = "Finance", .icon = "ph-notebook"},
      {.key = "hr", .name = "HR", .nav_group = "People", .icon = "ph-identification-badge"},
      {.key = "payroll", .name = "Payroll", .nav_group = "People", .depends_on = {"hr", "accounting"},
       .icon = "ph-money"},
      {.key = "projects", .name = "Projects", .nav_group = "Work",
       .depends_on = {"inventory", "sales", "hr", "payroll"}, .icon = "ph-kanban"},
      {.key = "assets", .name = "Assets", .nav_group = "Work", .depends_on = {"accounting"},
       .icon = "ph-buildings"},
      {.key = "manufacturing", .name = "Manufacturing", .nav_group = "Work",
       .depends_on = {"inventory", "accounting"}, .icon = "ph-factory"},
      {.key = "fleet", .name = "Fleet", .nav_group = "Work", .depends_on = {"assets"}, .icon = "ph-truck"},
      {.key = "integrations", .name = "Integrations", .nav_group = "Settings", .icon = "ph-plugs-connected",
       .navigation_permission = "core.manage_settings"},
      {.key = "documents", .name = "Documents", .nav_group = "System", .icon = "ph-folders", .always_on = true},
      {.key = "reports", .name = "Reports", .nav_group = "Finance", .icon = "ph-chart-bar"},
      {.key = "ai", .name = "AI Assistant", .nav_group = "System", .icon = "ph-sparkle"},
      {.key = "quotations", .name = "Quotations", .nav_group = "Sales", .depends_on = {"crm"},
       .icon = "ph-file-text"},
      {.key = "jobs", .name = "Jobs", .nav_group = "Work", .depends_on = {"crm", "quotations"},
       .icon = "ph-hard-hat"},
      {.key = "procurement", .name = "Procurement", .nav_group = "Stock", .depends_on = {"inventory", "crm", "hr"},
       .icon = "ph-clipboard-text"},
      {.key = "costing", .name = "Costing", .nav_group = "Sales", .depends_on = {"jobs", "quotations", "inventory"},
       .icon = "ph-calculator"},
      {.key = "deliveries", .name = "Deliveries", .nav_group = "Stock", .depends_on = {"jobs", "inventory"},
       .icon = "ph-package"},
  };
}

ModuleRegistry load_registry() {
  ModuleRegistry registry;
  for (auto& module : module_definitions()) registry.register_module(std::move(module));
  return registry;
}

}  // namespace

// The index stores a position rather than a pointer, because the vector may move its elements as
// it grows. For the same reason a pointer or reference from find or at holds only until the next
// registration.
void ModuleRegistry::register_module(Module module) {
  if (contains(module.key)) throw std::logic_error("duplicate module key: " + module.key);
  // Both the key and the size must be read before the push: the size is then the new module's
  // position, and the move would leave the key unspecified.
  index_.emplace(module.key, modules_.size());
  modules_.push_back(std::move(module));
}

const Module* ModuleRegistry::find(std::string_view key) const {
  const auto it = index_.find(key);
  return it == index_.end() ? nullptr : &modules_[it->second];
}

const Module& ModuleRegistry::at(std::string_view key) const {
  const auto* module = find(key);
  if (module == nullptr) throw ValueError("unknown module: " + std::string(key));
  return *module;
}

// A function-local static is built on the first call, while concurrent first callers wait. If a
// duplicate key makes the build throw, the next call tries again.
const ModuleRegistry& REGISTRY() {
  static const ModuleRegistry registry = load_registry();
  return registry;
}

std::string module_name(std::string_view key) {
  const auto* module = REGISTRY().find(key);
  return module != nullptr ? module->name : std::string(key);
}

// Lists may leave dependencies out. transport names four modules, and resolve brings in inventory,
// sales, payroll, crm, accounting, assets and core, eleven in all. A misspelt key here is noticed
// only when its preset is resolved.
const std::map<std::string, KeySet, std::less<>> PRESETS = {
    {"retail", {"crm", "inventory", "sales", "purchasing", "reports"}},
    {"services", {"crm", "sales", "projects", "reports"}},
    {"manufacturing", {"sales", "purchasing", "assets", "manufacturing", "reports"}},
    {"transport", {"hr", "projects", "fleet", "reports"}},
    {"institution", {"sales", "purchasing", "hr", "payroll", "assets", "reports", "procurement"}},
    {"contracting",
     {"crm", "inventory", "sales", "purchasing", "accounting", "reports", "quotations", "jobs", "procurement",
      "costing", "deliveries"}},
};

// Walks the dependencies with an explicit stack instead of recursion. The order of visits does not
// matter, since the result is a sorted set.
KeySet resolve(const KeySet& keys) {
  const auto& registry = REGISTRY();
  std::vector<std::string> work(keys.begin(), keys.end());
  KeySet closure;
  while (!work.empty()) {
    auto key = std::move(work.back());
    work.pop_back();
    // A key can be waiting more than once: jobs pushes crm and quotations, quotations pushes crm
    // again, and the second crm is dropped here. This check would also end the walk if
    // dependencies formed a cycle.
    if (closure.contains(key)) continue;
    const auto& module = registry.at(key);
    work.insert(work.end(), module.depends_on.begin(), module.depends_on.end());
    // Moved only now, because the lookup above still needs the key.
    closure.insert(std::move(key));
  }
  // No module lists core as a dependency, so it is added by hand; an empty input therefore gives
  // just core.
  closure.emplace(CORE_MODULE);
  return closure;
}

// Indirect need counts too: with assets, fleet and hr enabled, accounting is blocked by assets and
// by fleet, which reaches it through assets.
KeySet dependents(std::string_view key, const KeySet& enabled) {
  KeySet blockers;
  for (const auto& other : enabled) {
    // The registry check must come before resolve, which throws on an unknown key.
    if (other == key || !REGISTRY().contains(other)) continue;
    if (resolve({other}).contains(key)) blockers.insert(other);
  }
  return blockers;
}

}  // namespace tavrio::modules

/*
 * Holds the table of router slots and turns a slot plus its routes into a mounted router. The
 * slot's module field decides the way in: guarded_router takes slots that have one,
 * signed_in_router those that have none, and each throws on the other kind. Both pick their
 * leading guards and leave the shared assembly to mounted.
 */
#include "app/core/modules/routers.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"

namespace tavrio::modules {

// The array size is fixed: surplus rows do not compile, but missing ones would silently become
// slots with empty fields. Two slots may share a module, as integrations and efris do, so they
// switch off together.
const std::array<RouterSlot, 27> ROUTER_SLOTS = {{
    {"integrations", "/integrations", "integrations", "core.manage_settings"},
    {"efris", "/integrations/efris", "integrations", "core.manage_settings"},
    {"core", "", "", ""},
    {"approvals", "/approvals", "approvals", ""},
    {"notifications", "/notifications", "notifications", ""},
    {"dashboard_cards", "/dashboard/cards", "", ""},
    {"setup", "/setup", "", ""},
    {"assets", "/assets", "assets", ""},
    {"inventory", "/inventory", "inventory", "inventory.view"},
    {"jobs", "/jobs", "jobs", ""},
    {"manufacturing", "/manufacturing", "manufacturing", ""},
    {"fleet", "/fleet", "fleet", ""},
    {"documents", "/documents", "documents", ""},
    {"deliveries", "/deliveries", "deliveries", ""},
    {"crm", "/crm", "crm", "crm.view"},
    {"hr", "/hr", "hr", ""},
    {"payroll", "/payroll", "payroll", ""},
    {"projects", "/projects", "projects", ""},
    {"sales", "/sales", "sales", "sales.view"},
    {"purchasing", "/purchasing", "purchasing", "purchasing.create"},
    {"procurement", "/procurement", "procurement", ""},
    {"quotations", "/quotations", "quotations", ""},
    {"costing", "/costing", "costing", ""},
    {"accounting", "/accounting", "accounting", "accounting.view"},
    {"reports", "/reports", "reports", "reports.view"},
    {"ai", "/ai", "ai", "ai.view_insights"},
    {"updater", "/updater", "", ""},
}};

// The pointer refers into the constant table, so it stays valid while the program runs.
const RouterSlot* router_slot(std::string_view name) {
  const auto it = std::ranges::find(ROUTER_SLOTS, name, &RouterSlot::name);
  return it == ROUTER_SLOTS.end() ? nullptr : &*it;
}

namespace {

// The routes under the slot's prefix behind the guards, in their order, and then the CSRF check.
web::Router mounted(const RouterSlot& slot, std::vector<web::Guard> guards, const web::Router& routes) {
  web::Router router{std::string(slot.prefix)};
  for (auto& guard : guards) router.guard(std::move(guard));
  router.guard(verify_csrf);
  router.include(routes);
  return router;
}

}  // namespace

web::Router guarded_router(const RouterSlot& slot, const web::Router& routes) {
  if (slot.module.empty()) throw std::logic_error("not a module's router: " + std::string(slot.name));
  // The module guard goes first, so a switched-off module answers 404 before the permission is
  // looked at. A module key the registry lacks throws here, at mounting. For inventory the chain
  // is module switch, inventory.view, then CSRF.
  std::vector<web::Guard> guards{module_enabled(std::string(slot.module))};
  if (!slot.permission.empty()) guards.push_back(require(std::string(slot.permission)));
  return mounted(slot, std::move(guards), routes);
}

web::Router signed_in_router(const RouterSlot& slot, const web::Router& routes) {
  // Only the module field is tested, so core and setup would pass as well and end up behind the
  // signed-in guard.
  if (!slot.module.empty()) throw std::logic_error("a module's router: " + std::string(slot.name));
  return mounted(slot, {signed_in}, routes);
}

}  // namespace tavrio::modules

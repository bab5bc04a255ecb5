#include "app/core/modules/routers.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"

namespace tavrio::modules {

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

const RouterSlot* router_slot(std::string_view name) {
  const auto it = std::ranges::find(ROUTER_SLOTS, name, &RouterSlot::name);
  return it == ROUTER_SLOTS.end() ? nullptr : &*it;
}

web::Router guarded_router(const RouterSlot& slot, const web::Router& routes) {
  if (slot.module.empty()) throw std::logic_error("not a module's router: " + std::string(slot.name));
  web::Router mounted{std::string(slot.prefix)};
  mounted.guard(module_enabled(std::string(slot.module)));
  if (!slot.permission.empty()) mounted.guard(require(std::string(slot.permission)));
  mounted.guard(verify_csrf);
  mounted.include(routes);
  return mounted;
}

web::Router signed_in_router(const RouterSlot& slot, const web::Router& routes) {
  if (!slot.module.empty()) throw std::logic_error("a module's router: " + std::string(slot.name));
  web::Router mounted{std::string(slot.prefix)};
  mounted.guard(signed_in);
  mounted.guard(verify_csrf);
  mounted.include(routes);
  return mounted;
}

}  // namespace tavrio::modules

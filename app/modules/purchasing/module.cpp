/*
 * Hands the registrar what purchasing adds to the application: permissions, the approval entity
 * for orders, routes, two badge counts, reports and a search target. The functions passed as
 * values are not run here; they are left with the registrar as callbacks.
 */
#include "app/modules/purchasing/module.hpp"

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/modules/purchasing/match.hpp"
#include "app/modules/purchasing/module_reports.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/permissions.hpp"
#include "app/modules/purchasing/routes.hpp"

namespace tavrio::purchasing {

void register_module(modules::Registrar& registrar) {
  // The search query takes the business as ?1 and the text pattern as ?2, and the id it selects
  // first matches the {id} placeholder in the url.
  registrar.permissions(MODULE_PERMISSIONS)
      .approval_entity(purchase_order_entity())
      .router(router())
      .badge_count("purchase_orders_to_approve", count_orders_to_approve)
      .badge_count("supplier_bills_to_match", count_bills_to_match)
      .reports(MODULE_REPORTS)
      .search_target({.type = "Purchase orders",
                      .kind = "Purchase order",
                      .module = "purchasing",
                      .permission = "purchasing.create",
                      .query = "SELECT id, po_number, status FROM purchase_orders "
                               "WHERE business_id = ?1 AND po_number LIKE ?2",
                      .url = "/purchasing/orders/{id}",
                      .icon = "ph-shopping-bag-open",
                      .branch_scoped = true});
}

}  // namespace tavrio::purchasing

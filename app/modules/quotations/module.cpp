/*
 * Hands the module's permissions, routes, approval entity, badge count and search target to the
 * application's registrar in one chained call. The badge and the search each bring their own SQL,
 * limited to one business through the first parameter.
 */
#include "app/modules/quotations/module.hpp"

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/modules/quotations/permissions.hpp"
#include "app/modules/quotations/routes.hpp"
#include "app/modules/quotations/services.hpp"

namespace tavrio::quotations {

namespace {

// The status literal has to stay equal to the value stored for quotations parked for approval, or
// the badge would silently show zero.
std::int64_t count_awaiting_approval(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db, "SELECT COUNT(*) FROM quotations WHERE business_id = ?1 AND status = 'awaiting_approval'",
                       cap, scope.business_id);
}

}  // namespace

void register_module(modules::Registrar& registrar) {
  // The badge key and the search fields are plain strings, so the compiler does not notice a
  // mismatch. The permission must be one that MODULE_PERMISSIONS defines, and the url must match
  // the detail route in routes.cpp.
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      .approval_entity(quotation_approval_entity())
      .badge_count("quotations_awaiting_approval", count_awaiting_approval)
      .search_target({.type = "Quotations",
                      .kind = "Quotation",
                      .module = "quotations",
                      .permission = "quotations.view",
                      .query = "SELECT id, quotation_number, status FROM quotations WHERE business_id = ?1 AND "
                               "quotation_number LIKE ?2",
                      .url = "/quotations/{id}",
                      .icon = "ph-receipt"});
}

}  // namespace tavrio::quotations

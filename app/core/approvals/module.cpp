/*
 * Hands the registrar the approvals permissions, the page router, the count behind the
 * needs_my_approval badge and the pending_approvals notification generator, in one chained call.
 */
#include "app/core/approvals/module.hpp"

#include "app/core/approvals/digest.hpp"
#include "app/core/approvals/permissions.hpp"
#include "app/core/approvals/routes.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"

namespace tavrio::approvals {

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(routes())
      .badge_count("needs_my_approval", count_needs_my_approval)
      .notification_generator("pending_approvals", pending_approvals);
}

}  // namespace tavrio::approvals

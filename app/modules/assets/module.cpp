/*
 * Hands the registrar the asset module's permissions, router and reports, and passes the
 * maintenance badge count and the expiry notice generator as functions, which are not called here.
 */
#include "app/modules/assets/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/modules/assets/module_reports.hpp"
#include "app/modules/assets/notices.hpp"
#include "app/modules/assets/permissions.hpp"
#include "app/modules/assets/routes.hpp"

namespace tavrio::assets {

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      .badge_count("maintenance_due", count_maintenance_due)
      .notification_generator("asset_expiries", asset_expiry_notices)
      .reports(MODULE_REPORTS);
}

}  // namespace tavrio::assets

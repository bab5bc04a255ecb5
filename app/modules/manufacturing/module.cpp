/*
 * Hands the module's permissions, router and reports to the caller's registrar in one chained
 * expression; calling it during static initialisation could find the lists unbuilt.
 */
#include "app/modules/manufacturing/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/manufacturing/module_reports.hpp"
#include "app/modules/manufacturing/permissions.hpp"
#include "app/modules/manufacturing/routes.hpp"

namespace tavrio::manufacturing {

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS).router(router()).reports(MODULE_REPORTS);
}

}  // namespace tavrio::manufacturing

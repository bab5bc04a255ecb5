/*
 * Hands the module's permission definitions and its router to the registrar in a single chained
 * call.
 */
#include "app/modules/reports/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/reports/permissions.hpp"
#include "app/modules/reports/routes.hpp"

namespace tavrio::reports {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS).router(router()); }

}  // namespace tavrio::reports

/*
 * Hands the registrar this module's permission list and the router built by routes(), in one
 * chained call.
 */
#include "app/core/notifications/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/permissions.hpp"
#include "app/core/notifications/routes.hpp"

namespace tavrio::notifications {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS).router(routes()); }

}  // namespace tavrio::notifications

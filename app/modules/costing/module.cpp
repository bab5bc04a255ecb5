/*
 * Hands the registrar the costing permission list and a router built from the calculator's two
 * routes.
 */
#include "app/modules/costing/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/costing/permissions.hpp"
#include "app/modules/costing/routes.hpp"

namespace tavrio::costing {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS).router(router()); }

}  // namespace tavrio::costing

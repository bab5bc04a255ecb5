/*
 * Hands the fleet permission list to the registrar, the only thing registered here.
 */
#include "app/modules/fleet/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/fleet/permissions.hpp"

namespace tavrio::fleet {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::fleet

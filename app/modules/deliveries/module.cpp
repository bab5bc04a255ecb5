/*
 * Hands the deliveries permissions to the registrar, the one thing this module registers.
 */
#include "app/modules/deliveries/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/deliveries/permissions.hpp"

namespace tavrio::deliveries {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::deliveries

/*
 * Hands the core's permission list to the registrar it is given.
 */
#include "app/core/module.hpp"

#include "app/core/access/permissions.hpp"
#include "app/core/modules/registrar.hpp"

namespace tavrio::core {

void register_module(modules::Registrar& registrar) { registrar.permissions(CORE_PERMISSIONS); }

}  // namespace tavrio::core

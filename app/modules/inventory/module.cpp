#include "app/modules/inventory/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/inventory/permissions.hpp"

namespace tavrio::inventory {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::inventory

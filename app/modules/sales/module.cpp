#include "app/modules/sales/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/sales/permissions.hpp"

namespace tavrio::sales {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::sales

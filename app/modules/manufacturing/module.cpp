#include "app/modules/manufacturing/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/manufacturing/permissions.hpp"

namespace tavrio::manufacturing {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::manufacturing

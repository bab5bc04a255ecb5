#include "app/modules/purchasing/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/purchasing/permissions.hpp"

namespace tavrio::purchasing {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::purchasing

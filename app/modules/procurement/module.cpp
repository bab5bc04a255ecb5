#include "app/modules/procurement/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/procurement/permissions.hpp"

namespace tavrio::procurement {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::procurement

#include "app/modules/assets/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/assets/permissions.hpp"

namespace tavrio::assets {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::assets

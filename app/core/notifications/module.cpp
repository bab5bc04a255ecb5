#include "app/core/notifications/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/permissions.hpp"

namespace tavrio::notifications {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::notifications

#include "app/modules/quotations/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/quotations/permissions.hpp"

namespace tavrio::quotations {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::quotations

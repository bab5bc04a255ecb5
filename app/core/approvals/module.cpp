#include "app/core/approvals/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/approvals/permissions.hpp"

namespace tavrio::approvals {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::approvals

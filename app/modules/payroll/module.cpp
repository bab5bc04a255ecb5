#include "app/modules/payroll/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/payroll/permissions.hpp"

namespace tavrio::payroll {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::payroll

/*
 * Hands the registrar the module's permission list, the one thing this module registers.
 */
#include "app/modules/jobs/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/jobs/permissions.hpp"

namespace tavrio::jobs {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::jobs

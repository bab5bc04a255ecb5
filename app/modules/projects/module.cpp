/*
 * Hands the projects module's permission list to the registrar, its only registration here.
 */
#include "app/modules/projects/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/projects/permissions.hpp"

namespace tavrio::projects {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::projects

/*
 * Registers the ai module by handing its permissions to the registrar.
 */
#include "app/modules/ai/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/ai/permissions.hpp"

namespace tavrio::ai {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::ai

#include "app/modules/documents/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/documents/permissions.hpp"

namespace tavrio::documents {

void register_module(modules::Registrar& registrar) { registrar.permissions(MODULE_PERMISSIONS); }

}  // namespace tavrio::documents

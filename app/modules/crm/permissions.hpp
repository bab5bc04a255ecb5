#pragma once
// The permission codes of the crm package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/access/permission_def.hpp"

namespace tavrio::crm {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::crm

#pragma once
// The permission codes of the projects package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/access/permission_def.hpp"

namespace tavrio::projects {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::projects

#pragma once
// The permission codes of the jobs package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/access/permission_def.hpp"

namespace tavrio::jobs {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::jobs

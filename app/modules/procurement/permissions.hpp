#pragma once
// The permission codes of the procurement package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/permissions.hpp"

namespace tavrio::modules::procurement {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::modules::procurement

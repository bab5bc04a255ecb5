#pragma once
// The permission codes of the ai package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/permissions.hpp"

namespace tavrio::modules::ai {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::modules::ai

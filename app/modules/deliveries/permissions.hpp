#pragma once
// The permission codes of the deliveries package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/permissions.hpp"

namespace tavrio::modules::deliveries {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::modules::deliveries

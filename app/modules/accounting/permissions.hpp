#pragma once
// The permission codes of the accounting package, with the descriptions the roles screen shows.

#include <vector>

#include "app/core/permissions.hpp"

namespace tavrio::modules::accounting {

extern const std::vector<PermissionDef> MODULE_PERMISSIONS;

}  // namespace tavrio::modules::accounting

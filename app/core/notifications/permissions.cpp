/*
 * Defines the permission entries, for viewing and for managing preferences, that register_module
 * passes to the registrar.
 */
#include "app/core/notifications/permissions.hpp"

namespace tavrio::notifications {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"notifications", "view", "View personal notifications"},
    {"notifications", "manage_preferences", "Manage notification delivery preferences"},
};

}  // namespace tavrio::notifications

/*
 * Defines the permission codes of the assets module, which keep assigning, disposing and logging
 * maintenance apart from the general manage permission, with their descriptions.
 */
#include "app/modules/assets/permissions.hpp"

namespace tavrio::assets {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"assets", "view", "View the asset register, detail, and reports"},
    {"assets", "manage", "Create and edit fixed assets and asset categories"},
    {"assets", "assign", "Assign or return assets to employees"},
    {"assets", "dispose", "Record an asset disposal"},
    {"assets", "record_maintenance", "Log maintenance records"},
};

}  // namespace tavrio::assets

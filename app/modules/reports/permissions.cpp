/*
 * Defines the permissions of the "reports" area as area, action and description; the module's
 * registration passes them on.
 */
#include "app/modules/reports/permissions.hpp"

namespace tavrio::reports {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"reports", "view", "View and export reports"},
    {"reports", "schedule", "Schedule recurring report delivery"},
    {"reports", "view_all_branches", "See a consolidated, all-branch view instead of just the active branch"},
};

}  // namespace tavrio::reports

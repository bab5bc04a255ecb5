/*
 * Five rows of module, action and description, built during static initialisation, so other files'
 * static initialisers cannot rely on them.
 */
#include "app/modules/jobs/permissions.hpp"

namespace tavrio::jobs {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"jobs", "view", "View jobs and their progress"},
    {"jobs", "create", "Create and edit jobs"},
    {"jobs", "assign", "Assign staff to jobs"},
    {"jobs", "update_progress", "Log job progress"},
    {"jobs", "record_cost", "Record job costs"},
};

}  // namespace tavrio::jobs

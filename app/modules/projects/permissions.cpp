/*
 * Holds the permissions that the projects module registers, each as an area, an action and a
 * description.
 */
#include "app/modules/projects/permissions.hpp"

namespace tavrio::projects {

// Filled during static initialisation, so initialisers in other source files must not count on its
// contents.
const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"projects", "view", "View projects, tasks, timesheets, expenses, and reports"},
    {"projects", "create", "Create and edit projects"},
    {"projects", "manage_budget", "Set and edit project budgets"},
    {"projects", "log_time", "Log timesheets against a project"},
    {"projects", "approve_time", "Approve submitted timesheets"},
    {"projects", "record_expense", "Record project expenses, including materials drawn from inventory"},
    {"projects", "invoice_milestone", "Create a draft invoice for a reached milestone"},
};

}  // namespace tavrio::projects

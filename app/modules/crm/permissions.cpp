/*
 * Defines the crm permission list that register_module hands to the registrar.
 */
#include "app/modules/crm/permissions.hpp"

namespace tavrio::crm {

// Filled during static initialisation, so another file's static initialiser must not read it.
const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"crm", "view", "View customers, suppliers, balances, and statements"},
    {"crm", "create", "Create customers and suppliers"},
    {"crm", "edit", "Edit customer and supplier details"},
    {"crm", "delete", "Deactivate customers and suppliers"},
    {"crm", "manage_credit_limits", "Set or change customer credit limits"},
};

}  // namespace tavrio::crm

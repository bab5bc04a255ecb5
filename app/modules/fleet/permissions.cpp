/*
 * Lists the fleet permissions, each as a module code, an action code and a describing sentence,
 * for register_module to pass to the registrar.
 */
#include "app/modules/fleet/permissions.hpp"

namespace tavrio::fleet {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"fleet", "view", "View vehicles, drivers, trips, fuel records, and reports"},
    {"fleet", "manage_vehicles", "Register and edit vehicles"},
    {"fleet", "log_trips", "Log trips and fuel records"},
    {"fleet", "manage_documents", "Manage vehicle documents and renewals"},
    {"fleet", "log_incidents", "Record vehicle incidents"},
};

}  // namespace tavrio::fleet

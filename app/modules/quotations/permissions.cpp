/*
 * Defines the module's permissions; routes.cpp names them as module and action joined by a dot,
 * such as "quotations.view".
 */
#include "app/modules/quotations/permissions.hpp"

namespace tavrio::quotations {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"quotations", "view", "View quotations and leads"},
    {"quotations", "create", "Create quotations and leads"},
    {"quotations", "edit", "Edit draft quotations and leads"},
    {"quotations", "approve", "Approve quotations"},
};

}  // namespace tavrio::quotations

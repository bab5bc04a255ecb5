/*
 * Lists the deliveries permissions as module, action and description, with confirming a receipt
 * separate from creating a note.
 */
#include "app/modules/deliveries/permissions.hpp"

namespace tavrio::deliveries {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"deliveries", "view", "View delivery notes and proof of delivery"},
    {"deliveries", "create", "Create delivery notes"},
    {"deliveries", "confirm", "Confirm receipt and proof of delivery"},
};

}  // namespace tavrio::deliveries

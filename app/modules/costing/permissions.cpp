/*
 * Lists the costing permissions; the calculator's routes name an entry by its first two texts,
 * joined as "costing.view".
 */
#include "app/modules/costing/permissions.hpp"

namespace tavrio::costing {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"costing", "view", "View job costings and margin policies"},
    {"costing", "create", "Create and edit job costings"},
    {"costing", "approve", "Approve costings below margin policy"},
    {"costing", "manage_policies", "Manage margin policies"},
};

}  // namespace tavrio::costing

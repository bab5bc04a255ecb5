/*
 * Lists the module's permissions; code elsewhere names one by joining its first two parts, as in
 * "purchasing.approve".
 */
#include "app/modules/purchasing/permissions.hpp"

namespace tavrio::purchasing {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"purchasing", "create", "Create purchase orders"},
    {"purchasing", "approve", "Approve purchase orders"},
    {"purchasing", "receive", "Record goods received notes"},
    {"purchasing", "pay_suppliers", "Record supplier payments"},
};

}  // namespace tavrio::purchasing

/*
 * Lists the permissions that register_module hands to the registrar; elsewhere each is named by
 * its first two texts joined with a dot, such as "inventory.view".
 */
#include "app/modules/inventory/permissions.hpp"

namespace tavrio::inventory {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"inventory", "view", "View products, stock levels, and low-stock alerts"},
    {"inventory", "create", "Create products and categories"},
    {"inventory", "edit", "Edit product details and pricing"},
    {"inventory", "adjust", "Make manual stock adjustments"},
    {"inventory", "transfer", "Transfer stock between branches"},
    {"inventory", "stocktake", "Run and approve stock takes"},
};

}  // namespace tavrio::inventory

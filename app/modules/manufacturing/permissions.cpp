/*
 * Builds the permission list that register_module hands to the registrar, each entry holding a
 * module key, an action key and a sentence for people to read.
 */
#include "app/modules/manufacturing/permissions.hpp"

namespace tavrio::manufacturing {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"manufacturing", "view", "View BOMs, production orders, work centres, and reports"},
    {"manufacturing", "manage_bom", "Create and edit bills of materials"},
    {"manufacturing", "create_production_order", "Create production orders"},
    {"manufacturing", "complete_production", "Complete a production order"},
    {"manufacturing", "quality_check", "Record quality check results"},
};

}  // namespace tavrio::manufacturing

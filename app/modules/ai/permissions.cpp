/*
 * Defines the two permission codes of the ai package with their descriptions.
 */
#include "app/modules/ai/permissions.hpp"

namespace tavrio::ai {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"ai", "view_insights", "View AI insights and recommendations"},
    {"ai", "manage_rules", "Create and edit AI rules"},
};

}  // namespace tavrio::ai

/*
 * Lists the approvals permissions, which the route handlers demand as module and action joined by
 * a dot.
 */
#include "app/core/approvals/permissions.hpp"

namespace tavrio::approvals {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"approvals", "view", "View approval requests and history"},
    {"approvals", "manage_rules", "Manage approval rules"},
    {"approvals", "act", "Approve or reject assigned requests"},
};

}  // namespace tavrio::approvals

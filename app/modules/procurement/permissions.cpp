/*
 * Defines the table of procurement permissions, each row giving the module, the action and the
 * description. Module and action correspond to dotted codes such as "procurement.evaluate".
 */
#include "app/modules/procurement/permissions.hpp"

namespace tavrio::procurement {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"procurement", "view", "View requisitions, RFQs, and supplier rates"},
    {"procurement", "create", "Create requisitions and RFQs"},
    {"procurement", "evaluate", "Evaluate supplier quotations and rates"},
    {"procurement", "approve", "Approve supplier selections"},
    {"procurement", "manage_rates", "Record supplier rate history"},
};

}  // namespace tavrio::procurement

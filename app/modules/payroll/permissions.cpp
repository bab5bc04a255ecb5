/*
 * Lists the payroll module's permissions as module, action and description, keeping the making of
 * a run apart from its approval and the rate tables apart from salary structures.
 */
#include "app/modules/payroll/permissions.hpp"

namespace tavrio::payroll {

const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"payroll", "create_run", "Create and process a payroll run"},
    {"payroll", "approve", "Approve a payroll run for payment"},
    {"payroll", "view_all", "View any employee's payslips, not just your own"},
    {"payroll", "manage_rates", "Edit PAYE/NSSF/LST rate tables"},
    {"payroll", "manage_structures", "Manage salary structures, allowances, deductions, and loans"},
};

}  // namespace tavrio::payroll

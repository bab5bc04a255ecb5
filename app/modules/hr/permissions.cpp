/*
 * Defines the permissions the hr module declares, as a constant list that its registration passes
 * to the registrar.
 */
#include "app/modules/hr/permissions.hpp"

namespace tavrio::hr {

// The first two texts joined by a dot give the key the screens and reports ask for: "hr" and
// "view" make "hr.view". Renaming one here means changing those constants and the report
// definitions as well.
const std::vector<PermissionDef> MODULE_PERMISSIONS = {
    {"hr", "view", "View the employee list and basic profile fields"},
    {"hr", "view_sensitive", "View NIN, NSSF, TIN, and bank/mobile-money details"},
    {"hr", "manage_employees", "Create and edit employee records"},
    {"hr", "terminate", "End an employee's employment"},
    {"hr", "attendance", "Mark attendance"},
    {"hr", "attendance_backdate", "Mark attendance for a date more than 7 days in the past"},
    {"hr", "leave_request", "Request leave for self or, combined with leave_request_other, for another employee"},
    {"hr", "leave_request_other", "Request leave on behalf of another employee"},
    {"hr", "approve_leave", "Approve or reject leave requests"},
    {"hr", "manage_structure", "Create and edit departments and positions"},
    {"hr", "manage_discipline", "Record and view disciplinary actions"},
    {"hr", "view_performance", "View performance reviews"},
};

}  // namespace tavrio::hr

/*
 * Hands the registrar what the hr module contributes: permissions, screens, employee search, the
 * approval of leave requests, the accrual task, badge counts and reports. It is one chain of
 * calls, and the handlers are passed as functions for the registrar to hold, not run here.
 */
#include "app/modules/hr/module.hpp"

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/modules/hr/badges.hpp"
#include "app/modules/hr/leave.hpp"
#include "app/modules/hr/module_reports.hpp"
#include "app/modules/hr/permissions.hpp"
#include "app/modules/hr/routes.hpp"

namespace tavrio::hr {

void register_module(modules::Registrar& registrar) {
  // In the search query ?1 is the business and ?2 a LIKE pattern, used three times. The name
  // column joins both names, and TRIM drops the space left when one is empty.
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      .search_target({.type = "Employees",
                      .kind = "Employee",
                      .module = "hr",
                      .permission = "hr.view",
                      .query = "SELECT id, TRIM(first_name || ' ' || last_name), employee_number FROM employees "
                               "WHERE business_id = ?1 AND (first_name LIKE ?2 OR last_name LIKE ?2 "
                               "OR employee_number LIKE ?2)",
                      .url = "/hr/employees/{id}",
                      .icon = "ph-identification-badge",
                      .branch_scoped = true})
      .approval_entity(leave_request_approval_entity())
      .task_body("leave_accrual", accrue_leave_everywhere)
      .badge_count("leave_to_approve", count_leave_to_approve)
      .badge_count("contracts_expiring", count_contracts_expiring)
      .reports(MODULE_REPORTS);
}

}  // namespace tavrio::hr

#include "app/modules/hr/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/hr/permissions.hpp"
#include "app/modules/hr/routes.hpp"

namespace tavrio::hr {

void register_module(modules::Registrar& registrar) {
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
                      .branch_scoped = true});
}

}  // namespace tavrio::hr

/*
 * Registers the crm module in one chained call on the registrar: its permissions, its router, two
 * global search targets and its reports. The search targets are plain data, so the SQL in them
 * runs only when a search is made.
 */
#include "app/modules/crm/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/modules/crm/module_reports.hpp"
#include "app/modules/crm/permissions.hpp"
#include "app/modules/crm/routes.hpp"

namespace tavrio::crm {

void register_module(modules::Registrar& registrar) {
  // Both queries take the business as ?1 and one LIKE pattern as ?2, and give the id, a title and
  // a second line of text in that order. The customer type is tested for NULL first because NULL
  // <> 'supplier' is not true in SQL, so a customer without a type would otherwise drop out. A
  // supplier without a phone shows its code instead.
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      // A customer is shown by its name, else its contact person, else its phone; one of the type "supplier" is
      // not listed as a customer.
      .search_target({.type = "Customers",
                      .kind = "Customer",
                      .module = "crm",
                      .permission = "crm.view",
                      .query = "SELECT id, COALESCE(NULLIF(business_name, ''), NULLIF(contact_person, ''), phone), "
                               "phone FROM customers WHERE business_id = ?1 AND (business_name LIKE ?2 OR "
                               "contact_person LIKE ?2 OR phone LIKE ?2) AND (customer_type IS NULL OR "
                               "customer_type <> 'supplier')",
                      .url = "/crm/customers/{id}",
                      .icon = "ph-user-circle"})
      .search_target({.type = "Suppliers",
                      .kind = "Supplier",
                      .module = "crm",
                      .permission = "crm.view",
                      .query = "SELECT id, company_name, COALESCE(NULLIF(phone, ''), supplier_code) FROM suppliers "
                               "WHERE business_id = ?1 AND (company_name LIKE ?2 OR contact_person LIKE ?2 "
                               "OR phone LIKE ?2 OR supplier_code LIKE ?2)",
                      .url = "/crm/suppliers/{id}/edit",
                      .icon = "ph-user-circle"})
      .reports(MODULE_REPORTS);
}

}  // namespace tavrio::crm

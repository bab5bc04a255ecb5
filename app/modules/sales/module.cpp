/*
 * Connects the sales module to the rest of the application in one call: register_module installs
 * the quotation invoicer, then passes the module's permissions, routes, approval types, badge,
 * notices, task, integrity check, search and reports to the registrar in one chain. The badge,
 * notice, task and check functions are handed over as callbacks, not called here.
 */
#include "app/modules/sales/module.hpp"

#include "app/core/approvals/entity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/modules/sales/efris_worker.hpp"
#include "app/modules/sales/integrity.hpp"
#include "app/modules/sales/module_reports.hpp"
#include "app/modules/sales/notices.hpp"
#include "app/modules/sales/permissions.hpp"
#include "app/modules/sales/quotation_invoices.hpp"
#include "app/modules/sales/rollups.hpp"
#include "app/modules/sales/routes.hpp"
#include "app/modules/sales/routes_daily_summary.hpp"
#include "app/modules/sales/services.hpp"

namespace tavrio::sales {

void register_module(modules::Registrar& registrar) {
  // Goes to quotation_invoicing directly, outside the registrar's chain.
  quotation_invoicing::install(quotation_invoicer());
  // The integrity check is registered under the key it also writes into its result, together with
  // the rebuild of the roll-ups. The search query takes the business as ?1 and a LIKE pattern as
  // ?2, so % and _ in the pattern are wildcards, unlike in search_invoices; an invoice with a null
  // number does not match.
  registrar.permissions(MODULE_PERMISSIONS)
      .router(sales_router())
      .routes_under("reports", daily_summary_routes())
      .approval_entity({.entity_type = std::string(CREDIT_OVERRIDE_ENTITY),
                        .label = "Credit limit override",
                        .amount_hint = "Total the customer would owe after the sale"})
      .approval_entity({.entity_type = std::string(BACKDATED_SALE_ENTITY),
                        .label = "Backdated sale (review)",
                        .amount_hint = "Invoice total"})
      .badge_count("overdue_accounts", count_overdue_accounts)
      .notification_generator("overdue_invoices", overdue_invoice_notices)
      .task_body("efris", run_efris_worker)
      .integrity_check(SALES_ROLLUP_CHECK, check_sales_rollups_match_lines,
                       [](db::Session& db, std::int64_t business_id) { return rebuild(db, business_id); })
      .search_target({.type = "Invoices",
                      .kind = "Invoice",
                      .module = "sales",
                      .permission = "sales.create",
                      .query = "SELECT id, invoice_number, payment_status FROM sales_invoices "
                               "WHERE business_id = ?1 AND invoice_number LIKE ?2",
                      .url = "/sales/invoices/{id}",
                      .icon = "ph-file-text",
                      .branch_scoped = true})
      .reports(MODULE_REPORTS);
}

}  // namespace tavrio::sales

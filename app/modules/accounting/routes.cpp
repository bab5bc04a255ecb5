/*
 * Joins the ledger, expense and bank, period and export pack routes into the single router that
 * carries the accounting screens, adding the groups in that order.
 */
#include "app/modules/accounting/routes.hpp"

#include "app/modules/accounting/expense_bank_routes.hpp"
#include "app/modules/accounting/export_pack_routes.hpp"
#include "app/modules/accounting/ledger_routes.hpp"
#include "app/modules/accounting/period_routes.hpp"

namespace tavrio::accounting {

web::Router router() {
  web::Router routes;
  routes.include(ledger_routes());
  routes.include(expense_bank_routes());
  routes.include(period_routes());
  routes.include(export_pack_routes());
  return routes;
}

}  // namespace tavrio::accounting

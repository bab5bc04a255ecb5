/*
 * Joins the sale screen, invoice, void and return, and end-of-day routes into a single router,
 * each group built by its own function and included in turn.
 */
#include "app/modules/sales/routes.hpp"

#include "app/modules/sales/routes_adjustments.hpp"
#include "app/modules/sales/routes_end_of_day.hpp"
#include "app/modules/sales/routes_invoices.hpp"
#include "app/modules/sales/routes_till.hpp"

namespace tavrio::sales {

web::Router sales_router() {
  web::Router router;
  router.include(sale_screen_routes());
  router.include(invoice_routes());
  router.include(void_and_return_routes());
  router.include(end_of_day_routes());
  return router;
}

}  // namespace tavrio::sales

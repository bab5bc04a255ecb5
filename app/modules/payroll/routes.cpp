/*
 * Starts from an empty router and has two helpers add their routes.
 */
#include "app/modules/payroll/routes.hpp"

namespace tavrio::payroll {

web::Router router() {
  web::Router router;
  add_rate_routes(router);
  add_pay_setup_routes(router);
  return router;
}

}  // namespace tavrio::payroll

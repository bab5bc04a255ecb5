#include "app/modules/payroll/routes.hpp"

namespace tavrio::payroll {

web::Router router() {
  web::Router router;
  add_rate_routes(router);
  return router;
}

}  // namespace tavrio::payroll

#include "app/modules/sales/routes_till.hpp"

namespace tavrio::sales {

web::Router sale_screen_routes() {
  web::Router router;
  return router;
}

}  // namespace tavrio::sales

/*
 * Redirects the root address by whether get_current_user_optional finds a signed-in user for the
 * request.
 */
#include "app/core/screens/root.hpp"

#include "app/core/access/security.hpp"

namespace tavrio {

web::Router root_router() {
  web::Router router;
  router.get("/", [](web::Request& request) {
    return web::Response::redirect(get_current_user_optional(request) ? "/dashboard" : "/login");
  });
  return router;
}

}  // namespace tavrio

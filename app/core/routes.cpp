#include "app/core/routes.hpp"

#include "app/core/route_support.hpp"
#include "app/core/routes_auth.hpp"
#include "app/core/security.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// Where a sign-in lands. The dashboard's cards come later; until then it greets the business.
web::Response dashboard(web::Request& request) {
  const auto user = get_current_user(request);
  const auto business = request.db().scalar_text("SELECT business_name FROM businesses WHERE id = ?", user.business_id);
  return templates().render(request, "core/welcome.html",
                            {{"title", "Dashboard"},
                             {"heading", "Welcome, " + user.display_name()},
                             {"text", business ? *business + " is ready." : std::string("Tavrio is ready.")},
                             {"user", {{"display_name", user.display_name()}}},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

}  // namespace

web::Router core_router() {
  web::Router router;
  router.guard(verify_csrf);
  router.include(auth_router());
  router.get("/dashboard", dashboard);
  return router;
}

}  // namespace tavrio

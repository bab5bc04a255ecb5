#include "app/core/routes_organisation.hpp"

#include "app/core/page_context.hpp"
#include "app/core/route_support.hpp"
#include "app/core/security.hpp"
#include "app/updater/state.hpp"

namespace tavrio {

namespace {

constexpr const char* kWhatsNewPath = "/updater/whats-new";

// Where a sign-in lands. The release notes of a just-installed version come first; the dashboard's cards
// come later, until then the page greets the person and the business inside the frame.
web::Response dashboard(web::Request& request) {
  const auto user = get_current_user(request);
  if (updater::get_pending_whats_new()) return web::Response::redirect(kWhatsNewPath);
  const auto greeting_name = user.first_name.empty() ? person_name("", user.last_name, user.username) : user.first_name;
  return templates().render(request, "dashboard/index.html",
                            {{"title", "Dashboard"},
                             {"greeting_name", greeting_name},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

}  // namespace

web::Router organisation_router() {
  web::Router router;
  router.get("/dashboard", dashboard);
  return router;
}

}  // namespace tavrio

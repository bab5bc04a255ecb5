#include "app/core/routes_organisation.hpp"

#include <algorithm>
#include <string_view>

#include "app/core/branch_context.hpp"
#include "app/core/page_context.hpp"
#include "app/core/route_support.hpp"
#include "app/core/security.hpp"
#include "app/updater/state.hpp"

namespace tavrio {

namespace {

constexpr const char* kWhatsNewPath = "/updater/whats-new";
constexpr std::string_view kDashboardPath = "/dashboard";

// Where a sign-in lands. The release notes of a just-installed version come first; the dashboard's cards
// come later, until then the page greets the person and the business inside the frame.
web::Response dashboard(web::Request& request) {
  const auto user = get_current_user(request);
  if (updater::get_pending_whats_new()) return web::Response::redirect(kWhatsNewPath);
  const auto greeting_name = user.first_name.empty() ? person_name("", user.last_name, user.username) : user.first_name;
  return templates()->render(request, "dashboard/index.html",
                            {{"title", "Dashboard"},
                             {"greeting_name", greeting_name},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

// A page of this site to go back to, else the dashboard.
std::string page_to_return_to(std::string_view next) {
  return web::is_own_site_path(next) ? std::string(next) : std::string(kDashboardPath);
}

// Changes which branch this browser shows: only to a branch the person may see, and otherwise silently nothing.
// The choice belongs to the browser session; the person's own record stays as it is.
web::Response switch_branch(web::Request& request) {
  const auto user = get_current_user(request);
  const auto branch_id = web::required_form_int(request, "branch_id");
  const auto branches = accessible_branches(request.db(), user);
  if (std::ranges::any_of(branches, [branch_id](const Branch& branch) { return branch.id == branch_id; })) {
    set_active_branch(request, branch_id);
  }
  return web::Response::redirect(page_to_return_to(web::form_text(request, "next")));
}

}  // namespace

web::Router organisation_router() {
  web::Router router;
  router.get("/dashboard", dashboard);
  router.post("/branch/switch", switch_branch);
  return router;
}

}  // namespace tavrio

// The walks of a module's routes (tests/support/route_walk.hpp) on a probe router behind the module switch of
// `fleet`: a branch page that looks the branch up in the signed-in user's business, and a rename that forgets to.
#include "tests/support/route_walk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::ElementsAre;

// group_concat over no rows yields NULL, so a business without branches gets an empty body instead
// of a failed read of the optional.
web::Response list_branches(web::Request& request) {
  const auto user = get_current_user(request);
  const auto names = request.db().scalar_text("SELECT group_concat(branch_name) FROM branches WHERE business_id = ?",
                                              user.business_id);
  return web::Response::text(names.value_or(""));
}

// Matches the id and the business together, so another business's branch gives no row and ends in
// the same 404 as an id that does not exist.
web::Response show_branch(web::Request& request) {
  const auto user = get_current_user(request);
  const auto name = request.db().scalar_text("SELECT branch_name FROM branches WHERE id = ? AND business_id = ?",
                                             web::path_int(request, "branch_id"), user.business_id);
  if (!name) throw HttpError(404, "Not Found");
  return web::Response::text(*name);
}

// The fault the walk is there to find: the branch is looked up by its id alone.
web::Response rename_branch(web::Request& request) {
  (void)get_current_user(request);
  auto& db = request.db();
  const auto branch_id = web::path_int(request, "branch_id");
  if (db.execute("UPDATE branches SET branch_name = 'Renamed' WHERE id = ?", branch_id) == 0) {
    throw HttpError(404, "Not Found");
  }
  db.commit();
  return web::Response::redirect("/probe/branches");
}

// Called once for the routes the server serves and once for the list the walks take, so both come
// from the same declarations. The guards sit on the router and cover the three routes alike.
web::Router probe_router() {
  web::Router router("/probe");
  router.guard(modules::module_enabled("fleet"));
  router.guard(verify_csrf);
  router.get("/branches", list_branches);
  router.get("/branches/{branch_id:int}", show_branch);
  router.post("/branches/{branch_id:int}/rename", rename_branch);
  return router;
}

class RouteWalk : public testing::ShopFixture {
 protected:
  [[nodiscard]] std::vector<web::Router> extra_routers() const override { return {probe_router()}; }

  // Registration order matters: the first entry is the branch list, the one pattern without a
  // record id, and the first test takes it with front().
  const std::vector<web::Route> routes_ = probe_router().routes();
};

// The walk fills the other head office's id into the patterns. The branch page answers 404 and
// stays off the list; the rename answers its redirect, 303, and is listed as method, filled path,
// pattern and status.
TEST_F(RouteWalk, ARouteReachingTheOtherBusinessIsListedWithItsStatus) {
  const auto other = std::to_string(other_head_office_id_);
  EXPECT_THAT(routes_reaching_other_business("fleet", routes_, {.id = other_head_office_id_}),
              ElementsAre("POST /probe/branches/" + other + "/rename (/probe/branches/{branch_id:int}/rename): 303"));
  EXPECT_EQ(owner_client().get("/probe/branches/" + std::to_string(head_office_id_)).status, 200)
      << "the page answers the business's own branch: its 404 above was the scoping";
  // The walk returns a line of its own here, so a caller expecting an empty result fails when
  // nothing was checked.
  EXPECT_THAT(routes_reaching_other_business("fleet", {routes_.front()}, {.id = other_head_office_id_}),
              ElementsAre("(no routes to walk)"))
      << "a list without a route that names a record checks nothing";
}

// The extra router has neither prefix nor guards, so its page answers 200 whatever the switch
// says.
TEST_F(RouteWalk, SwitchedOffTheModuleHidesItsRoutesAndARouteOutsideItIsListed) {
  web::Router elsewhere;
  elsewhere.get("/dashboard", [](web::Request&) { return web::Response::text(""); });
  auto routes = routes_;
  routes.push_back(elsewhere.routes().front());
  // The test turns the module on and never off; switching it off is left to the walk.
  enable_modules({"fleet"});
  EXPECT_THAT(routes_open_while_switched_off("fleet", routes, {.id = head_office_id_}),
              ElementsAre("GET /dashboard (/dashboard): 200"));
}

}  // namespace
}  // namespace tavrio

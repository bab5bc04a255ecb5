#pragma once
// Walks a module's routes as one signed-in browser and lists those that do not answer 404: the check that a record
// of another business is treated exactly like one that does not exist, and that a switched-off module hides every
// route.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/web/router.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::testing {

// What the walk puts into a route's path parameters: the id named for the parameter, else `id`.
struct RouteIds {
  std::int64_t id = 0;
  std::map<std::string, std::int64_t> by_name = {};
};

// Asks for every route as the client: a GET as a GET, any other method with a form holding only the client's CSRF
// token. Answers one line for each route whose status is not 404, in the routes' order:
// "POST /assets/7/dispose (/assets/{asset_id:int}/dispose): 303". An empty list of routes is a failure too.
[[nodiscard]] std::vector<std::string> routes_not_answering_404(TestClient& client,
                                                                const std::vector<web::Route>& routes,
                                                                const RouteIds& ids);

// The routes with at least one path parameter: those that name a record.
[[nodiscard]] std::vector<web::Route> routes_with_parameters(const std::vector<web::Route>& routes);

}  // namespace tavrio::testing

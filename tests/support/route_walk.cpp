/*
 * Turns route patterns into real paths, requests them in order with one client and reports the
 * statuses that aren't 404. The parameter test is shared: it decides where an id goes into a path
 * and which routes name a record at all.
 */
#include "tests/support/route_walk.hpp"

#include <algorithm>
#include <iterator>

#include "app/core/access/security.hpp"
#include "app/web/http.hpp"

namespace tavrio::testing {

namespace {

bool is_parameter(const web::PathSegment& segment) { return segment.kind != web::PathSegment::Kind::Literal; }

// With id 7 and by_name holding 3 for asset_id, a literal "assets" followed by the parameter
// asset_id gives "/assets/3"; a parameter not in by_name would get 7.
std::string path_of(const web::Route& route, const RouteIds& ids) {
  std::string path;
  for (const auto& segment : route.segments) {
    path += '/';
    if (!is_parameter(segment)) {
      path += segment.text;
      continue;
    }
    const auto named = ids.by_name.find(segment.text);
    path += std::to_string(named == ids.by_name.end() ? ids.id : named->second);
  }
  return path;
}

HttpResult ask(TestClient& client, const web::Route& route, const std::string& path) {
  if (route.method == "GET") return client.get(path);
  // The token is read afresh for each request, in case an earlier answer changed the cookie.
  // Without a cookie an empty token is sent, and the resulting status is reported unless it is
  // 404.
  const auto token = client.cookie(CSRF_COOKIE_NAME).value_or("");
  return client.request(route.method, path, std::string(CSRF_FORM_FIELD) + "=" + web::percent_encode(token),
                        "application/x-www-form-urlencoded", {});
}

}  // namespace

std::vector<std::string> routes_not_answering_404(TestClient& client, const std::vector<web::Route>& routes,
                                                  const RouteIds& ids) {
  if (routes.empty()) return {"(no routes to walk)"};
  std::vector<std::string> failures;
  for (const auto& route : routes) {
    const auto path = path_of(route, ids);
    const auto status = ask(client, route, path).status;
    if (status != 404) {
      failures.push_back(route.method + " " + path + " (" + route.pattern + "): " + std::to_string(status));
    }
  }
  return failures;
}

std::vector<web::Route> routes_with_parameters(const std::vector<web::Route>& routes) {
  std::vector<web::Route> naming;
  std::ranges::copy_if(routes, std::back_inserter(naming),
                       [](const web::Route& route) { return std::ranges::any_of(route.segments, is_parameter); });
  return naming;
}

}  // namespace tavrio::testing

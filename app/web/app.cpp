/*
 * Carries a request through the layers to the first route that matches its path and method, and
 * turns what is thrown on the way into an answer. handle enters run_layers, which calls itself
 * through next until the layers are used up; dispatch then checks the parameters, runs the guards
 * and calls the handler. The same failure handlers serve at two depths, once just around dispatch
 * and once outside the layers.
 */
#include "app/web/app.hpp"

#include <algorithm>
#include <utility>

namespace tavrio::web {

namespace {

// A HEAD request is served by a GET route, so the routes need no HEAD entries of their own.
bool method_matches(const Route& route, const std::string& method) {
  return route.method == method || (method == "HEAD" && route.method == "GET");
}

std::string allowed_methods(const std::vector<const Route*>& candidates) {
  std::vector<std::string> methods;
  for (const auto* route : candidates) {
    // Two GET routes and a POST route on one path give "GET, POST": each method appears once, in
    // the order met.
    if (std::find(methods.begin(), methods.end(), route->method) == methods.end()) methods.push_back(route->method);
  }
  std::string allow;
  for (const auto& m : methods) allow += (allow.empty() ? "" : ", ") + m;
  return allow;
}

Response plain_failure(int status) { return Response::text("Something went wrong.", status); }

}  // namespace

WebApp::WebApp(std::string title, std::string version) : title_(std::move(title)), version_(std::move(version)) {}

void WebApp::set_failure_handlers(FailureHandlers handlers) { failures_ = std::move(handlers); }
void WebApp::add_middleware(Middleware layer) { layers_.push_back(std::move(layer)); }
void WebApp::on_startup(std::function<void()> hook) { startup_hooks_.push_back(std::move(hook)); }
void WebApp::on_shutdown(std::function<void()> hook) { shutdown_hooks_.push_back(std::move(hook)); }

void WebApp::include_router(const Router& router) {
  routes_.add(router.routes());
}

Response WebApp::handle(Request& request) const {
  request.attach_engine(engine_);
  try {
    // Failures thrown by a layer itself land here; without a matching handler they are rethrown to
    // the outer catch, which also takes a handler that throws.
    try {
      return run_layers(request, 0);
    } catch (const HttpError& e) {
      if (failures_.http) return failures_.http(request, e);
      throw;
    } catch (const RequestValidationError& e) {
      if (failures_.validation) return failures_.validation(request, e);
      throw;
    }
  } catch (...) {
    const auto error = std::current_exception();
    try {
      if (failures_.unhandled) return failures_.unhandled(request, error);
    } catch (...) {
      // The failure handler itself failed: the plainest answer there is.
    }
    return plain_failure(500);
  }
}

std::optional<BodyLimit> WebApp::body_limit(const std::string& method, const std::string& path) const {
  std::map<std::string, std::string> params;
  const SplitPath split(path);
  for (const auto* route : routes_.candidates(split)) {
    if (!method_matches(*route, method) || match_path(route->segments, split, params) != MatchResult::Match) continue;
    // Zero marks a route without a limit of its own; the search still ends here, as dispatch would
    // pick this same route.
    if (route->max_body_bytes == 0) return std::nullopt;
    return BodyLimit{route->max_body_bytes, route->body_overflow};
  }
  return std::nullopt;
}

bool WebApp::routes_get(std::string_view path) const {
  std::map<std::string, std::string> params;
  const SplitPath split(path);
  return std::ranges::any_of(routes_.candidates(split), [&](const Route* route) {
    return route->method == "GET" && match_path(route->segments, split, params) == MatchResult::Match;
  });
}

Response WebApp::answer_status(Request& request, int status) const {
  try {
    if (failures_.status_only) return failures_.status_only(request, status);
  } catch (...) {
  }
  return plain_failure(status);
}

Response WebApp::run_layers(Request& request, std::size_t index) const {
  if (index == layers_.size()) return handle_inner_failures(request);
  // next is a local that the layer gets by reference, so a layer must not keep that reference
  // after it returns.
  const Next next = [this, index](Request& r) { return run_layers(r, index + 1); };
  return layers_[index](request, next);
}

Response WebApp::handle_inner_failures(Request& request) const {
  try {
    return dispatch(request);
  } catch (const HttpError& e) {
    // Rethrowing sends the failure out through the layers as an exception, to be met again in
    // handle.
    if (!failures_.http) throw;
    return failures_.http(request, e);
  } catch (const RequestValidationError& e) {
    if (!failures_.validation) throw;
    return failures_.validation(request, e);
  }
}

Response WebApp::dispatch(Request& request) const {
  std::vector<const Route*> path_matches;
  std::map<std::string, std::string> params;
  const SplitPath path(request.path);
  for (const auto* route : routes_.candidates(path)) {
    if (match_path(route->segments, path, params) != MatchResult::Match) continue;
    if (!method_matches(*route, request.method)) {
      // The path fits but the method does not: remembered for the 405 below, while a later route
      // may still match both.
      path_matches.push_back(route);
      continue;
    }
    check_typed_params(route->segments, params);
    request.path_params = std::move(params);
    request.route_reads_only = route->reads_only;
    // Guards run in their listed order and refuse by throwing, so the handler runs only when all
    // of them returned.
    for (const auto& guard : route->guards) guard(request);
    return route->handler(request);
  }
  if (!path_matches.empty()) {
    throw HttpError(405, "Method Not Allowed", {{"Allow", allowed_methods(path_matches)}});
  }
  throw HttpError(404, "Not Found");
}

void WebApp::startup() const {
  for (const auto& hook : startup_hooks_) hook();
}

void WebApp::shutdown() const {
  for (const auto& hook : shutdown_hooks_) hook();
}

}  // namespace tavrio::web

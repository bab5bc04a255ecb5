#pragma once
// The web application: request layers around the routes, the failure handlers, and the start-up and
// shutdown hooks the server runs around serving.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/errors.hpp"
#include "app/web/http.hpp"
#include "app/web/route_table.hpp"
#include "app/web/router.hpp"

namespace tavrio::web {

using Next = std::function<Response(Request&)>;
// A request layer: may answer itself or pass the request on with next.
using Middleware = std::function<Response(Request&, const Next&)>;

// How failures become answers. The outermost layer uses all three; the layer just around the routes
// handles HTTP and validation failures, so that the request layers still see those answers.
struct FailureHandlers {
  std::function<Response(Request&, const HttpError&)> http;
  std::function<Response(Request&, const RequestValidationError&)> validation;
  std::function<Response(Request&, const std::exception_ptr&)> unhandled;
  // For failures the server answers before any route runs (a body over the size limit, say).
  std::function<Response(Request&, int status)> status_only;
};

class WebApp {
 public:
  WebApp(std::string title, std::string version);

  [[nodiscard]] const std::string& title() const { return title_; }
  [[nodiscard]] const std::string& version() const { return version_; }

  void set_failure_handlers(FailureHandlers handlers);
  [[nodiscard]] const FailureHandlers& failure_handlers() const { return failures_; }
  // Layers are added from the outside in: the first added sees the request first.
  void add_middleware(Middleware layer);
  // Routes match in the order they were included.
  void include_router(const Router& router);
  void on_startup(std::function<void()> hook);
  void on_shutdown(std::function<void()> hook);
  void attach_engine(db::Engine* engine) { engine_ = engine; }
  // The folder where the server keeps request bodies too large to hold in memory until their route reads them (the
  // data folder's "tmp/"); empty: the system's temporary folder.
  void set_body_spool_folder(std::string folder) { body_spool_folder_ = std::move(folder); }
  [[nodiscard]] const std::string& body_spool_folder() const { return body_spool_folder_; }

  // The whole road of one request: layers, route matching, guards, handler. Never throws.
  [[nodiscard]] Response handle(Request& request) const;
  // The body limit of the route a request would reach, when that route declares one.
  [[nodiscard]] std::optional<BodyLimit> body_limit(const std::string& method, const std::string& path) const;
  // Whether a GET of the path reaches a route (whatever its guards then say).
  [[nodiscard]] bool routes_get(std::string_view path) const;
  // An answer for a failure the server met before routing.
  [[nodiscard]] Response answer_status(Request& request, int status) const;

  void startup() const;
  void shutdown() const;

 private:
  [[nodiscard]] Response dispatch(Request& request) const;
  [[nodiscard]] Response run_layers(Request& request, std::size_t index) const;
  [[nodiscard]] Response handle_inner_failures(Request& request) const;

  std::string title_;
  std::string version_;
  FailureHandlers failures_;
  std::vector<Middleware> layers_;
  RouteTable routes_;
  std::vector<std::function<void()>> startup_hooks_;
  std::vector<std::function<void()>> shutdown_hooks_;
  db::Engine* engine_ = nullptr;
  std::string body_spool_folder_;
};

}  // namespace tavrio::web

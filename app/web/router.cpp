/*
 * Collects routes and guards under a prefix, parses path patterns, and reads typed values out of a
 * request for the handlers. Adding a route stores its pattern unparsed; routes() later joins it to
 * the prefix, parses the result and builds the guard chain, so a bad pattern throws there.
 * Including a child stores its finished routes as entries of the parent, which is how routers
 * nest. The readers that refuse a value throw a RequestValidationError naming the place, the field
 * and the reason.
 */
#include "app/web/router.hpp"

#include <stdexcept>

#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/web/http.hpp"
#include "app/web/route_table.hpp"

namespace tavrio::web {

namespace {

// A pattern of "/" or "" means the prefix itself: "/shop" and "/" give "/shop", without a trailing
// slash, which would be a different path to match_path. With both texts empty the result is empty,
// and parse_pattern refuses it.
std::string join_patterns(const std::string& prefix, const std::string& pattern) {
  if (prefix.empty()) return pattern;
  if (pattern.empty() || pattern == "/") return prefix;
  return prefix + pattern;
}

}  // namespace

// Each part becomes one segment: "/items/{id:int}" gives the literal "items" and the integer "id".
// A part not wholly wrapped in braces, such as "a{b}", is a literal. The pattern "/" gives one
// empty literal, so a parsed pattern has at least one segment, as RouteTable::index needs.
std::vector<PathSegment> parse_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') throw std::invalid_argument("a route pattern starts with '/'");
  std::vector<PathSegment> segments;
  const auto parts = SplitPath(pattern).parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto part = parts[i];
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      const auto inner = part.substr(1, part.size() - 2);
      const auto colon = inner.find(':');
      const std::string name(inner.substr(0, colon));
      const auto type = colon == std::string_view::npos ? std::string_view() : inner.substr(colon + 1);
      if (type.empty()) {
        segments.push_back({PathSegment::Kind::Text, name});
      } else if (type == "int") {
        segments.push_back({PathSegment::Kind::Integer, name});
      } else if (type == "path") {
        // match_path accepts as soon as it reaches a rest segment, so segments behind one would
        // never be compared.
        if (i + 1 != parts.size()) throw std::invalid_argument("{name:path} must be the last segment");
        segments.push_back({PathSegment::Kind::Rest, name});
      } else {
        throw std::invalid_argument("unknown path parameter type: " + std::string(type));
      }
    } else {
      segments.push_back({PathSegment::Kind::Literal, std::string(part)});
    }
  }
  return segments;
}

// Splits the path anew on each call; to try one path against many patterns, build the SplitPath
// once and use the other overload.
MatchResult match_path(const std::vector<PathSegment>& segments, std::string_view path,
                       std::map<std::string, std::string>& params) {
  return match_path(segments, SplitPath(path), params);
}

// Integer segments match any non-empty text in match_path, so this is where "/items/abc" fails for
// "{id:int}". All bad parameters are gathered before throwing, so one answer can name them all; a
// parameter absent from the map is passed over.
void check_typed_params(const std::vector<PathSegment>& segments, const std::map<std::string, std::string>& params) {
  std::vector<FieldError> errors;
  for (const auto& segment : segments) {
    if (segment.kind != PathSegment::Kind::Integer) continue;
    const auto it = params.find(segment.text);
    if (it != params.end() && !parse_int64(it->second)) {
      errors.push_back({"path", segment.text, "value is not a whole number"});
    }
  }
  if (!errors.empty()) throw RequestValidationError(std::move(errors));
}

// A name the route does not have fails with the same error as text that is not a number.
std::int64_t path_int(const Request& request, const std::string& name) {
  const auto it = request.path_params.find(name);
  const auto value = it == request.path_params.end() ? std::nullopt : parse_int64(it->second);
  if (!value) throw RequestValidationError({{"path", name, "value is not a whole number"}});
  return *value;
}

std::string form_text(const Request& request, const std::string& name) {
  return first_value(request.form(), name).value_or("");
}

// Only a missing field is refused; one that is present but empty comes back as "".
std::string required_form_text(const Request& request, const std::string& name) {
  auto value = first_value(request.form(), name);
  if (!value) throw RequestValidationError({{"form", name, "field required"}});
  return std::move(*value);
}

std::string filled_form_text(const Request& request, const std::string& name) {
  auto value = required_form_text(request, name);
  if (value.empty()) throw RequestValidationError({{"form", name, "field required"}});
  return value;
}

std::int64_t required_form_int(const Request& request, const std::string& name) {
  const auto value = parse_int64(required_form_text(request, name));
  if (!value) throw RequestValidationError({{"form", name, "value is not a whole number"}});
  return *value;
}

// The reference points into request.files, so it must not outlive the request or a change to that
// entry.
const UploadedPart& required_form_file(const Request& request, const std::string& name) {
  const auto found = request.files.find(name);
  if (found == request.files.end()) throw RequestValidationError({{"form", name, "file required"}});
  return found->second;
}

// A field the form lacks gives an empty list, not an error.
std::vector<std::string> form_values(const Request& request, const std::string& name) {
  std::vector<std::string> values;
  const auto [first, last] = request.form().equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

bool query_bool(const Request& request, const std::string& name, bool fallback) {
  const auto text = first_value(request.query(), name);
  if (!text) return fallback;
  const auto value = truth_word(*text);
  if (!value) throw RequestValidationError({{"query", name, "value is not a yes-or-no word"}});
  return *value;
}

namespace {

// Absent and blank both read as nothing, so blank has to be tested before parsing, where it could
// turn into an error. The location ends up in the error, telling a form field from a query
// parameter of the same name.
std::optional<std::int64_t> optional_int(const Params& params, const char* location, const std::string& name) {
  const auto value = first_value(params, name);
  if (!value) return std::nullopt;
  const auto text = trim(*value, kBlanks);
  if (text.empty()) return std::nullopt;
  const auto number = parse_int64(text);
  if (!number) throw RequestValidationError({{location, name, "value is not a whole number"}});
  return number;
}

}  // namespace

std::optional<std::int64_t> optional_form_int(const Request& request, const std::string& name) {
  return optional_int(request.form(), "form", name);
}

bool form_checkbox(const Request& request, const std::string& name) {
  const auto value = first_value(request.form(), name);
  // An unticked box has to be settled before truth_word, whose empty result is treated as an error
  // below.
  if (!value || trim(*value).empty()) return false;
  const auto ticked = truth_word(*value);
  if (!ticked) throw RequestValidationError({{"form", name, "value is not a yes-or-no word"}});
  return *ticked;
}

std::string query_text(const Request& request, const std::string& name) {
  return first_value(request.query(), name).value_or("");
}

std::optional<std::int64_t> optional_query_int(const Request& request, const std::string& name) {
  return optional_int(request.query(), "query", name);
}

// The fallback covers an absent or blank value: "?page=" with a fallback of 1 gives 1. Text that
// is not a number still throws.
std::int64_t query_int(const Request& request, const std::string& name, std::int64_t fallback) {
  return optional_query_int(request, name).value_or(fallback);
}

// Prefix and pattern are joined without a separator, so "/shop/" and "/items" would give
// "/shop//items" with an empty segment between. A prefix of "/" alone is refused too; the empty
// prefix stands for the root.
Router::Router(std::string prefix) : prefix_(std::move(prefix)) {
  if (!prefix_.empty() && (prefix_.front() != '/' || prefix_.back() == '/')) {
    throw std::invalid_argument("a router prefix starts with '/' and does not end with one: " + prefix_);
  }
}

// Guards are joined to the routes in routes(), so a guard also covers routes added before it.
Router& Router::guard(Guard g) {
  guards_.push_back(std::move(g));
  return *this;
}

Router& Router::add(std::string method, std::string_view pattern, Handler handler, std::vector<Guard> guards) {
  entries_.push_back({std::move(method), std::string(pattern), std::move(guards), std::move(handler)});
  return *this;
}

// Changes the entry at the back, so it has to follow its route directly in a chain. After include
// that entry is the last route of the child.
Router& Router::body_limit(std::size_t max_bytes, BodyOverflow overflow) {
  if (entries_.empty()) throw std::logic_error("body_limit: no route was added yet");
  entries_.back().max_body_bytes = max_bytes;
  entries_.back().body_overflow = overflow;
  return *this;
}

Router& Router::reads_only() {
  if (entries_.empty()) throw std::logic_error("reads_only: no route was added yet");
  entries_.back().reads_only = true;
  return *this;
}

Router& Router::get(std::string_view p, Handler h, std::vector<Guard> g) { return add("GET", p, std::move(h), std::move(g)); }
Router& Router::post(std::string_view p, Handler h, std::vector<Guard> g) { return add("POST", p, std::move(h), std::move(g)); }
Router& Router::put(std::string_view p, Handler h, std::vector<Guard> g) { return add("PUT", p, std::move(h), std::move(g)); }
Router& Router::patch(std::string_view p, Handler h, std::vector<Guard> g) { return add("PATCH", p, std::move(h), std::move(g)); }
Router& Router::del(std::string_view p, Handler h, std::vector<Guard> g) { return add("DELETE", p, std::move(h), std::move(g)); }

// Copies the child as it is now; routes or guards given to it later do not reach this router. This
// router's own prefix and guards are left out here because routes() adds them: a child route
// "/items/{id:int}" under "/shop" comes out as "/shop/items/{id:int}".
Router& Router::include(const Router& child) {
  for (auto& route : child.routes()) {
    // child.routes() already carries the child's prefix and guards.
    entries_.push_back({route.method, route.pattern, route.guards, route.handler, route.max_body_bytes,
                        route.body_overflow, route.reads_only});
  }
  return *this;
}

// Builds the list afresh from copies, leaving the entries in place, so it can be called again
// after more routes are added.
std::vector<Route> Router::routes() const {
  std::vector<Route> routes;
  routes.reserve(entries_.size());
  for (const auto& entry : entries_) {
    Route route;
    route.method = entry.method;
    route.pattern = join_patterns(prefix_, entry.pattern);
    route.segments = parse_pattern(route.pattern);
    route.guards = guards_;
    // The router's own guards go first. An included entry's guards already begin with the child's,
    // so the chain runs from the outermost router inwards to the route.
    route.guards.insert(route.guards.end(), entry.guards.begin(), entry.guards.end());
    route.handler = entry.handler;
    route.max_body_bytes = entry.max_body_bytes;
    route.body_overflow = entry.body_overflow;
    route.reads_only = entry.reads_only;
    routes.push_back(std::move(route));
  }
  return routes;
}

}  // namespace tavrio::web

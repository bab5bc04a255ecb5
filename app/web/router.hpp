#pragma once
// Routers: a prefix, guards that run for every route of the router (in order), and routes with their own
// guards. A path pattern is made of literal segments and "{name}", "{name:int}" or, last, "{name:path}".

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::web {

// The request and the answer (http.hpp), which a router only names.
class Request;
struct Response;
struct UploadedPart;

using Handler = std::function<Response(Request&)>;
// A guard refuses by throwing (an HttpError, usually); returning lets the request through.
using Guard = std::function<void(Request&)>;

struct PathSegment {
  enum class Kind { Literal, Text, Integer, Rest };
  Kind kind = Kind::Literal;
  std::string text;  // the literal, or the parameter's name
};

// What the server does with a body longer than its route's limit.
enum class BodyOverflow {
  Refuse,  // answers 413 without running the route
  // For multipart uploads: the files keep their first limit + 1 bytes (all files together) and each text field its
  // first KEPT_FIELD_BYTES; the rest of the body is read and dropped and the route runs, so that it can tell the
  // person about the size in its own words.
  KeepHead,
};
inline constexpr std::size_t KEPT_FIELD_BYTES = 64u * 1024u;

struct BodyLimit {
  std::size_t max_bytes = 0;
  BodyOverflow overflow = BodyOverflow::Refuse;
};

struct Route {
  std::string method;
  std::string pattern;
  std::vector<PathSegment> segments;
  std::vector<Guard> guards;  // the routers' guards, outermost router first, then the route's own
  Handler handler;
  std::size_t max_body_bytes = 0;  // 0: the server's default limit
  BodyOverflow body_overflow = BodyOverflow::Refuse;
  bool reads_only = false;  // its session opens a read transaction whatever the method
};

class Router {
 public:
  explicit Router(std::string prefix = "");

  Router& guard(Guard g);
  Router& get(std::string_view pattern, Handler handler, std::vector<Guard> guards = {});
  Router& post(std::string_view pattern, Handler handler, std::vector<Guard> guards = {});
  Router& put(std::string_view pattern, Handler handler, std::vector<Guard> guards = {});
  Router& patch(std::string_view pattern, Handler handler, std::vector<Guard> guards = {});
  Router& del(std::string_view pattern, Handler handler, std::vector<Guard> guards = {});
  Router& add(std::string method, std::string_view pattern, Handler handler, std::vector<Guard> guards = {});
  // The largest body the route added last accepts, where it needs more than the server's default (uploads) or far
  // less (the small forms of limits::kSmallFormBodyBytes).
  Router& body_limit(std::size_t max_bytes, BodyOverflow overflow = BodyOverflow::Refuse);
  // The route added last only reads although its method is not a safe one (a lookup posted as JSON): its session
  // opens a read transaction, so it never waits for the write lock behind the writers.
  Router& reads_only();
  // Adds a sub-router's routes under this router's prefix, behind this router's guards.
  Router& include(const Router& child);

  [[nodiscard]] const std::string& prefix() const { return prefix_; }
  // Every route with its full pattern and its whole guard chain.
  [[nodiscard]] std::vector<Route> routes() const;

 private:
  struct Entry {
    std::string method;
    std::string pattern;  // relative to the prefix
    std::vector<Guard> guards;
    Handler handler;
    std::size_t max_body_bytes = 0;
    BodyOverflow body_overflow = BodyOverflow::Refuse;
    bool reads_only = false;
  };
  std::string prefix_;
  std::vector<Guard> guards_;
  std::vector<Entry> entries_;
};

[[nodiscard]] std::vector<PathSegment> parse_pattern(std::string_view pattern);

// The result of matching a path against a route's pattern.
enum class MatchResult { NoMatch, Match };
// Matches and fills the parameters as text; typed parameters are checked by `convert_path_params`.
[[nodiscard]] MatchResult match_path(const std::vector<PathSegment>& segments, std::string_view path,
                                     std::map<std::string, std::string>& params);
// Refuses (RequestValidationError) "{name:int}" parameters that are not whole numbers.
void check_typed_params(const std::vector<PathSegment>& segments, const std::map<std::string, std::string>& params);

// A path parameter as a whole number (after the router checked it).
[[nodiscard]] std::int64_t path_int(const Request& request, const std::string& name);

// Form fields. An optional one reads as empty text when the form lacks it; a form without a required field, or
// with anything but a whole number where one is required, is malformed (RequestValidationError).
[[nodiscard]] std::string form_text(const Request& request, const std::string& name);
[[nodiscard]] std::string required_form_text(const Request& request, const std::string& name);
// A required field that counts as missing when empty (one of spaces only is there: the service judges it).
[[nodiscard]] std::string filled_form_text(const Request& request, const std::string& name);
[[nodiscard]] std::int64_t required_form_int(const Request& request, const std::string& name);
// A file field of a multipart form; a form without it (or whose field holds no file) is malformed as well.
[[nodiscard]] const UploadedPart& required_form_file(const Request& request, const std::string& name);

// Every value of a repeated form field (one per ticked box, say), in the order posted.
[[nodiscard]] std::vector<std::string> form_values(const Request& request, const std::string& name);

// Query values. A missing (or blank) one takes the fallback; one that is not a whole number, or not a yes-or-no word
// (true/false, 1/0, yes/no, on/off), is malformed (RequestValidationError).
[[nodiscard]] std::int64_t query_int(const Request& request, const std::string& name, std::int64_t fallback);
[[nodiscard]] bool query_bool(const Request& request, const std::string& name, bool fallback);
// An optional whole-number field: nothing when the form lacks it or it is blank; anything but a whole number that
// fits in 64 bits (blanks around it allowed) is malformed.
[[nodiscard]] std::optional<std::int64_t> optional_form_int(const Request& request, const std::string& name);
// A check box: false when the form lacks it or it is blank (a box left unticked), else its yes-or-no word (a
// ticked box sends "on", or the value it was given); any other word is malformed.
[[nodiscard]] bool form_checkbox(const Request& request, const std::string& name);

// Query parameters, read the same way: text ("" when absent) and optional whole numbers.
[[nodiscard]] std::string query_text(const Request& request, const std::string& name);
[[nodiscard]] std::optional<std::int64_t> optional_query_int(const Request& request, const std::string& name);

}  // namespace tavrio::web

#pragma once
// The request and answer types of our web framework. Nothing outside app/web sees cpp-httplib.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrio {
struct User;
struct RequestBadgeCounts;
namespace db {
class Engine;
class Session;
}  // namespace db
}  // namespace tavrio

namespace tavrio::web {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;
// Ordered name/value pairs of a query string or form; a name may repeat.
using Params = std::multimap<std::string, std::string>;

// One uploaded file of a multipart form.
struct UploadedPart {
  std::string filename;
  std::string content_type;
  std::string content;
};

// The signed cookie session: a small JSON object that survives between requests of one browser.
class CookieSession {
 public:
  CookieSession();
  ~CookieSession();
  CookieSession(const CookieSession&) = delete;
  CookieSession& operator=(const CookieSession&) = delete;

  [[nodiscard]] const nlohmann::json& data() const { return *data_; }
  [[nodiscard]] std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  void erase(const std::string& key);
  void replace_all(nlohmann::json data);  // loaded from the cookie, not a change
  [[nodiscard]] bool modified() const { return modified_; }

 private:
  std::unique_ptr<nlohmann::json> data_;  // always an object
  bool modified_ = false;
};

class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  std::string method;       // upper case
  std::string path;         // percent-decoded, without the query
  std::string target;       // as the client sent it: the raw path and query
  std::string query_string; // raw, without "?"
  Headers headers;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;
  bool is_https = false;
  std::map<std::string, std::string> path_params;  // filled by the router
  Params multipart_fields;                          // text fields of a multipart body
  std::multimap<std::string, UploadedPart> files;   // file fields of a multipart body
  CookieSession session;                            // the signed cookie session

  // Whether a user guard ran, and whom it found, as read in the request's own database session: every later
  // guard, the handler and the page frame take it from here instead of resolving the session cookie again.
  struct UserMarker {
    bool resolved = false;
    std::shared_ptr<const User> user;  // nothing: nobody signed in
  };
  UserMarker user_marker;
  // The badge counts of the request's rail, counted by its first render and shown by every other; set up by the
  // page frame's request layer (nothing outside it, where every render counts).
  std::shared_ptr<RequestBadgeCounts> badge_counts;
  // A CSRF token a page issued on this answer (the cookie layer then sets this one, not another).
  std::optional<std::string> issued_csrf_token;
  // Set by the router for a route that only reads: its session opens a read transaction whatever the method.
  bool route_reads_only = false;

  // The first value of a header, or "".
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
  [[nodiscard]] const std::map<std::string, std::string>& cookies() const;
  [[nodiscard]] std::optional<std::string> cookie(const std::string& name) const;
  [[nodiscard]] const Params& query() const;
  // The fields of an urlencoded or multipart body (empty for other bodies).
  [[nodiscard]] const Params& form() const;
  // The body parsed as JSON; a body that is not JSON is a validation failure.
  [[nodiscard]] nlohmann::json json() const;
  [[nodiscard]] bool is_safe_method() const;  // GET, HEAD or OPTIONS

  // The request's one database session, shared by the guards and the handler. Opened on first use with a
  // write transaction (BEGIN IMMEDIATE) for any method but GET, HEAD and OPTIONS, a read transaction
  // otherwise (and for a route that only reads); closed without a commit when the request ends.
  [[nodiscard]] db::Session& db();
  [[nodiscard]] bool has_db_session() const { return db_session_ != nullptr; }
  void attach_engine(db::Engine* engine) { engine_ = engine; }
  [[nodiscard]] db::Engine& engine() const;

 private:
  mutable std::optional<std::map<std::string, std::string>> cookies_;
  mutable std::optional<Params> query_;
  mutable std::optional<Params> form_;
  db::Engine* engine_ = nullptr;
  std::unique_ptr<db::Session> db_session_;
};

// One Set-Cookie the answer carries.
struct Cookie {
  std::string name;
  std::string value;
  std::string path = "/";
  bool http_only = true;
  bool secure = false;
  std::string same_site = "Lax";
  std::optional<long long> max_age;  // nothing: a cookie for the browser's session
};
[[nodiscard]] std::string format_set_cookie(const Cookie& cookie);

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<Cookie> cookies;

  [[nodiscard]] static Response html(std::string body, int status = 200);
  [[nodiscard]] static Response json(const nlohmann::json& body, int status = 200);
  [[nodiscard]] static Response text(std::string body, int status = 200);
  [[nodiscard]] static Response redirect(const std::string& location, int status = 303);

  void set_header(const std::string& name, std::string value);
  [[nodiscard]] std::string header(std::string_view name) const;
};

// Form and query strings: "a=1&b=x+y" with percent escapes.
[[nodiscard]] Params parse_urlencoded(std::string_view text);
[[nodiscard]] std::string percent_decode(std::string_view text, bool plus_is_space);
[[nodiscard]] std::string percent_encode(std::string_view text);
// A Content-Disposition value ("inline" or "attachment") naming a file, one well-formed header whatever the name
// holds: `filename="…"` with a plain ASCII stand-in for the name (each character outside printable ASCII, each
// quotation mark and backslash as "_"), then `filename*=UTF-8''…` with the name itself percent-encoded, which
// browsers prefer. Neither part can carry a quotation mark, CR or LF.
[[nodiscard]] std::string content_disposition(std::string_view disposition, std::string_view file_name);
// Whether a link is a page of this site a redirect may go to: a path of our own, never another site's address
// ("//host", or "/\host", which browsers read the same way), and without a control character (which could break
// the header, or which browsers drop: "/<tab>/host").
[[nodiscard]] bool is_own_site_path(std::string_view link);

// The comma-separated entries of every line of a header, in order: a proxy may add its own line rather than
// extend the one the client sent, and both lines are one list.
[[nodiscard]] std::vector<std::string> header_entries(const Request& request, std::string_view name);
// Whether the request came over HTTPS, itself or through a proxy that says so.
[[nodiscard]] bool is_secure_request(const Request& request);
// The one way the system's own code sets a cookie: SameSite=Lax, Secure on HTTPS, path "/".
void set_secure_cookie(Response& response, const Request& request, const std::string& name,
                       const std::string& value, bool http_only, std::optional<long long> max_age = std::nullopt);

// The value of a parameter, or nothing.
[[nodiscard]] std::optional<std::string> first_value(const Params& params, const std::string& name);
// "a=1; b=2" into a map; the first occurrence of a name wins.
[[nodiscard]] std::map<std::string, std::string> parse_cookie_header(std::string_view header);

}  // namespace tavrio::web

/*
 * Gives a request lazily parsed views of its cookies, query and form, builds answers, and holds
 * the codecs and header helpers they need. The first call to cookies(), query() or form() parses
 * the raw text and keeps the result, so the raw fields must be filled before it and a later change
 * to them goes unseen. The database session is likewise opened on first use and needs an engine
 * attached beforehand. Cookies gather in the response's list, and format_set_cookie turns one into
 * header text.
 */
#include "app/web/http.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio::web {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // No hex digit; percent_decode then leaves the percent sign as it stands.
  return -1;
}

bool content_type_is(const Request& request, std::string_view type) {
  // A prefix test, because parameters may follow the type, as in "multipart/form-data;
  // boundary=x". Only the header is lowered, so the type must be passed in lower case.
  return ascii_lower(request.header("Content-Type")).starts_with(type);
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return ascii_lower(x) < ascii_lower(y); });
}

CookieSession::CookieSession() : data_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
CookieSession::~CookieSession() = default;

std::optional<nlohmann::json> CookieSession::get(const std::string& key) const {
  const auto it = data_->find(key);
  if (it == data_->end()) return std::nullopt;
  return *it;
}

void CookieSession::set(const std::string& key, nlohmann::json value) {
  (*data_)[key] = std::move(value);
  modified_ = true;
}

void CookieSession::erase(const std::string& key) {
  // Erasing a key that is not there leaves the session unmodified, so it causes no new cookie.
  if (data_->erase(key) > 0) modified_ = true;
}

// Anything but an object becomes an empty one, because erasing by key throws on other JSON types.
void CookieSession::replace_all(nlohmann::json data) {
  *data_ = data.is_object() ? std::move(data) : nlohmann::json::object();
  modified_ = false;
}

Request::Request() = default;
Request::~Request() = default;

std::string Request::header(std::string_view name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

bool Request::has_header(std::string_view name) const { return headers.find(name) != headers.end(); }

const std::map<std::string, std::string>& Request::cookies() const {
  if (!cookies_) cookies_ = parse_cookie_header(header("Cookie"));
  return *cookies_;
}

std::optional<std::string> Request::cookie(const std::string& name) const {
  const auto& all = cookies();
  const auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

const Params& Request::query() const {
  if (!query_) query_ = parse_urlencoded(query_string);
  return *query_;
}

const Params& Request::form() const {
  if (!form_) {
    if (content_type_is(*this, "application/x-www-form-urlencoded")) {
      form_ = parse_urlencoded(body);
    } else if (content_type_is(*this, "multipart/form-data")) {
      form_ = multipart_fields;
    } else {
      form_ = Params{};
    }
  }
  return *form_;
}

nlohmann::json Request::json() const {
  // With exceptions off, a bad body comes back as a discarded value, which the next line turns
  // into the validation error callers expect.
  auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) throw RequestValidationError({{"body", "json", "the body is not valid JSON"}});
  return parsed;
}

bool Request::is_safe_method() const { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

db::Session& Request::db() {
  if (!db_session_) {
    db_session_ = std::make_unique<db::Session>(engine());
    // The mode is chosen once, at first use, so route_reads_only must be set before a guard or
    // handler calls db(); setting it later changes nothing.
    db_session_->begin(is_safe_method() || route_reads_only ? db::TxMode::Read : db::TxMode::Write);
  }
  return *db_session_;
}

db::Engine& Request::engine() const {
  if (engine_ == nullptr) throw std::logic_error("this request has no database engine attached");
  return *engine_;
}

std::string format_set_cookie(const Cookie& cookie) {
  std::string text = cookie.name + "=" + cookie.value + "; Path=" + cookie.path;
  // A max_age of 0 is still written and makes the browser drop the cookie; only an absent one
  // leaves the attribute out.
  if (cookie.max_age) text += "; Max-Age=" + std::to_string(*cookie.max_age);
  if (cookie.http_only) text += "; HttpOnly";
  if (cookie.secure) text += "; Secure";
  if (!cookie.same_site.empty()) text += "; SameSite=" + cookie.same_site;
  return text;
}

Response Response::html(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Response Response::json(const nlohmann::json& body, int status) {
  Response r;
  r.status = status;
  r.body = body.dump();
  r.content_type = "application/json";
  return r;
}

Response Response::text(std::string body, int status) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

Response Response::redirect(const std::string& location, int status) {
  Response r;
  r.status = status;
  r.set_header("Location", location);
  return r;
}

void Response::set_header(const std::string& name, std::string value) {
  // Headers is a multimap, so emplace alone would add a second line. The erase removes every value
  // under the name, in whatever letter case it was set.
  headers.erase(name);
  headers.emplace(name, std::move(value));
}

std::string Response::header(std::string_view name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // Reached only when two hex digits follow: "%41" gives 4 * 16 + 1 = 65, the letter "A". A
      // cut-off "%4" or a bad "%zz" is copied through unchanged.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without the cast a byte above 0x7F could be negative, which isalnum does not allow and which
    // would index outside kHex. Byte 0xC3 gives 12 and 3, so "%C3".
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

std::string content_disposition(std::string_view disposition, std::string_view file_name) {
  std::string plain;
  // Works on UTF-8 bytes but writes one "_" per character: "é.pdf" starts with C3 A9, the lead
  // byte C3 becomes "_", A9 is skipped, and the result is "_.pdf".
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    constexpr unsigned char kFirstContinuation = 0x80;
    constexpr unsigned char kFirstLead = 0xC0;
    if (byte >= kFirstContinuation && byte < kFirstLead) continue;  // the rest of a character already replaced
    const bool printable = byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\';
    plain += printable ? c : '_';
  }
  return std::string(disposition) + "; filename=\"" + plain + "\"; filename*=UTF-8''" + percent_encode(file_name);
}

bool is_own_site_path(std::string_view link) {
  const bool path_of_ours = link.starts_with('/') && !link.starts_with("//") && !link.starts_with("/\\");
  // The cast keeps the bytes of UTF-8 characters, 0x80 and up, from counting as control characters
  // where char is signed.
  const bool printable =
      std::ranges::none_of(link, [](char c) { return static_cast<unsigned char>(c) < 0x20U || c == 0x7F; });
  return path_of_ours && printable;
}

Params parse_urlencoded(std::string_view text) {
  Params params;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // After the last pair there is no "&", so the rest becomes empty and the loop ends.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Split first, decode after, so an escaped "%26" or "%3D" stays part of its name or value.
    // Only the first "=" separates: "a=b=c" gives "a" the value "b=c", and a bare "flag" gets an
    // empty value.
    const auto eq = pair.find('=');
    const auto name = percent_decode(pair.substr(0, eq), true);
    const auto value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    params.emplace(name, value);
  }
  return params;
}

std::optional<std::string> first_value(const Params& params, const std::string& name) {
  const auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> parse_cookie_header(std::string_view header) {
  std::map<std::string, std::string> cookies;
  while (!header.empty()) {
    const auto semi = header.find(';');
    const std::string_view pair = trim(header.substr(0, semi), kBlanks);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const auto eq = pair.find('=');
    // A piece without "=" or with nothing before it, such as "=x", is skipped and the rest of the
    // header is still read.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = trim(pair.substr(eq + 1), kBlanks);
    // The length check keeps a value that is a single quotation mark from being taken for both the
    // opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    cookies.emplace(std::string(trim(pair.substr(0, eq), kBlanks)), std::string(value));
  }
  return cookies;
}

std::vector<std::string> header_entries(const Request& request, std::string_view name) {
  std::vector<std::string> entries;
  // Equal keys of a multimap stay in insertion order, so entries come out in the order the lines
  // were added.
  const auto [first, last] = request.headers.equal_range(name);
  for (auto line = first; line != last; ++line) {
    std::string_view text = line->second;
    while (!text.empty()) {
      const auto comma = text.find(',');
      // Empty entries between commas are kept, but a trailing comma adds none: "a,,b" gives "a",
      // "" and "b", while "a," gives only "a".
      entries.emplace_back(trim(text.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  return entries;
}

bool is_secure_request(const Request& request) {
  if (request.is_https) return true;
  const auto entries = header_entries(request, "X-Forwarded-Proto");
  return !entries.empty() && ascii_lower(entries.front()) == "https";
}

void set_secure_cookie(Response& response, const Request& request, const std::string& name,
                       const std::string& value, bool http_only, std::optional<long long> max_age) {
  // Drops a cookie of the same name set earlier on this answer, so the last call wins and the
  // browser does not get two values for it.
  std::erase_if(response.cookies, [&](const Cookie& c) { return c.name == name; });
  Cookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.http_only = http_only;
  cookie.secure = is_secure_request(request);
  cookie.same_site = "Lax";
  cookie.max_age = max_age;
  response.cookies.push_back(std::move(cookie));
}

}  // namespace tavrio::web

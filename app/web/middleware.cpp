/*
 * Keeps the session in a signed cookie and serves static files from a folder. On the way in, the
 * session is loaded from the cookie if its signature holds; once the next layer has returned, it
 * is signed and sent back if something changed it. The static router checks the path, reads the
 * whole file into memory, and answers 404 alike for a refused path and a file it cannot read.
 */
#include "app/web/middleware.hpp"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/base/crypto.hpp"

namespace tavrio::web {

std::string sign_session(const nlohmann::json& data, const std::string& secret_key) {
  // The signature covers the encoded text, not the JSON, so checking it needs no identical
  // re-dump. The payload is signed but not encrypted: whoever holds the cookie can read it.
  const auto payload = crypto::base64url_encode(data.dump());
  return payload + "." + crypto::base64url_encode(crypto::hmac_sha256(secret_key, payload));
}

std::optional<nlohmann::json> unsign_session(const std::string& value, const std::string& secret_key) {
  // The base64url alphabet has no dot, so the last one separates payload from signature.
  const auto dot = value.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto payload = value.substr(0, dot);
  const auto signature = crypto::base64url_decode(value.substr(dot + 1));
  // Checked before the payload is decoded, so only text signed with this key reaches the JSON
  // parser.
  if (!signature || !crypto::constant_time_equals(*signature, crypto::hmac_sha256(secret_key, payload))) {
    return std::nullopt;
  }
  const auto text = crypto::base64url_decode(payload);
  if (!text) return std::nullopt;
  auto data = nlohmann::json::parse(*text, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return std::nullopt;
  return data;
}

Middleware signed_cookie_session(std::string secret_key, std::function<bool(const Request&)> is_secure) {
  return [secret = std::move(secret_key), is_secure = std::move(is_secure)](Request& request, const Next& next) {
    if (const auto cookie = request.cookie(SESSION_COOKIE)) {
      // A cookie that fails the check is ignored: the request goes on with an empty, unmodified
      // session.
      if (auto data = unsign_session(*cookie, secret)) request.session.replace_all(std::move(*data));
    }
    // Handlers change the session inside this call, so the cookie can only be made after it. An
    // exception from next() passes through and no cookie is written.
    Response response = next(request);
    if (request.session.modified()) {
      Cookie cookie;
      cookie.name = SESSION_COOKIE;
      cookie.value = sign_session(request.session.data(), secret);
      cookie.secure = is_secure(request);
      if (request.session.data().empty()) cookie.max_age = 0;  // an emptied session deletes the cookie
      response.cookies.push_back(std::move(cookie));
    }
    return response;
  };
}

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".ico", "image/x-icon"},
      {".webp", "image/webp"},               {".woff2", "font/woff2"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"}, {".map", "application/json"},
  };
  // The extension is compared with its letter case, so ".PNG" gets the general binary type.
  const auto it = kTypes.find(file.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

namespace {

// A relative path made only of ordinary names: no "..", no hidden entries, no backslashes or NULs.
bool is_safe_relative_path(const std::string& relative) {
  if (relative.empty() || relative.find('\\') != std::string::npos || relative.find('\0') != std::string::npos) {
    return false;
  }
  std::size_t start = 0;
  // The start may equal the length: for "css/" it reaches 4, and the empty last part is refused,
  // as are "/css" and "a//b".
  while (start <= relative.size()) {
    const auto slash = relative.find('/', start);
    const auto part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part.front() == '.') return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::error_code error;
  // With the error code, a missing file or a folder gives nothing instead of an exception.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

Router static_files(const std::string& prefix, std::filesystem::path folder) {
  Router router(prefix);
  router.get("/{file:path}", [root = std::move(folder)](Request& request) {
    const auto& relative = request.path_params.at("file");
    // Must come before the path is joined: root / relative would drop the root for an absolute
    // path, and ".." would climb out of it.
    if (!is_safe_relative_path(relative)) throw HttpError(404, "No such static file");
    auto bytes = read_whole_file(root / relative);
    if (!bytes) throw HttpError(404, "No such static file");
    Response response;
    response.body = std::move(*bytes);
    response.content_type = content_type_for(relative);
    response.set_header("Cache-Control", "public, max-age=3600");
    return response;
  });
  return router;
}

}  // namespace tavrio::web

#pragma once
// Request layers and routers of the framework itself: the signed cookie session and the static files.

#include <filesystem>
#include <string>

#include "app/web/app.hpp"

namespace tavrio::web {

inline constexpr const char* SESSION_COOKIE = "session";

// The signed cookie session: loads `request.session` from a cookie signed with HMAC-SHA256 under the
// secret, and writes the cookie back when a handler changed it. A cookie whose signature does not
// verify is ignored, as if there were none.
// `is_secure` says whether a request arrived over HTTPS (the cookie is then sent Secure).
[[nodiscard]] Middleware signed_cookie_session(std::string secret_key,
                                               std::function<bool(const Request&)> is_secure);

// The cookie's value for some session data, and the data of a cookie's value (nothing when forged).
[[nodiscard]] std::string sign_session(const nlohmann::json& data, const std::string& secret_key);
[[nodiscard]] std::optional<nlohmann::json> unsign_session(const std::string& value, const std::string& secret_key);

// GET and HEAD of the files below a folder, under a prefix ("/static"). Paths are checked to stay inside
// the folder; anything else is a 404.
[[nodiscard]] Router static_files(const std::string& prefix, std::filesystem::path folder);
[[nodiscard]] std::string content_type_for(const std::filesystem::path& file);

}  // namespace tavrio::web

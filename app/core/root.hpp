#pragma once
// The root address and the signed-in check it needs.

#include <cstdint>
#include <optional>

#include "app/web/router.hpp"

namespace tavrio {

inline constexpr const char* SESSION_TOKEN_COOKIE = "tavrio_session";

// The user whose unexpired session the request's `tavrio_session` cookie names, when that user is active.
[[nodiscard]] std::optional<std::int64_t> signed_in_user_id(web::Request& request);

// GET "/": 303 to "/login" with nobody signed in, to "/dashboard" otherwise.
[[nodiscard]] web::Router root_router();

}  // namespace tavrio

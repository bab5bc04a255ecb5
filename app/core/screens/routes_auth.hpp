#pragma once
// The sign-in screens: "/login", "/forgot-password", "/change-password" and "/logout".

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router auth_router();

}  // namespace tavrio

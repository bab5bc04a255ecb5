#pragma once
// The organisation screens of the core router; for now the dashboard ("/dashboard"), where a sign-in lands.

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router organisation_router();

}  // namespace tavrio

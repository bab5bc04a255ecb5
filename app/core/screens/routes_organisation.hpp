#pragma once
// The organisation screens of the core router: the dashboard ("/dashboard"), where a sign-in lands; the business
// profile and its logo ("/core", "/core/logo", "/core/logo-file"); the branch switch ("/branch/switch"); and the
// branches ("/core/branches/...").

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router organisation_router();

}  // namespace tavrio

#pragma once
// The people screens of the core router: the users of the business ("/core/users", with the temporary passwords
// shown once) and the roles with their permission codes ("/core/roles").

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router access_router();

}  // namespace tavrio

#pragma once
// The core screens' router: no prefix, the CSRF check on every route, and the sub-routers of the core.

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router core_router();

}  // namespace tavrio

#pragma once
// The asset screens under "/assets": the register, the new-asset form, one detail page per asset carrying every
// action on it (hand-out and return, maintenance, depreciation history, disposal), the monthly depreciation run
// and the categories. The registrar mounts the router behind the module switch and the CSRF check; every route
// names its own permission.

#include "app/web/router.hpp"

namespace tavrio::assets {

[[nodiscard]] web::Router router();

}  // namespace tavrio::assets

#pragma once
// The root address.

#include "app/web/router.hpp"

namespace tavrio {

// GET "/": 303 to "/login" with nobody signed in, to "/dashboard" otherwise.
[[nodiscard]] web::Router root_router();

}  // namespace tavrio

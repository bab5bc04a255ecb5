#pragma once
// The modules screen of the core router ("/core/modules"): every module with what it needs and what needs it,
// switched on and off one at a time, and the business-category presets.

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router modules_router();

}  // namespace tavrio

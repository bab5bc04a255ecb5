#pragma once
// The maintenance screens of the core router: the workspace search behind the page frame's search box
// ("/core/search") and the audit-log viewer ("/core/audit-log").

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router maintenance_router();

}  // namespace tavrio

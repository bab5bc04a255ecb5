#pragma once
// The maintenance screens of the core router: the workspace search behind the page frame's search box
// ("/core/search") and the audit-log viewer ("/core/audit-log").

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router maintenance_router();

// The workspace search fragment ("core/_search.html") for the query's `q` and `group`: served at "/core/search"
// and, the same, by the notifications router.
[[nodiscard]] web::Response workspace_search(web::Request& request);

}  // namespace tavrio

#pragma once
// The accounting module's screens, on one router that the registrar mounts under "/accounting" behind the module
// switch, "accounting.view" and the CSRF check. A route's own permission is demanded on top of those.
//
// Shared rules of these screens: every query is limited to the signed-in user's business, and a record of another
// business named by id is treated exactly like one that does not exist; each POST commits once on success and
// every refusal rolls back first; a refusal without a page of its own answers 400, its sentence going to the log.

#include "app/web/router.hpp"

namespace tavrio::accounting {

[[nodiscard]] web::Router router();

}  // namespace tavrio::accounting

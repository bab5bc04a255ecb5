#pragma once
// The people screens under "/hr": the employee list and its filters, the new and edit forms with the warnings they
// ask to be confirmed, the profile with its tabs (open to the person the record is linked to even without HR
// rights), the checklist ticks and added tasks, linking a user account, and termination. The router carries only
// the module switch and the CSRF check; each route asks for its own permission.

#include "app/web/router.hpp"

namespace tavrio::hr {

[[nodiscard]] web::Router router();

}  // namespace tavrio::hr

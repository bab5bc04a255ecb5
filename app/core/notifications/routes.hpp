#pragma once
// The notification screens, mounted under "/notifications" (the registrar adds the module switch and the CSRF
// check): the inbox page, the bell and dropdown fragments the page frame fetches, read, open, snooze and read-all,
// the per-type preferences, and the workspace search served again. Every route needs only a signed-in person, who
// only ever reads and changes their own rows.

#include "app/web/router.hpp"

namespace tavrio::notifications {

[[nodiscard]] web::Router routes();

}  // namespace tavrio::notifications

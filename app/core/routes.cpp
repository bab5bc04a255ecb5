#include "app/core/routes.hpp"

#include "app/core/routes_auth.hpp"
#include "app/core/routes_integrity.hpp"
#include "app/core/routes_maintenance.hpp"
#include "app/core/routes_organisation.hpp"
#include "app/core/security.hpp"

namespace tavrio {

// The sub-routers in their order: sign-in, organisation, maintenance, integrity. The import, user, role, module,
// settings, session and sharing screens take their places between them as they land.
web::Router core_router() {
  web::Router router;
  router.guard(verify_csrf);
  router.include(auth_router());
  router.include(organisation_router());
  router.include(maintenance_router());
  router.include(integrity_router());
  return router;
}

}  // namespace tavrio

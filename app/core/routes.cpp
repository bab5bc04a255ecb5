#include "app/core/routes.hpp"

#include "app/core/routes_auth.hpp"
#include "app/core/routes_maintenance.hpp"
#include "app/core/routes_organisation.hpp"
#include "app/core/routes_settings.hpp"
#include "app/core/security.hpp"

namespace tavrio {

// The sub-routers in their order: sign-in, organisation, settings, maintenance. The import, user, role, module,
// session and sharing screens take their places between them as they land.
web::Router core_router() {
  web::Router router;
  router.guard(verify_csrf);
  router.include(auth_router());
  router.include(organisation_router());
  router.include(settings_router());
  router.include(maintenance_router());
  return router;
}

}  // namespace tavrio

#include "app/core/screens/routes.hpp"

#include "app/core/access/security.hpp"
#include "app/core/screens/routes_access.hpp"
#include "app/core/screens/routes_auth.hpp"
#include "app/core/screens/routes_devices.hpp"
#include "app/core/screens/routes_integrity.hpp"
#include "app/core/screens/routes_maintenance.hpp"
#include "app/core/screens/routes_modules.hpp"
#include "app/core/screens/routes_organisation.hpp"
#include "app/core/screens/routes_printing.hpp"
#include "app/core/screens/routes_settings.hpp"
#include "app/core/screens/routes_tax_rates.hpp"

namespace tavrio {

// The sub-routers in their order: sign-in, organisation, settings, the people and module screens, the devices,
// maintenance, integrity. The import screens take their place between them as they land.
web::Router core_router(const sharing::AddressSource& lan_addresses) {
  web::Router router;
  router.guard(verify_csrf);
  router.include(auth_router());
  router.include(organisation_router());
  router.include(settings_router());
  router.include(printing_settings_router());
  router.include(access_router());
  router.include(modules_router());
  router.include(devices_router(lan_addresses));
  router.include(maintenance_router());
  router.include(integrity_router());
  router.include(tax_rates_router());
  return router;
}

}  // namespace tavrio

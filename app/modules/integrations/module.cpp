/*
 * Hands the registrar two routers, the second named "efris", and the generator behind the
 * failed-submissions notice, so the application reaches this module's screens and notice through
 * one call.
 */
#include "app/modules/integrations/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/modules/integrations/notices.hpp"
#include "app/modules/integrations/routes.hpp"

namespace tavrio::integrations {

void register_module(modules::Registrar& registrar) {
  registrar.router(efris::integrations_router())
      .router("efris", efris::efris_router())
      .notification_generator("failed_integrations", efris::failed_integration_notices);
}

}  // namespace tavrio::integrations

/*
 * Hooks payroll into the application in one chain of calls on the registrar: its permissions, its
 * router, and payroll_deadlines as a notification generator under that same name.
 */
#include "app/modules/payroll/module.hpp"

#include "app/core/modules/registrar.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/modules/payroll/permissions.hpp"
#include "app/modules/payroll/routes.hpp"
#include "app/modules/payroll/statutory_reminders.hpp"

namespace tavrio::payroll {

void register_module(modules::Registrar& registrar) {
  registrar.permissions(MODULE_PERMISSIONS)
      .router(router())
      .notification_generator("payroll_deadlines", payroll_deadlines);
}

}  // namespace tavrio::payroll

#pragma once
// The customer and supplier screens under "/crm": the customer list with its live-search rows and balances, the
// customer form with its duplicate warning, the customer page with its statement, notes and recent events, the
// full timeline, the supplier list and form, and the contacts workspace. The router's own guards (the module
// switch, crm.view and the CSRF check) come from the registrar; routes that change data demand more.

#include "app/web/router.hpp"

namespace tavrio::crm {

[[nodiscard]] web::Router router();

}  // namespace tavrio::crm

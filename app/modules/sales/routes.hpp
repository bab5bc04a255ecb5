#pragma once
// The sales router: one router that takes in the sales screens' routers in this order: the sale screen (routes_till),
// the invoice screens, the void and return screens and the end-of-day till close. Each is written relative to
// "/sales"; the registrar mounts the whole under "/sales" behind the module switch "sales", the permission
// "sales.view" and the CSRF check of every method but GET, HEAD and OPTIONS, so no route escapes those three guards.
// Each route then requires what it does ("sales.create", "sales.void", ...).

#include "app/web/router.hpp"

namespace tavrio::sales {

[[nodiscard]] web::Router sales_router();

}  // namespace tavrio::sales

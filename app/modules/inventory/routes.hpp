#pragma once
// The inventory screens: the product list with its live search, the product form with extra barcodes, the
// low-stock view with an order suggestion, the product search in JSON, transfers, adjustments and stock takes. The
// registrar mounts the router under "/inventory" behind the module switch, "inventory.view" and the CSRF check;
// routes that do more than look test their own permission.

#include "app/web/router.hpp"

namespace tavrio::inventory {

[[nodiscard]] web::Router inventory_router();

}  // namespace tavrio::inventory

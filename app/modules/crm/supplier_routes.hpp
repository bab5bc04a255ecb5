#pragma once
// The supplier list (searched live) and the supplier form of the crm router.

#include "app/web/router.hpp"

namespace tavrio::crm {

void add_supplier_routes(web::Router& router);

}  // namespace tavrio::crm

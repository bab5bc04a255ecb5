#pragma once
// The adjustment screen of the inventory router: find a product (typed or scanned), see its stock at a branch and
// set it to what is on the shelf, with a reason. Every route needs inventory.adjust.

#include "app/web/router.hpp"

namespace tavrio::inventory {

void add_adjustment_routes(web::Router& router);

}  // namespace tavrio::inventory

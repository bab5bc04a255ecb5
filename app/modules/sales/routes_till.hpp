#pragma once
// The sale screen at "/sales" and its JSON routes: the catalogue search and lookup by id, the customer search and
// quick creation, holding, listing and resuming carts, the held sales page, completing a sale, and the receipt page
// a completed sale names. Every route requires "sales.create" except the receipt page ("sales.view").

#include "app/web/router.hpp"

namespace tavrio::sales {

[[nodiscard]] web::Router sale_screen_routes();

}  // namespace tavrio::sales

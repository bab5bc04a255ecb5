#pragma once
// The stock take screens of the inventory router: the branch's stock takes and the start of a new one, the count
// screen with its scan-by-scan post, the variance review and the approval. Every route needs
// inventory.stocktake; a stock take of another business is answered as not found.

#include "app/web/router.hpp"

namespace tavrio::inventory {

void add_stocktake_routes(web::Router& router);

}  // namespace tavrio::inventory

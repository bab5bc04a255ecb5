#pragma once
// The transfer screens of the inventory router: the list, the new-transfer form with its JSON post, a transfer's
// page, its dispatch and its receipt. Every one needs inventory.transfer.

#include "app/web/router.hpp"

namespace tavrio::inventory {

void add_transfer_routes(web::Router& router);

}  // namespace tavrio::inventory

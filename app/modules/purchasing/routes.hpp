#pragma once
// The purchasing screens under "/purchasing": purchase orders with their approval, goods receipt against an order
// or without one, and the landed costs of a receipt.

#include "app/web/router.hpp"

namespace tavrio::purchasing {

[[nodiscard]] web::Router router();

}  // namespace tavrio::purchasing

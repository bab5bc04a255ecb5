#pragma once
// The manufacturing screens under "/manufacturing": production orders with every step of an order on its page,
// bills of materials with their rolled-up unit costs, and the work centres.

#include "app/web/router.hpp"

namespace tavrio::manufacturing {

[[nodiscard]] web::Router router();

}  // namespace tavrio::manufacturing

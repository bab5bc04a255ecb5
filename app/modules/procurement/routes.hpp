#pragma once
// The procurement screens under "/procurement": the catalogue, requisitions and their RFQs, supplier rates, the
// rate comparison with its CSV export, a product's price intelligence and the award of a supplier.

#include "app/web/router.hpp"

namespace tavrio::procurement {

[[nodiscard]] web::Router router();

}  // namespace tavrio::procurement

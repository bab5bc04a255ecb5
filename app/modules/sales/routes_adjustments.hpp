#pragma once
// The two ways of changing a sale after the fact, under "/sales": voiding an invoice ("sales.void") and taking goods
// back against it ("sales.create"). Each page finds the invoice by number among the newest the user may see, shows
// its lines, and answers a refusal on the same page with its sentence.

#include "app/web/router.hpp"

namespace tavrio::sales {

[[nodiscard]] web::Router void_and_return_routes();

}  // namespace tavrio::sales

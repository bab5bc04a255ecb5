#pragma once
// The invoice screens under "/sales": the invoice list with its search, one invoice read-only with a later payment
// taken against it, the reprint of its receipt on the till's printer, and the credit-override request for a customer
// whose credit limit stops a sale. A sale is never edited here: void and return leave their own records.

#include "app/web/router.hpp"

namespace tavrio::sales {

[[nodiscard]] web::Router invoice_routes();

}  // namespace tavrio::sales

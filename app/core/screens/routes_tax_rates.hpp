#pragma once
// The tax-rate screen of the core settings router ("/core/tax-rates"), for holders of "core.manage_settings": the
// business's rates, newest first, and the form that adds one, optionally as the default of its tax type. Rates are
// never edited or removed here; a change of rate is a new row. Within a business a tax type has at most one
// default, which is the row the rest of the system reads.

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router tax_rates_router();

}  // namespace tavrio

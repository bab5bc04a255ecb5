#pragma once
// The settings screens of the core router: the document-numbering counters ("/core/document-numbering"). The
// tax-rate screens are routes_tax_rates', the receipt and printer screens routes_printing's.

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router settings_router();

}  // namespace tavrio

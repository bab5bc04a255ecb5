#pragma once
// The settings screens of the core router: the document-numbering counters ("/core/document-numbering"). The
// tax-rate, receipt and printer screens join them as they land.

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router settings_router();

}  // namespace tavrio

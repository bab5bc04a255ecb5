#pragma once
// The settings screens of printing: the business's receipt settings ("/core/receipt-settings") and the printer
// settings with the installation printer, each till's print mode and network printer, and test prints
// ("/core/printer-settings").

#include "app/web/router.hpp"

namespace tavrio {

[[nodiscard]] web::Router printing_settings_router();

}  // namespace tavrio

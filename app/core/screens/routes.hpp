#pragma once
// The core screens' router: no prefix, the CSRF check on every route, and the sub-routers of the core.

#include "app/core/maintenance/sharing.hpp"
#include "app/web/router.hpp"

namespace tavrio {

// `lan_addresses`: this machine's addresses on the shop network, as the sharing screen lists them.
[[nodiscard]] web::Router core_router(const sharing::AddressSource& lan_addresses);

}  // namespace tavrio

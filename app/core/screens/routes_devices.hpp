#pragma once
// The device screens of the core router: the devices signed in to the business ("/core/sessions"), signed out one
// at a time or all at once, and network sharing with the quiet hours ("/core/sharing").

#include "app/core/maintenance/sharing.hpp"
#include "app/web/router.hpp"

namespace tavrio {

// `lan_addresses`: where the sharing screen finds this machine's addresses on the shop network.
[[nodiscard]] web::Router devices_router(sharing::AddressSource lan_addresses);

}  // namespace tavrio

#pragma once
// The integrations screens: the status page "/integrations" with its cards, and the EFRIS reconciliation screens
// under "/integrations/efris" (the queue, one entry with its attempts, re-queueing a failed entry, and the
// connection settings, credentials, certification and switch). Both routers sit behind the integrations module
// switch, "core.manage_settings" and the CSRF check. Entries belong to the signed-in user's business through
// their invoice. The pages show the credentials' fingerprint and when they were stored, never the bundle.

#include "app/web/router.hpp"

namespace tavrio::efris {

inline constexpr int PAGE_SIZE = 50;

[[nodiscard]] web::Router efris_router();
[[nodiscard]] web::Router integrations_router();

}  // namespace tavrio::efris

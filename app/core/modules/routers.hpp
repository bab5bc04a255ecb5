#pragma once
// The application's routers in their one order, which route matching follows. A module's router is mounted
// under its prefix behind, in this order, the module switch guard, its base permission (where it has one) and
// the CSRF check, so that no module can forget one; the core's own routers carry their CSRF check themselves.

#include <array>
#include <string_view>

#include "app/web/router.hpp"

namespace tavrio::modules {

struct RouterSlot {
  std::string_view name;        // a module's key (or "efris", the integrations module's second router), or a
                                // core router's name
  std::string_view prefix;      // "" for none
  std::string_view module;      // the module whose switch guards it; empty for a core router
  std::string_view permission;  // the base permission every route needs; empty for none
};

extern const std::array<RouterSlot, 27> ROUTER_SLOTS;

// The slot of a name, or nothing.
[[nodiscard]] const RouterSlot* router_slot(std::string_view name);

// A module's routes under its slot's prefix and guards. A slot of a core router is a programming error.
[[nodiscard]] web::Router guarded_router(const RouterSlot& slot, const web::Router& routes);

// The routes of a core slot that belongs to no module ("dashboard_cards", "updater") under the slot's prefix,
// behind a signed-in person and the CSRF check; the routes check their own permissions. A module's slot is a
// programming error.
[[nodiscard]] web::Router signed_in_router(const RouterSlot& slot, const web::Router& routes);

}  // namespace tavrio::modules

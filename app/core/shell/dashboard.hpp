#pragma once
// The dashboard, where a sign-in lands: a greeting, the cards the person may see (the registered ones whose
// module is on and whose permission the person holds), and the start tiles of the rail's groups. The cards'
// router answers each card's figures on its own.

#include <vector>

#include "app/core/shell/dashboard_card.hpp"
#include "app/web/router.hpp"

namespace tavrio {

// Installed once by the assembly from the module catalogue, before serving; read by every dashboard.
void install_dashboard_cards(std::vector<DashboardCard> cards);

// GET "/dashboard".
[[nodiscard]] web::Response dashboard_page(web::Request& request);

// The routes under "/dashboard/cards": GET "/{key}" draws one card for a signed-in person who may see it, answers
// an empty fragment for one who may not (a card the role lost while the page was open), and 404 for no such card.
[[nodiscard]] web::Router dashboard_cards_router();

}  // namespace tavrio

#pragma once
// The approval screens under "/approvals": the user's queue with approve and reject, any request with its trail, the
// business's resolved requests, delegations, and the rules a rules manager adds and switches off. Every decision
// and every check of the data is the engine's.

#include "app/web/router.hpp"

namespace tavrio::approvals {

[[nodiscard]] web::Router routes();

}  // namespace tavrio::approvals

#pragma once
// The end-of-day screens under "/sales": the count form with the expected takings of the active branch and its
// recent closes, the close itself and a stored close's page. Every route needs "sales.close_day" beside the sales
// router's own guards.

#include "app/web/router.hpp"

namespace tavrio::sales {

[[nodiscard]] web::Router end_of_day_routes();

}  // namespace tavrio::sales

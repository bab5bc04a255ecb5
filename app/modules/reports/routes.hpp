#pragma once
// The report screens, on one router that the registrar mounts under "/reports" behind the module switch,
// "reports.view" and the CSRF check: the catalogue of the reports a user may see with their favourites, a report's
// page with the shared form (a date range and a branch), and a run answered as one page of its result table.
//
// A report is visible while its module is enabled for the business and the user's role holds its exact permission
// code (implied codes do not count; a user without a role holds nothing). Any other key, a report of a switched-off
// module included, answers 404 "Report not found"; the key from the path is only ever a registry lookup.

#include "app/web/router.hpp"

namespace tavrio::reports {

[[nodiscard]] web::Router router();

}  // namespace tavrio::reports

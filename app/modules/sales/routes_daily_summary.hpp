#pragma once
// The daily sales summary's own screens beside the report catalogue: its page for one business day and one branch,
// its print on the installation's receipt printer and its PDF. The sales module serves them among the report
// screens (under "/reports", behind the reports switch, "reports.view" and the CSRF check, then the sales switch).
//
// Each route reads the day from the query's `date` (anything but an ISO date gives the business's today) and the
// branch from `branch_id` (a value that is not a whole number is malformed, 422), resolved as the report screens
// resolve a branch; so the summary always covers one branch, and the whole business only when it has none.

#include <string_view>

#include "app/web/router.hpp"

namespace tavrio::sales {

inline constexpr std::string_view DAILY_SUMMARY_PATH = "/reports/daily-summary";
inline constexpr std::string_view DAILY_SUMMARY_PDF_PATH = "/reports/daily-summary/pdf";

// The routes, relative to the reports router's prefix.
[[nodiscard]] web::Router daily_summary_routes();

}  // namespace tavrio::sales

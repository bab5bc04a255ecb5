/*
 * Turns the differences that reconcile finds between the roll-ups and the invoice lines into a
 * check result for one business. It repairs nothing itself: each offence names the rebuild to run.
 */
#include "app/modules/sales/integrity.hpp"

#include <string>

#include "app/db/session.hpp"
#include "app/modules/sales/rollups.hpp"

namespace tavrio::sales {

namespace {

constexpr std::string_view kRebuildSalesRollups = "Settings > Data integrity > Rebuild sales roll-ups";

}  // namespace

integrity::CheckResult check_sales_rollups_match_lines(db::Session& db, std::int64_t business_id) {
  integrity::CheckResult result{
      .key = std::string(SALES_ROLLUP_CHECK),
      .name = "Sales roll-ups agree with the lines",
      .description = "Sales by product/category/margin are answered from daily roll-ups; those must agree with the "
                     "invoice lines."};
  result.checked_count =
      db.scalar_int64("SELECT COUNT(*) FROM sales_daily_totals WHERE business_id = ?", business_id).value_or(0);
  const auto differences = reconcile(db, business_id);
  for (const auto& difference : differences) {
    // Stops the listing at the limit while passed still follows the full list: 60 differences give
    // 50 offences and a failed check.
    if (result.offenses.size() == LISTED_ROLLUP_DIFFERENCES) break;
    // A text without a colon becomes the day whole, since find then gives npos.
    result.offenses.push_back({{"day", difference.substr(0, difference.find(':'))},
                               {"detail", difference},
                               {"fix", std::string(kRebuildSalesRollups)}});
  }
  result.passed = differences.empty();
  return result;
}

}  // namespace tavrio::sales

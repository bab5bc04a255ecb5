#pragma once
// The read side of the procurement screens: the dashboard's status counts, the requisition queue, a product's
// price intelligence and the rows of the rate-comparison export. Nothing here writes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/procurement/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::procurement {

inline constexpr const char* EVALUATE_PERMISSION = "procurement.evaluate";

// Whether the user may see costs: holds "procurement.evaluate", implied codes and the Owner role included.
[[nodiscard]] bool user_can_view_costs(db::Session& db, const User& user);

// Each requisition status present in the business, with its number of requisitions.
[[nodiscard]] std::map<std::string, std::int64_t> procurement_dashboard(db::Session& db, std::int64_t business_id);

// Every requisition of the business: those without a required date first, then by required date, date and id.
[[nodiscard]] std::vector<Requisition> requisition_queue(db::Session& db, std::int64_t business_id);

// What the business's suppliers quoted for a product, newest quotation first, then highest id. The figures are
// nothing without a rate; the average is the mean of the evaluated rates to six places.
struct PriceIntelligence {
  std::int64_t product_id = 0;
  std::vector<std::int64_t> suppliers{};  // distinct, ascending
  std::optional<Money> lowest_rate{};
  std::optional<Money> highest_rate{};
  std::optional<Decimal> average_rate{};
  std::optional<Money> last_purchase_rate{};  // of the newest quotation
  std::vector<SupplierRate> previous_rates{};
};

// Refused with 403 "procurement.evaluate is required" unless user_can_view_costs.
[[nodiscard]] PriceIntelligence item_price_intelligence(db::Session& db, std::int64_t product_id, const User& user);

// One row of "rate-comparison.csv".
struct ComparisonExportRow {
  std::int64_t rank = 0;
  std::int64_t supplier_id = 0;
  Money basic_rate = 0;
  Money vat = 0;
  Money transport = 0;
  std::optional<std::int64_t> delivery_days{};
  std::optional<std::string> payment_terms{};
  Money evaluated_rate = 0;
};

// The ranked rates of a requisition line (compare_rates) as export rows, in rank order; refused with 403 unless
// user_can_view_costs.
[[nodiscard]] std::vector<ComparisonExportRow> comparison_export_rows(db::Session& db, std::int64_t requisition_item_id,
                                                                      const User& user);

// The export's text: the header row, then one row per export row.
[[nodiscard]] std::string comparison_csv(const std::vector<ComparisonExportRow>& rows);

}  // namespace tavrio::procurement

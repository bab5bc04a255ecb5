#pragma once
// Production orders: one branch makes a planned quantity of a product from one bill version. An order is created
// "draft", started, told what it consumed (as often as needed, each time replacing the last), and completed once in
// the caller's transaction: the components leave stock at their cost price, the finished units enter at the
// computed unit cost, and one journal entry moves the value to finished goods. Shortfalls are shown, never
// enforced. Work centres give an order its labour rate and overhead; quality checks record findings.
//
// Every operation adds and flushes and never commits; refusals are ValueErrors with their sentence. The ledger's
// own refusals (an account role without an account, a closed period) pass through as they are.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/accounting/tables.hpp"
#include "app/modules/manufacturing/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::manufacturing {

// A component short at the order's branch.
struct ComponentShortfall {
  std::int64_t component_product_id = 0;
  std::string component_name{};
  Decimal quantity_needed{};  // to three places
  std::int64_t quantity_available = 0;
  Decimal shortfall{};
};

// One declared use of a component; an empty quantity is refused like a negative one.
struct ConsumptionEntry {
  std::int64_t component_product_id = 0;
  std::optional<Decimal> quantity_used{};
};

// In whole shillings.
struct ProductionCost {
  Money material_cost = 0;
  Money labour_cost = 0;
  Money overhead_cost = 0;
  Money total_cost = 0;
};

// What a completion records besides the output quantity.
struct CompletionDetails {
  std::optional<std::string> batch_number{};
  std::optional<accounting::Date> expiry_date{};
  std::optional<Decimal> scrap_quantity{};  // empty counts as 0
  std::optional<std::string> scrap_reason{};
};

// The order of the business, or nothing (another business's order as well).
[[nodiscard]] std::optional<ProductionOrder> find_order(db::Session& db, std::int64_t business_id,
                                                        std::int64_t order_id);

// A new draft order, numbered at its branch. Refuses a planned quantity of 0 or less and a bill that is not the
// user's business's or does not make the product (an inactive bill is accepted).
ProductionOrder create_production_order(db::Session& db, std::int64_t product_id, std::int64_t bom_id,
                                        const Decimal& quantity_planned, std::int64_t branch_id, const User& user);

// The components whose stock at the order's branch is below the bill's requirement, in bill order.
[[nodiscard]] std::vector<ComponentShortfall> check_component_availability(db::Session& db, std::int64_t order_id);

// "draft" to "in_progress", started today.
ProductionOrder start_production(db::Session& db, std::int64_t order_id, const User& user);

// Replaces the order's consumption rows with one per entry, in order; stock is not touched.
std::vector<ProductionConsumption> record_consumption(db::Session& db, std::int64_t order_id,
                                                      const std::vector<ConsumptionEntry>& entries, const User& user);
std::vector<ProductionConsumption> record_consumption(db::Session& db, std::int64_t order_id,
                                                      const std::map<std::int64_t, Decimal>& used_by_component,
                                                      const User& user);

// The order's cost at today's cost prices: the preview of the order page, and the rule completion costs by.
[[nodiscard]] ProductionCost calculate_production_cost(db::Session& db, std::int64_t order_id);

// Completes an "in_progress" order that has recorded consumption, and answers its output row.
ProductionOutput complete_production(db::Session& db, std::int64_t order_id,
                                     const std::optional<Decimal>& output_quantity, const CompletionDetails& details,
                                     const User& user);

// A finding on an order that has started (or is completed).
QualityCheck record_quality_check(db::Session& db, std::int64_t order_id, const std::string& check_type,
                                  const std::string& result, const std::optional<std::string>& notes,
                                  const User& user);

// Sets the order's work centre and labour hours as given, in any status. A work centre must be the business's.
void set_work_centre(db::Session& db, const ProductionOrder& order, std::optional<std::int64_t> work_centre_id,
                     const std::optional<Decimal>& labour_hours, const User& user);

// The business's work centre, or nothing.
[[nodiscard]] std::optional<WorkCentre> find_work_centre(db::Session& db, std::int64_t business_id,
                                                         std::int64_t work_centre_id);

// What a new work centre is given.
struct WorkCentreInput {
  std::string name{};
  std::optional<std::int64_t> branch_id{};
  std::optional<Decimal> capacity_per_hour{};
  Money cost_per_hour = 0;
  std::optional<Decimal> overhead_percent{};
};
WorkCentre create_work_centre(db::Session& db, const WorkCentreInput& input, const User& user);

}  // namespace tavrio::manufacturing

/*
 * Queries production orders, bills, consumption and work centres of one business and turns the
 * rows into JSON arrays; decimals are stored as text, so sorting and summing them happens here and
 * not in SQL. Optional filters reach SQL as NULL when absent and then let every row through. The
 * cost and yield reports share one reader of completed orders. The table at the end wraps the six
 * functions as report specs under one view permission, passing the date window to two of them and
 * no filter to the rest.
 */
#include "app/modules/manufacturing/reports.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/manufacturing/boms.hpp"
#include "app/modules/manufacturing/quantities.hpp"
#include "app/modules/manufacturing/tables.hpp"

namespace tavrio::manufacturing {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view kView = "manufacturing.view";

ordered_json quantity_json(const Decimal& quantity) { return quantity.to_string(); }

// An absent bound becomes NULL, which the ?2 IS NULL and ?3 IS NULL branches of kInWindow accept.
// With a bound set, an order without a start date compares as NULL, so the condition is not true
// and the row is left out.
std::optional<std::string> bound(const std::optional<accounting::Date>& day) {
  return day ? std::optional(format_date(*day)) : std::nullopt;
}

// ?2 and ?3 bound the start date, each optional.
constexpr std::string_view kInWindow =
    "(?2 IS NULL OR o.start_date >= ?2) AND (?3 IS NULL OR o.start_date <= ?3)";

// The business's completed orders with their product names (only the one given, when given).
std::vector<std::pair<ProductionOrder, std::string>> completed_orders(db::Session& db, std::int64_t business_id,
                                                                      std::optional<std::int64_t> order_id) {
  // Collected in full before returning, so the query has ended when a caller runs its own
  // statement per order, as the yield report does.
  std::vector<std::pair<ProductionOrder, std::string>> orders;
  // The product name is selected after order_columns(), so its index is ORDER_COLUMN_COUNT; a
  // column put between the two would shift it.
  auto row = db.query("SELECT " + order_columns() +
                          ", p.product_name FROM production_orders o JOIN products p ON p.id = o.product_id "
                          "WHERE o.business_id = ?1 AND o.status = ?2 AND (?3 IS NULL OR o.id = ?3) ORDER BY o.id",
                      business_id, COMPLETED, order_id);
  while (row.next()) orders.emplace_back(order_from_row(row), row.text(ORDER_COLUMN_COUNT));
  return orders;
}

ReportSpec manufacturing_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "manufacturing",
          .description = std::move(description),
          .required_permission = std::string(kView),
          .run = std::move(run)};
}

StartWindow window_of(const ReportParameters& parameters) {
  return {.date_from = parameters.date_from, .date_to = parameters.date_to};
}

}  // namespace

ReportResult production_summary_report(db::Session& db, std::int64_t business_id,
                                       const std::optional<std::string>& status, const StartWindow& window) {
  auto rows = ordered_json::array();
  // Newest orders come first, by id. A status of nullopt binds NULL to ?4 and keeps all statuses;
  // a status and a window given together both narrow the list.
  auto row = db.query("SELECT " + order_columns() +
                          ", p.product_name FROM production_orders o JOIN products p ON p.id = o.product_id "
                          "WHERE o.business_id = ?1 AND " + std::string(kInWindow) +
                          " AND (?4 IS NULL OR o.status = ?4) ORDER BY o.id DESC",
                      business_id, bound(window.date_from), bound(window.date_to), status);
  while (row.next()) {
    const auto order = order_from_row(row);
    rows.push_back({{"order_number", optional_json(order.order_number)},
                    {"product_name", row.text(ORDER_COLUMN_COUNT)},
                    {"status", order.status},
                    {"quantity_planned", quantity_json(order.quantity_planned)},
                    {"quantity_produced", quantity_json(order.quantity_produced)},
                    {"total_cost", order.total_cost}});
  }
  return rows;
}

ReportResult bom_cost_analysis_report(db::Session& db, std::int64_t business_id,
                                      std::optional<std::int64_t> product_id) {
  BomCostCache cache(db, business_id);
  auto rows = ordered_json::array();
  auto row = db.query("SELECT b.id, p.product_name, b.version, b.output_quantity FROM bills_of_materials b "
                      "JOIN products p ON p.id = b.product_id WHERE b.business_id = ?1 AND b.is_active = 1 "
                      "AND (?2 IS NULL OR b.product_id = ?2) ORDER BY b.id",
                      business_id, product_id);
  while (row.next()) {
    rows.push_back({{"product_name", row.text(1)},
                    {"version", optional_json(row.optional_text(2))},
                    {"output_quantity", quantity_json(stored_decimal(row.text(3)))},
                    {"cost_per_unit", bom_cost_rollup(db, row.int64(0), &cache)}});
  }
  return rows;
}

ReportResult material_consumption_variance_report(db::Session& db, std::int64_t business_id,
                                                  std::optional<std::int64_t> order_id) {
  // Holds the parsed decimals of one consumption row, because the filter and the sort below need
  // exact differences, which the text columns do not give.
  struct Line {
    std::int64_t id;
    std::optional<std::string> order_number;
    std::string component_name;
    Decimal planned;
    Decimal used;
  };
  std::vector<Line> lines;
  auto row = db.query("SELECT c.id, o.order_number, p.product_name, c.quantity_planned, c.quantity_used "
                      "FROM production_consumption c JOIN production_orders o ON o.id = c.production_order_id "
                      "JOIN products p ON p.id = c.product_id WHERE o.business_id = ?1 AND (?2 IS NULL OR o.id = ?2) "
                      "ORDER BY c.id",
                      business_id, order_id);
  while (row.next()) {
    Line line{row.int64(0), row.optional_text(1), row.text(2), stored_decimal(row.text(3)), stored_decimal(row.text(4))};
    // Without an order, only the rows that strayed from the plan.
    if (order_id || line.used != line.planned) lines.push_back(std::move(line));
  }
  // A single order keeps its lines in id order and uncut, including those that match the plan.
  if (!order_id) {
    // Sorted by signed variance, largest overuse first: +3, then +0.5, then -2. The sort is
    // stable, so equal variances stay in id order. It must run before the cut, so that the rows
    // kept are those highest in this order.
    std::ranges::stable_sort(lines, [](const Line& a, const Line& b) { return a.used - a.planned > b.used - b.planned; });
    if (std::ssize(lines) > CONSUMPTION_VARIANCE_ROW_LIMIT) lines.resize(CONSUMPTION_VARIANCE_ROW_LIMIT);
  }
  auto rows = ordered_json::array();
  for (const auto& line : lines) {
    const auto variance = line.used - line.planned;
    // Planned 10 and used 12.5 give a variance of 2.5 and 25.0 percent. With nothing planned there
    // is no percentage, though the variance itself is still shown.
    rows.push_back({{"order_number", optional_json(line.order_number)},
                    {"component_name", line.component_name},
                    {"quantity_planned", quantity_json(line.planned)},
                    {"quantity_used", quantity_json(line.used)},
                    {"variance", quantity_json(variance)},
                    {"variance_percent", optional_json(percent_of_whole(variance, line.planned))}});
  }
  return rows;
}

ReportResult production_cost_per_unit_report(db::Session& db, std::int64_t business_id,
                                             std::optional<std::int64_t> order_id) {
  auto rows = ordered_json::array();
  for (const auto& [order, product_name] : completed_orders(db, business_id, order_id)) {
    const auto produced = thousandths(order.quantity_produced);
    // Multiplying by THOUSANDTHS cancels the scale of the divisor: a cost of 10,000 over 2.5 units
    // is 10,000,000 / 2,500 = 4,000. An order that produced nothing gets 0, since a zero
    // denominator would make _money throw.
    const Money unit_cost = produced == 0 ? 0 : _money(wide_product(order.total_cost, THOUSANDTHS), produced);
    rows.push_back({{"order_number", optional_json(order.order_number)},
                    {"product_name", product_name},
                    {"quantity_produced", quantity_json(order.quantity_produced)},
                    {"total_cost", order.total_cost},
                    {"unit_cost", unit_cost}});
  }
  return rows;
}

ReportResult yield_analysis_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> order_id) {
  auto rows = ordered_json::array();
  for (const auto& [order, product_name] : completed_orders(db, business_id, order_id)) {
    Decimal scrapped{};
    // An order may have several output rows, whose scrap is added up; with none, the total stays
    // 0.
    auto scrap = db.query("SELECT scrap_quantity FROM production_output WHERE production_order_id = ?", order.id);
    while (scrap.next()) scrapped = scrapped + stored_decimal(scrap.text(0));
    // The two percentages have different wholes. With 100 planned, 90 produced and 10 scrapped,
    // scrap is 10 of 90 + 10, or 10.0, and yield is 90 of 100, or 90.0. Had 120 been planned, the
    // yield would be 75.0 and the scrap unchanged.
    rows.push_back({{"order_number", optional_json(order.order_number)},
                    {"product_name", product_name},
                    {"quantity_planned", quantity_json(order.quantity_planned)},
                    {"quantity_produced", quantity_json(order.quantity_produced)},
                    {"quantity_scrapped", quantity_json(scrapped)},
                    {"scrap_percent", optional_json(percent_of_whole(scrapped, order.quantity_produced + scrapped))},
                    {"yield_percent", optional_json(percent_of_whole(order.quantity_produced, order.quantity_planned))}});
  }
  return rows;
}

ReportResult work_centre_utilisation_report(db::Session& db, std::int64_t business_id, const StartWindow& window) {
  struct Use {
    std::string name;
    Decimal hours{};
    Money labour_cost = 0;
  };
  std::map<std::int64_t, Use> by_centre;
  // The inner join leaves out orders without a work centre and those whose centre belongs to
  // another business. Orders of any status count, as status is not tested.
  auto row = db.query("SELECT w.id, w.name, w.cost_per_hour, o.labour_hours FROM production_orders o "
                      "JOIN work_centres w ON w.id = o.work_centre_id AND w.business_id = o.business_id "
                      "WHERE o.business_id = ?1 AND " + std::string(kInWindow) + " ORDER BY o.id",
                      business_id, bound(window.date_from), bound(window.date_to));
  while (row.next()) {
    auto& use = by_centre.try_emplace(row.int64(0), Use{.name = row.text(1)}).first->second;
    // Missing hours count as zero, so the centre is listed even when none of its orders logged
    // time.
    const auto hours = optional_stored_decimal(row.optional_text(3)).value_or(Decimal{});
    use.hours = use.hours + hours;
    // Labour is rounded per order and then added. 1.5 hours at 2,001 is 1,500 × 2,001 / 1,000 =
    // 3,001.5, which becomes 3,002; two such orders add up to 6,004, where rounding their sum
    // would give 6,003.
    use.labour_cost =
        checked_add(use.labour_cost, _money(wide_product(thousandths(hours), row.int64(2)), THOUSANDTHS));
  }
  std::vector<Use> uses;
  for (auto& [id, use] : by_centre) uses.push_back(std::move(use));
  // The map hands the centres over in id order and the sort is stable, so centres with equal hours
  // stay ordered by id.
  std::ranges::stable_sort(uses, [](const Use& a, const Use& b) { return a.hours > b.hours; });
  auto rows = ordered_json::array();
  for (const auto& use : uses) {
    rows.push_back(
        {{"work_centre_name", use.name}, {"hours_logged", quantity_json(use.hours)}, {"labour_cost", use.labour_cost}});
  }
  return rows;
}

// Filters that the functions offer but the lambdas do not use are passed as nullopt, meaning no
// restriction by status, product or order. The variance report therefore runs in its sorted and
// capped form from here.
const std::vector<ReportSpec> MODULE_REPORTS = {
    manufacturing_report("production_summary", "Production Summary",
                         "Every production order, planned vs produced quantity, and cost.",
                         [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                           return production_summary_report(db, business_id, std::nullopt, window_of(parameters));
                         }),
    manufacturing_report("bom_cost_analysis", "BOM Cost Analysis",
                         "Rolled-up cost per unit for every active BOM, including multi-level components.",
                         [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                           return bom_cost_analysis_report(db, business_id, std::nullopt);
                         }),
    manufacturing_report("material_consumption_variance", "Material Consumption Variance",
                         "Planned vs. actual component consumption per production order.",
                         [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                           return material_consumption_variance_report(db, business_id, std::nullopt);
                         }),
    manufacturing_report("production_cost_per_unit", "Production Cost per Unit",
                         "Total cost divided by actual output for every completed order.",
                         [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                           return production_cost_per_unit_report(db, business_id, std::nullopt);
                         }),
    manufacturing_report("yield_analysis", "Yield Analysis",
                         "Planned vs. actual output percentage for every completed order.",
                         [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                           return yield_analysis_report(db, business_id, std::nullopt);
                         }),
    manufacturing_report("work_centre_utilisation", "Work Centre Utilisation",
                         "Hours logged and labour cost per work centre.",
                         [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                           return work_centre_utilisation_report(db, business_id, window_of(parameters));
                         }),
};

}  // namespace tavrio::manufacturing

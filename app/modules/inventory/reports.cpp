/*
 * Reads a business's stock positions, movements, goods receipts and transfers and shapes them into
 * the JSON its reports return. A report binds the business id first and its filters after it, an
 * absent filter as nothing, then reads the result by column position, so a SELECT list and the
 * loop that reads it must change together. The movement history and the adjustment log share one
 * query and one row type and differ in the fields they show. The valuation is built as a typed
 * result first and turned into JSON only for the catalogue. The specs at the end wrap these
 * functions under their report keys.
 */
#include "app/modules/inventory/reports.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/core/reports/report_window.hpp"
#include "app/db/session.hpp"

namespace tavrio::inventory {

namespace {

using nlohmann::ordered_json;
namespace chrono = std::chrono;

// ?2 is the branch, or nothing for every branch.
constexpr std::string_view kPositionsByValue =
    "SELECT i.product_id, p.product_name, i.branch_id, i.quantity, i.booked_value, p.cost_price "
    "FROM inventory i JOIN products p ON p.id = i.product_id "
    "WHERE i.business_id = ?1 AND (?2 IS NULL OR i.branch_id = ?2) ORDER BY i.booked_value DESC, i.id LIMIT ?3";
// Sums all matching positions with no LIMIT, so the total does not shrink when the listing beside
// it is cut at its row cap. sum() over no rows is NULL in SQL, and ifnull turns that into 0.
constexpr std::string_view kBookedValueTotal =
    "SELECT ifnull(sum(booked_value), 0) FROM inventory WHERE business_id = ?1 AND (?2 IS NULL OR branch_id = ?2)";

// A position's own minimum_stock wins over the product's reorder_level whenever it is set, even at
// 0. With a quantity of 4, a minimum of 3 and a reorder level of 10, the threshold is 3 and the
// position is left out; without the minimum it would be 10 and the position listed. When both are
// NULL the comparison is NULL too, and the position drops out.
constexpr std::string_view kLowStock =
    "SELECT i.product_id, p.product_name, i.branch_id, i.quantity, coalesce(i.minimum_stock, p.reorder_level) "
    "FROM inventory i JOIN products p ON p.id = i.product_id "
    "WHERE p.business_id = ?1 AND (?2 IS NULL OR i.branch_id = ?2) "
    "AND i.quantity <= coalesce(i.minimum_stock, p.reorder_level) ORDER BY i.quantity, i.id LIMIT ?3";

// ?3 is the sale type and ?4 the cutoff; the index on (type, product, branch, time) answers both lookups.
constexpr std::string_view kDeadStock =
    "SELECT i.product_id, p.product_name, i.branch_id, i.quantity, i.booked_value, "
    "(SELECT max(s.created_at) FROM stock_movements s WHERE s.movement_type = ?3 AND s.product_id = i.product_id "
    "   AND s.branch_id = i.branch_id) "
    "FROM inventory i JOIN products p ON p.id = i.product_id "
    "WHERE i.business_id = ?1 AND (?2 IS NULL OR i.branch_id = ?2) AND i.quantity > 0 "
    "AND NOT EXISTS (SELECT 1 FROM stock_movements s WHERE s.movement_type = ?3 AND s.product_id = i.product_id "
    "   AND s.branch_id = i.branch_id AND s.created_at >= ?4) "
    "ORDER BY i.booked_value DESC, i.id LIMIT ?5";

// Positions never received first, then the oldest last receipt.
constexpr std::string_view kExpiringStock =
    "SELECT gi.product_id, coalesce(p.product_name, 'Unknown'), gi.batch_number, gi.expiry_date, "
    "       gi.quantity_received, g.grn_number "
    "FROM goods_received_items gi JOIN goods_received_notes g ON g.id = gi.grn_id "
    "LEFT JOIN products p ON p.id = gi.product_id "
    "WHERE g.business_id = ?1 AND (?2 IS NULL OR g.branch_id = ?2) "
    "  AND gi.expiry_date IS NOT NULL AND gi.expiry_date <> '' AND gi.expiry_date <= ?3 "
    "ORDER BY gi.expiry_date, gi.id";
// last_received_at is the newest movement with a positive change for the same product and branch,
// so whatever adds stock counts as a receipt, not only a purchase. `IS NOT NULL` gives 0 for a
// position without such a movement and 1 for the others, which sorts those without first. When the
// LIMIT cuts, the most recently received stock is what falls away.
constexpr std::string_view kStockAgeing =
    "SELECT i.product_id, p.product_name, p.sku, i.branch_id, i.quantity, i.booked_value, last_received_at "
    "FROM (SELECT i.*, (SELECT max(m.created_at) FROM stock_movements m WHERE m.product_id = i.product_id "
    "         AND m.branch_id = i.branch_id AND m.quantity_change > 0) AS last_received_at FROM inventory i "
    "      WHERE i.business_id = ?1 AND (?2 IS NULL OR i.branch_id = ?2) AND i.quantity > 0) i "
    "JOIN products p ON p.id = i.product_id "
    "ORDER BY last_received_at IS NOT NULL, last_received_at, i.id LIMIT ?3";

// Ascending order puts the deepest shortfall first, -12 before -3, so a cut at the LIMIT keeps the
// worst cases.
constexpr std::string_view kNegativeStock =
    "SELECT i.product_id, p.product_name, i.branch_id, i.quantity FROM inventory i "
    "JOIN products p ON p.id = i.product_id WHERE i.business_id = ?1 AND (?2 IS NULL OR i.branch_id = ?2) "
    "AND i.quantity < 0 ORDER BY i.quantity, i.id LIMIT ?3";

// ?2 and ?3 bound the window (each may be nothing), then the product, the branch and the type, each optional.
constexpr std::string_view kMovements =
    "SELECT m.id, p.product_name, m.branch_id, m.movement_type, m.quantity_change, m.balance_after, m.unit_cost, "
    "m.reason, m.user_id, m.created_at FROM stock_movements m JOIN products p ON p.id = m.product_id "
    "WHERE p.business_id = ?1 AND (?2 IS NULL OR m.created_at >= ?2) AND (?3 IS NULL OR m.created_at < ?3) "
    "AND (?4 IS NULL OR m.product_id = ?4) AND (?5 IS NULL OR m.branch_id = ?5) "
    "AND (?6 IS NULL OR m.movement_type = ?6) ORDER BY m.created_at DESC, m.id DESC LIMIT ?7";

// The window applies to created_at, not to the sent_at and received_at returned here, so a
// transfer created before the window stays out even if it arrived inside it. Counting the items in
// a subquery gives 0 for a transfer without items, where an inner join would lose the transfer.
// There is no LIMIT.
constexpr std::string_view kTransfers =
    "SELECT st.id, st.transfer_number, st.from_branch_id, st.to_branch_id, st.status, "
    "(SELECT count(*) FROM stock_transfer_items sti WHERE sti.transfer_id = st.id), st.sent_at, st.received_at "
    "FROM stock_transfers st WHERE st.business_id = ?1 AND (?2 IS NULL OR st.created_at >= ?2) "
    "AND (?3 IS NULL OR st.created_at < ?3) ORDER BY st.created_at DESC, st.id DESC";

// A movement row as both movement lists read it.
struct MovementRow {
  std::int64_t movement_id = 0;
  std::string product_name{};
  std::optional<std::int64_t> branch_id{};
  std::string movement_type{};
  // Signed: above 0 when stock comes in, which the ageing query relies on to find receipts, and
  // below 0 when it goes out.
  std::int64_t quantity_change = 0;
  std::int64_t balance_after = 0;
  Money unit_cost = 0;
  std::optional<std::string> reason{};
  // Shown by the adjustment log; the movement history leaves it out.
  std::optional<std::int64_t> user_id{};
  std::string created_at{};
};

// Runs kMovements for both movement lists, newest first, with the id settling equal times. An
// empty product_id or movement_type switches that filter off, as does an absent branch or window
// end in the parameters. The LIMIT applies after the filters, so the adjustment log gets up to 500
// adjustments rather than the adjustments among the last 500 movements.
std::vector<MovementRow> movements(db::Session& db, std::int64_t business_id, const ReportParameters& parameters,
                                   std::optional<std::int64_t> product_id,
                                   std::optional<std::string_view> movement_type) {
  const auto window = stored_window(parameters);
  // A given type is copied into an owned string for binding; a missing one stays an empty
  // optional, which the query takes as no filter.
  const auto type = movement_type ? std::optional<std::string>(*movement_type) : std::nullopt;
  // The arguments follow ?1 to ?7, with the product before the branch. Both are optional integers,
  // so swapping them would still compile and would filter on the wrong columns.
  auto row = db.query(kMovements, business_id, window.from, window.before, product_id, parameters.branch_id, type,
                      MOVEMENT_LIST_ROW_LIMIT);
  std::vector<MovementRow> rows;
  while (row.next()) {
    rows.push_back({.movement_id = row.int64(0),
                    .product_name = row.text(1),
                    .branch_id = row.optional_int64(2),
                    .movement_type = row.text(3),
                    .quantity_change = row.int64(4),
                    .balance_after = row.int64(5),
                    .unit_cost = row.int64(6),
                    .reason = row.optional_text(7),
                    .user_id = row.optional_int64(8),
                    .created_at = row.text(9)});
  }
  return rows;
}

// total_value is taken over as computed and not summed from the rows, because the rows may have
// been capped.
ordered_json valuation_json(const StockValuation& valuation) {
  return {{"rows", list_json(valuation.rows,
                             [](const ValuationRow& row) {
                               return ordered_json{{"product_id", row.product_id},
                                                   {"product_name", row.product_name},
                                                   {"branch_id", optional_json(row.branch_id)},
                                                   {"in_transit", row.in_transit},
                                                   {"quantity", row.quantity},
                                                   {"unit_cost", row.unit_cost},
                                                   {"value", row.value}};
                             })},
          {"total_value", valuation.total_value}};
}

// The age in days of stock last received at a stored instant, counted in business-local days.
std::optional<std::int64_t> age_in_days(const std::optional<std::string>& last_received_at) {
  // Nothing goes back both for stock without a recorded receipt and for an instant that does not
  // parse; stock_ageing_report treats the two alike.
  if (!last_received_at) return std::nullopt;
  const auto instant = parse_utc(*last_received_at);
  if (!instant) return std::nullopt;
  // Both ends become calendar dates before the subtraction, so the age counts midnights passed and
  // not full 24-hour spans: stock received at 23:30 local time is 1 day old half an hour later. A
  // receipt dated after today gives a negative age.
  const auto received = local_date_of(*instant, settings().BUSINESS_TZ);
  return (chrono::sys_days{local_today()} - chrono::sys_days{received}).count();
}

// Fills in what the module's reports share, the module name and the permission needed to view
// them, so that an entry of MODULE_REPORTS gives only what differs.
ReportSpec inventory_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "inventory",
          .description = std::move(description),
          .required_permission = "reports.view",
          .run = std::move(run)};
}

}  // namespace

// Takes the first bucket whose upper end is not below the age, so the buckets have to stay in
// ascending order with the open one last; from_days is not looked at. An age of 30 gives 0_30, 31
// gives 31_60, 180 gives 91_180 and 181 reaches over_180.
std::string_view ageing_bucket(std::int64_t age_days) {
  for (const auto& bucket : STOCK_AGEING_BUCKETS) {
    if (!bucket.to_days || age_days <= *bucket.to_days) return bucket.key;
  }
  // The open last bucket already matches inside the loop whatever the age; this return would
  // matter only if that bucket were given an upper end.
  return STOCK_AGEING_BUCKETS.back().key;
}

// Joins two sources, the positions from SQL and the goods in transit, and sorts them together. The
// total is worked out apart from the listed positions: of 6000 positions 5000 are listed, yet all
// 6000 count.
StockValuation stock_valuation(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id) {
  StockValuation valuation;
  auto row = db.query(kPositionsByValue, business_id, branch_id, STOCK_VALUATION_ROW_LIMIT);
  while (row.next()) {
    // Quantity and booked value are held in locals because the unit cost is derived from both,
    // together with the product's cost_price in column 5. The value shown is the booked figure
    // itself, not unit cost times quantity.
    const std::int64_t quantity = row.int64(3);
    const Money booked_value = row.int64(4);
    valuation.rows.push_back({.product_id = row.int64(0),
                              .product_name = row.text(1),
                              .branch_id = row.int64(2),
                              .quantity = quantity,
                              .unit_cost = valuation_unit_cost(booked_value, quantity, row.int64(5)),
                              .value = booked_value});
  }
  valuation.total_value = db.scalar_int64(kBookedValueTotal, business_id, branch_id).value_or(0);
  // Goods in transit are in no branch's position, so a single branch is valued without them. The
  // figures of the branches can therefore add up to less than the figure of the whole business.
  if (!branch_id) {
    for (auto& in_transit : goods_in_transit(db, business_id)) {
      // These rows come on top of the query's LIMIT, so the list can grow beyond
      // STOCK_VALUATION_ROW_LIMIT. Their value is not in the SQL total and has to be added here.
      valuation.total_value = checked_add(valuation.total_value, in_transit.value);
      valuation.rows.push_back(std::move(in_transit));
    }
  }
  // The positions arrive sorted, but the in-transit rows were appended after them: values 900, 300
  // and then 500 become 900, 500, 300. The stable sort keeps equal values in the query's order by
  // id, with positions ahead of goods in transit.
  std::ranges::stable_sort(valuation.rows, std::greater<>{}, &ValuationRow::value);
  return valuation;
}

// Lists the lowest quantity first, so negative stock comes before empty stock. The threshold shown
// is the one the query compared with, whichever of the two columns it came from.
ReportResult low_stock_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id) {
  // Starting from array() makes a report without rows an empty JSON list; a default-constructed
  // value would be null.
  auto rows = ordered_json::array();
  auto row = db.query(kLowStock, business_id, branch_id, LOW_STOCK_ROW_LIMIT);
  while (row.next()) {
    rows.push_back({{"product_id", row.int64(0)},
                    {"product_name", row.text(1)},
                    {"branch_id", row.int64(2)},
                    {"quantity", row.int64(3)},
                    {"threshold", row.int64(4)}});
  }
  return rows;
}

// The query shuts out empty expiry dates explicitly, because an empty string sorts before any date
// and would pass as long expired. A batch whose product row is gone keeps its line under the name
// Unknown, thanks to the LEFT JOIN.
ReportResult expiring_stock_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                                   std::int64_t days) {
  // Adding days to sys_days follows the calendar across month ends: 15 January plus 30 days is 14
  // February. The query compares with <=, so a batch expiring on 14 February is listed and one
  // expiring on the 15th is not.
  const auto last_day = chrono::sys_days{computer_local_date(utc_now())} + chrono::days{days};
  auto rows = ordered_json::array();
  // The last day is formatted for a comparison with the stored expiry_date, which is text as well,
  // so both must be written in one form that sorts by date.
  auto row = db.query(kExpiringStock, business_id, branch_id, format_date(chrono::year_month_day{last_day}));
  while (row.next()) {
    rows.push_back({{"product_id", row.int64(0)},
                    {"product_name", row.text(1)},
                    {"batch_number", optional_json(row.optional_text(2))},
                    {"expiry_date", row.text(3)},
                    {"quantity_received", row.text(4)},
                    {"grn_number", optional_json(row.optional_text(5))}});
  }
  return rows;
}

// Lists positions with stock in hand that had no sale at their own branch since the cutoff,
// highest booked value first. Branches are judged apart: a product that sells at one branch is
// still listed for another where it lies unsold. The query yields NULL for the last sale when the
// product was never sold there.
ReportResult dead_stock_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                               std::int64_t days) {
  // The cutoff is an instant, the current time less whole 24-hour days, not a local midnight. With
  // 90 days and a run at noon UTC, a sale 90 days ago at 13:00 keeps the position off the list and
  // one at 11:00 does not.
  const auto cutoff = format_utc_seconds(utc_now() - chrono::days{days});
  auto rows = ordered_json::array();
  auto row = db.query(kDeadStock, business_id, branch_id, SALE_MOVEMENT, cutoff, DEAD_STOCK_ROW_LIMIT);
  while (row.next()) {
    rows.push_back({{"product_id", row.int64(0)},
                    {"product_name", row.text(1)},
                    {"branch_id", row.int64(2)},
                    {"quantity", row.int64(3)},
                    {"value", row.int64(4)},
                    {"last_sale_at", optional_json(row.optional_text(5))}});
  }
  return rows;
}

// Puts each listed position into an age bucket by its last receipt and adds up the booked value
// per bucket. Unlike the valuation's total, the bucket sums and total_value cover the listed rows
// only. row_limit goes out with them: a list of that length may have been cut.
ReportResult stock_ageing_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id) {
  // The keys are views into the bucket constants, which live as long as the program, so the map
  // needs no copies of them.
  std::map<std::string_view, Money> bucket_values;
  for (const auto& bucket : STOCK_AGEING_BUCKETS) bucket_values[bucket.key] = 0;
  auto rows = ordered_json::array();
  auto row = db.query(kStockAgeing, business_id, branch_id, STOCK_AGEING_ROW_LIMIT);
  while (row.next()) {
    const Money value = row.int64(5);
    const auto last_received_at = row.optional_text(6);
    const auto age = age_in_days(last_received_at);
    // Without a usable receipt date the stock counts as the oldest and lands in over_180, instead
    // of passing as fresh.
    const auto bucket = age ? ageing_bucket(*age) : STOCK_AGEING_BUCKETS.back().key;
    bucket_values[bucket] = checked_add(bucket_values[bucket], value);
    rows.push_back({{"product_id", row.int64(0)},
                    {"product_name", row.text(1)},
                    {"sku", optional_json(row.optional_text(2))},
                    {"branch_id", row.int64(3)},
                    {"quantity", row.int64(4)},
                    {"value", value},
                    {"last_received_at", optional_json(last_received_at)},
                    {"age_days", optional_json(age)},
                    {"bucket", bucket}});
  }
  auto buckets = ordered_json::object();
  Money total = 0;
  // Walking the constant gives the buckets from youngest to oldest, those with a value of 0
  // included, and ordered_json keeps that order of insertion.
  for (const auto& bucket : STOCK_AGEING_BUCKETS) {
    buckets[std::string(bucket.key)] = bucket_values[bucket.key];
    total = checked_add(total, bucket_values[bucket.key]);
  }
  return {{"rows", std::move(rows)},
          {"buckets", std::move(buckets)},
          {"total_value", total},
          {"row_limit", STOCK_AGEING_ROW_LIMIT}};
}

// A position at exactly 0 is not an exception; the query takes quantities below 0 only.
ReportResult negative_stock_report(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id) {
  auto rows = ordered_json::array();
  auto row = db.query(kNegativeStock, business_id, branch_id, NEGATIVE_STOCK_ROW_LIMIT);
  while (row.next()) {
    rows.push_back({{"product_id", row.int64(0)},
                    {"product_name", row.text(1)},
                    {"branch_id", row.int64(2)},
                    {"quantity", row.int64(3)}});
  }
  return rows;
}

// Passes no movement type, so movements of all types appear and each row has to carry its own. An
// empty product_id covers all products.
ReportResult stock_movement_history(db::Session& db, std::int64_t business_id, const ReportParameters& parameters,
                                    std::optional<std::int64_t> product_id) {
  return list_json(movements(db, business_id, parameters, product_id, std::nullopt), [](const MovementRow& row) {
    return ordered_json{{"movement_id", row.movement_id},
                        {"product_name", row.product_name},
                        {"branch_id", optional_json(row.branch_id)},
                        {"movement_type", row.movement_type},
                        {"quantity_change", row.quantity_change},
                        {"balance_after", row.balance_after},
                        {"unit_cost", row.unit_cost},
                        {"reason", optional_json(row.reason)},
                        {"created_at", row.created_at}};
  });
}

// Uses the history's query with the type fixed to adjustment. The rows therefore leave the type
// out, and they add the user recorded with the movement.
ReportResult stock_adjustment_log(db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
  return list_json(movements(db, business_id, parameters, std::nullopt, "adjustment"), [](const MovementRow& row) {
    return ordered_json{{"movement_id", row.movement_id},
                        {"product_name", row.product_name},
                        {"branch_id", optional_json(row.branch_id)},
                        {"quantity_change", row.quantity_change},
                        {"balance_after", row.balance_after},
                        {"unit_cost", row.unit_cost},
                        {"reason", optional_json(row.reason)},
                        {"user_id", optional_json(row.user_id)},
                        {"created_at", row.created_at}};
  });
}

// The transfer number and the two times can be NULL in a row, so they are read as optional; the
// branches, the status and the line count are read as present.
ReportResult stock_transfer_log(db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
  // An empty end leaves that side of the window open, so without dates all transfers of the
  // business come back.
  const auto window = stored_window(parameters);
  auto rows = ordered_json::array();
  auto row = db.query(kTransfers, business_id, window.from, window.before);
  while (row.next()) {
    rows.push_back({{"transfer_id", row.int64(0)},
                    {"transfer_number", optional_json(row.optional_text(1))},
                    {"from_branch_id", row.int64(2)},
                    {"to_branch_id", row.int64(3)},
                    {"status", row.text(4)},
                    {"line_count", row.int64(5)},
                    {"sent_at", optional_json(row.optional_text(6))},
                    {"received_at", optional_json(row.optional_text(7))}});
  }
  return rows;
}

// Each lambda fits a report function to the one signature a spec can run. The reports on positions
// and batches pass on the branch alone, so a date window has no effect on them; the movement,
// adjustment and transfer lists take the parameters whole because they filter by that window.
const std::vector<ReportSpec> MODULE_REPORTS = {
    inventory_report("stock_valuation", "Stock Valuation", "Stock on hand valued at weighted-average cost.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return valuation_json(stock_valuation(db, business_id, parameters.branch_id));
                     }),
    inventory_report("low_stock", "Low Stock", "Products at or below their reorder threshold.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return low_stock_report(db, business_id, parameters.branch_id);
                     }),
    inventory_report("dead_stock", "Dead Stock", "Stock on hand with no sale in the last N days.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       // No number of days is passed, so DEAD_STOCK_DAYS applies and the N of the
                       // description is 90.
                       return dead_stock_report(db, business_id, parameters.branch_id);
                     }),
    inventory_report("stock_ageing", "Stock Ageing",
                     "Stock on hand by days since it was last received, with value per age bucket.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return stock_ageing_report(db, business_id, parameters.branch_id);
                     }),
    inventory_report("stock_movement_history", "Stock Movement History",
                     "Every stock movement, filterable by product/branch/date.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return stock_movement_history(db, business_id, parameters);
                     }),
    inventory_report("stock_adjustment_log", "Stock Adjustment Log",
                     "Every manual stock adjustment and its posted value.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return stock_adjustment_log(db, business_id, parameters);
                     }),
    inventory_report("expiring_stock", "Expiring Stock", "Received batches expiring within N days.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       // The default applies here too: EXPIRING_STOCK_DAYS makes N 30.
                       return expiring_stock_report(db, business_id, parameters.branch_id);
                     }),
    inventory_report("stock_transfer_log", "Stock Transfer Log", "Branch-to-branch stock transfers.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return stock_transfer_log(db, business_id, parameters);
                     }),
    inventory_report("negative_stock_exceptions", "Negative Stock Exceptions",
                     "Products whose recorded stock has gone negative.",
                     [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                       return negative_stock_report(db, business_id, parameters.branch_id);
                     }),
};

}  // namespace tavrio::inventory

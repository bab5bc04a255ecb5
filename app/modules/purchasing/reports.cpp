/*
 * Builds six purchasing reports as JSON, each from SQL grouped or sorted per supplier, order or
 * receipt, and registers them in `MODULE_REPORTS`. Most read their rows into a small struct, hand
 * the supplier ids to `SupplierNames`, then turn the rows into objects; the price variance report
 * writes its rows straight from the query. Supplier performance differs: three queries fill one
 * shared `PerformanceTable`, and the disputes step has to come last. Windowed queries share the
 * `kWindow` condition, so their first three parameters are always the business and the two bounds.
 * Money and quantities stay integers until the rounding to one decimal for output.
 */
#include "app/modules/purchasing/reports.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/rounding.hpp"
#include "app/config.hpp"
#include "app/core/background/background.hpp"
#include "app/core/ports/supplier_names.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/core/reports/report_window.hpp"
#include "app/db/session.hpp"
#include "app/modules/purchasing/match.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::purchasing {

namespace {

using nlohmann::ordered_json;
namespace chrono = std::chrono;

// ?1 the business, ?2 and ?3 the stored window (each may be nothing).
const std::string kWindow = "n.business_id = ?1 AND (?2 IS NULL OR n.received_at >= ?2) "
                            "AND (?3 IS NULL OR n.received_at < ?3)";

// The division by 1000 comes after the sum, so the amount is cut once per supplier and not once
// per line: two lines of 0.5 at 333 give 333000 / 1000 = 333, where cutting each line first would
// give 166 + 166 = 332. The join repeats a receipt for each of its lines, hence COUNT(DISTINCT).
// `kWindow` must stay defined above the strings built from it, because they are initialised in
// order of definition.
const std::string kPurchasesBySupplier =
    "SELECT n.supplier_id, SUM(" + thousandths_sql("i.quantity_received") + " * i.unit_cost) / 1000 AS amount, "
    "COUNT(DISTINCT n.id) FROM goods_received_items i JOIN goods_received_notes n ON n.id = i.grn_id WHERE " +
    kWindow + " GROUP BY n.supplier_id ORDER BY amount DESC, n.supplier_id";

// Receipts against an order, one row each: the receipt day is worked out in the business's zone.
const std::string kReceiptsWithOrders =
    "SELECT n.supplier_id, n.received_at, o.order_date, o.expected_date FROM goods_received_notes n "
    "JOIN purchase_orders o ON o.id = n.po_id WHERE " + kWindow + " ORDER BY n.supplier_id, n.id";

// Unlike `kReceiptsWithOrders` this has no join to the orders, so goods received without one count
// here too. `add_quantities` reads the columns by position: accepted, rejected, value.
const std::string kQuantitiesBySupplier =
    "SELECT n.supplier_id, SUM(" + thousandths_sql("i.quantity_received") + "), SUM(" +
    thousandths_sql("i.quantity_rejected") + "), SUM(" + thousandths_sql("i.quantity_received") +
    " * i.unit_cost) / 1000 FROM goods_received_items i JOIN goods_received_notes n ON n.id = i.grn_id WHERE " +
    kWindow + " GROUP BY n.supplier_id ORDER BY n.supplier_id";

// Takes no window: an invoice in dispute counts whatever its date.
const std::string kDisputedBySupplier =
    "SELECT supplier_id, COUNT(*) FROM supplier_invoices WHERE business_id = ? AND status = 'disputed' "
    "GROUP BY supplier_id";

// The inner join on the order line leaves out goods received without one, as they have no ordered
// cost to compare. The product is a LEFT JOIN, so a line whose product row is gone still shows.
// Sorting by the size of the difference, up or down, makes the limit cut off the smallest ones.
// The limit is ?4 because `kWindow` takes ?1 to ?3.
const std::string kPriceVariance =
    "SELECT n.grn_number, p.product_name, li.unit_cost, i.unit_cost FROM goods_received_items i "
    "JOIN goods_received_notes n ON n.id = i.grn_id JOIN purchase_order_items li ON li.id = i.po_item_id "
    "LEFT JOIN products p ON p.id = i.product_id WHERE " + kWindow + " AND i.unit_cost != li.unit_cost "
    "ORDER BY ABS(i.unit_cost - li.unit_cost) DESC, i.id LIMIT ?4";

// The inner MAX takes two arguments and works per line, so an over-delivered line counts as
// nothing instead of lowering the others: 10 ordered and 12 received at 500 gives 0, 5 ordered and
// 3 received at 200 gives 2000 * 200 / 1000 = 400, and the order shows 400. The LEFT JOIN with
// COALESCE keeps an order without lines, at 0.
const std::string kOutstandingOrders =
    "SELECT o.id, o.po_number, o.supplier_id, o.status, o.order_date, o.expected_date, "
    "COALESCE(SUM(MAX(" + thousandths_sql("li.quantity_ordered") + " - " + thousandths_sql("li.quantity_received") +
    ", 0) * li.unit_cost), 0) / 1000 FROM purchase_orders o LEFT JOIN purchase_order_items li ON li.po_id = o.id "
    "WHERE o.business_id = ? AND o.status IN ('approved', 'partial') GROUP BY o.id ORDER BY o.order_date, o.id";

// The LEFT JOIN with COALESCE keeps a receipt that has no lines, with a value of 0.
const std::string kReceiptLog =
    "SELECT n.id, n.grn_number, n.supplier_id, n.po_id IS NOT NULL, "
    "COALESCE(SUM(" + thousandths_sql("i.quantity_received") + " * i.unit_cost), 0) / 1000, n.received_at "
    "FROM goods_received_notes n LEFT JOIN goods_received_items i ON i.grn_id = n.id WHERE " + kWindow +
    " GROUP BY n.id ORDER BY n.received_at DESC, n.id DESC";

// numerator ÷ denominator to one decimal, halves away from zero.
double one_decimal(WideInt numerator, WideInt denominator) {
  // Scales by ten, rounds to an integer, then divides back: 5 / 4 becomes 50 / 4 = 12.5, rounded
  // to 13, giving 1.3. The denominator must not be zero; each caller tests for that first.
  return static_cast<double>(divide_rounded_wide(numerator * 10, denominator, Rounding::HalfUp)) / 10.0;
}

// For output only: 1500 becomes 1.5. Sums and ratios are worked on the integers before this.
double quantity_number(std::int64_t thousandths) { return static_cast<double>(thousandths) / 1000.0; }

// A supplier's figures over the window, as the three measures gather them.
struct Performance {
  std::int64_t supplier_id = 0;
  // Receipts against an order only; a supplier who delivered solely without orders keeps 0 here
  // and still has quantities and value.
  std::int64_t grn_count = 0;
  std::int64_t on_time_count = 0;
  // Receipts that have both a readable receipt time and an expected date; the base for the on-time
  // percentage.
  std::int64_t dated_count = 0;
  // Can go below zero, when goods came in before the order's date.
  std::int64_t days_total = 0;
  std::int64_t days_counted = 0;
  std::int64_t accepted = 0;  // thousandths
  std::int64_t rejected = 0;  // thousandths
  Money value_received = 0;
  // Not limited to the window, unlike the other figures.
  std::int64_t disputed_invoices = 0;
};

// The suppliers in the order they were first met.
class PerformanceTable {
 public:
  // Finds the supplier's row or appends an empty one. The reference holds only until the next call
  // that adds a supplier, since the vector may then move its rows.
  Performance& of(std::int64_t supplier_id) {
    // The size before the append is the position the new row will take. Positions are stored, not
    // pointers, so they survive the vector growing.
    const auto [entry, is_new] = index_.try_emplace(supplier_id, rows_.size());
    if (is_new) rows_.push_back({.supplier_id = supplier_id});
    return rows_[entry->second];
  }
  // Lets a caller test for a supplier without creating a row, as `of` would.
  [[nodiscard]] bool has(std::int64_t supplier_id) const { return index_.contains(supplier_id); }
  // Hands out the rows themselves. Once a caller reorders them, the positions in `index_` no
  // longer fit, so `of` must not be called after sorting.
  std::vector<Performance>& rows() { return rows_; }

 private:
  std::vector<Performance> rows_;
  std::map<std::int64_t, std::size_t> index_;
};

void count_receipts(db::Session& db, std::int64_t business_id, const StoredWindow& window, PerformanceTable& table) {
  const auto& zone = settings().BUSINESS_TZ;
  auto row = db.query(kReceiptsWithOrders, business_id, window.from, window.before);
  while (row.next()) {
    auto& supplier = table.of(row.int64(0));
    ++supplier.grn_count;
    // A receipt whose time can't be read stays in `grn_count` but enters neither the days average
    // nor the on-time figures.
    const auto instant = parse_utc(row.optional_text(1).value_or(""));
    if (!instant) continue;
    // The day must be the local one: 22:30 UTC is already the next day in a zone three hours
    // ahead, which would shift both measures by a day.
    const auto received_day = chrono::sys_days{local_date_of(*instant, zone)};
    if (const auto ordered = parse_date(row.optional_text(2).value_or(""))) {
      // Whole calendar days: ordered on the 1st and received on the 4th adds 3, the same day adds
      // 0.
      supplier.days_total += (received_day - chrono::sys_days{*ordered}).count();
      ++supplier.days_counted;
    }
    if (const auto expected = parse_date(row.optional_text(3).value_or(""))) {
      ++supplier.dated_count;
      // Arriving on the expected day itself counts as on time. An order without an expected date
      // is neither on time nor late.
      if (received_day <= chrono::sys_days{*expected}) ++supplier.on_time_count;
    }
  }
}

void add_quantities(db::Session& db, std::int64_t business_id, const StoredWindow& window, PerformanceTable& table) {
  auto row = db.query(kQuantitiesBySupplier, business_id, window.from, window.before);
  while (row.next()) {
    auto& supplier = table.of(row.int64(0));
    // Assigned, not added: the query groups by supplier, so each one comes up once. `of` also
    // brings in suppliers that had no receipt against an order.
    supplier.accepted = row.int64(1);
    supplier.rejected = row.int64(2);
    supplier.value_received = row.int64(3);
  }
}

void add_disputes(db::Session& db, std::int64_t business_id, PerformanceTable& table) {
  auto row = db.query(kDisputedBySupplier, business_id);
  while (row.next()) {
    // Only suppliers already in the table get a count, so a dispute alone doesn't put a supplier
    // in the report. This is why the step must follow the other two.
    if (table.has(row.int64(0))) table.of(row.int64(0)).disputed_invoices = row.int64(1);
  }
}

// Ratios without a base differ on purpose in form: the days average and on-time percentage become
// null, the rejection percentage 0.0. With 2 of 3 dated receipts on time, 200 / 3 gives 66.7; with
// 95 accepted and 5 rejected, 500000 / 100000 gives 5.0.
ordered_json performance_json(const Performance& row, const SupplierNames& names) {
  // Widened before adding, so the sum of two 64-bit quantities can't overflow.
  const auto handled = static_cast<WideInt>(row.accepted) + row.rejected;
  return {{"supplier_id", row.supplier_id},
          {"grn_count", row.grn_count},
          {"on_time_count", row.on_time_count},
          {"dated_count", row.dated_count},
          {"avg_days_to_receive",
           row.days_counted > 0 ? ordered_json(one_decimal(row.days_total, row.days_counted)) : ordered_json(nullptr)},
          {"quantity_received", quantity_number(row.accepted)},
          {"quantity_rejected", quantity_number(row.rejected)},
          {"value_received", row.value_received},
          {"disputed_invoices", row.disputed_invoices},
          {"supplier_name", names(row.supplier_id)},
          {"on_time_percent", row.dated_count > 0 ? ordered_json(one_decimal(100 * static_cast<WideInt>(row.on_time_count),
                                                                             row.dated_count))
                                                  : ordered_json(nullptr)},
          {"rejection_percent", handled > 0 ? one_decimal(100 * static_cast<WideInt>(row.rejected), handled) : 0.0}};
}

// The supplier ids of the rows a query answered, in its first column.
template <class Row>
std::vector<std::int64_t> supplier_ids_of(const std::vector<Row>& rows) {
  std::vector<std::int64_t> ids;
  // Order and duplicates are kept; the receipt log passes a supplier once per receipt.
  for (const auto& row : rows) ids.push_back(row.supplier_id);
  return ids;
}

// Maps order ids to the number to show; order 42 without a number becomes "#42". An id with no
// order row is left out of the map, and the caller has to allow for that.
std::map<std::int64_t, std::string> order_numbers(db::Session& db, const std::vector<std::int64_t>& po_ids) {
  using Numbered = std::pair<std::int64_t, std::string>;
  const auto by_id = index_by_id<Numbered, std::int64_t>(
      po_ids,
      [&db](const std::vector<std::int64_t>& batch) {
        std::vector<Numbered> rows;
        // The ids travel as one JSON array in a single parameter, so the statement stays the same
        // however many there are.
        auto row = db.query("SELECT id, COALESCE(po_number, '#' || id) FROM purchase_orders "
                            "WHERE id IN (SELECT value FROM json_each(?))",
                            nlohmann::json(batch).dump());
        while (row.next()) rows.emplace_back(row.int64(0), row.text(1));
        return rows;
      },
      [](const Numbered& row) { return row.first; });
  std::map<std::int64_t, std::string> numbers;
  for (const auto& [id, row] : by_id) numbers.emplace(id, row.second);
  return numbers;
}

ordered_json discrepancy_json(const LineDiscrepancy& line) {
  return {{"product_id", line.product_id},
          {"quantity_ordered", _trim_decimal(line.quantity_ordered)},
          {"quantity_received", _trim_decimal(line.quantity_received)},
          {"quantity_billed", _trim_decimal(line.quantity_billed)},
          {"quantity_discrepancy", line.quantity_discrepancy},
          {"value_discrepancy", line.value_discrepancy}};
}

// Sets the module and the required permission in one place, so the six entries can't drift apart.
ReportSpec purchasing_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "purchasing",
          .description = std::move(description),
          .required_permission = "reports.view",
          .run = std::move(run)};
}

}  // namespace

ReportResult purchases_by_supplier(db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
  struct Bought {
    std::int64_t supplier_id;
    Money amount;
    std::int64_t grn_count;
  };
  const auto window = stored_window(parameters);
  std::vector<Bought> rows;
  auto row = db.query(kPurchasesBySupplier, business_id, window.from, window.before);
  while (row.next()) rows.push_back({row.int64(0), row.int64(1), row.int64(2)});
  // Built after the loop because it takes the ids of all rows together.
  const SupplierNames names(db, supplier_ids_of(rows));
  return list_json(rows, [&names](const Bought& bought) {
    return ordered_json{{"supplier_id", bought.supplier_id},
                        {"supplier_name", names(bought.supplier_id)},
                        {"amount", bought.amount},
                        {"grn_count", bought.grn_count}};
  });
}

ReportResult supplier_performance(db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
  const auto today = local_today();
  // The default start is counted back from today, also when only an end date is given.
  const auto from = parameters.date_from.value_or(
      chrono::year_month_day{chrono::sys_days{today} - chrono::days{PERFORMANCE_DEFAULT_DAYS}});
  const auto window = stored_window(from, parameters.date_to.value_or(today));
  PerformanceTable table;
  count_receipts(db, business_id, window, table);
  add_quantities(db, business_id, window, table);
  add_disputes(db, business_id, table);
  auto& rows = table.rows();
  // Highest received value first. The sort is stable, so suppliers with equal value stay in the
  // order they were first met. It must come after the last use of `of`.
  std::ranges::stable_sort(rows, std::greater<>{}, &Performance::value_received);
  const SupplierNames names(db, supplier_ids_of(rows));
  return list_json(rows, [&names](const Performance& row) { return performance_json(row, names); });
}

ReportResult purchase_price_variance(db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
  const auto window = stored_window(parameters);
  auto rows = ordered_json::array();
  auto row = db.query(kPriceVariance, business_id, window.from, window.before, PPV_ROW_LIMIT);
  while (row.next()) {
    const Money ordered = row.int64(2);
    const Money received = row.int64(3);
    // Positive when the goods came in dearer than ordered. Ordered at 800 and received at 850
    // gives 50, and 5000 / 800 = 6.25 is shown as 6.3. An ordered cost of 0 has no percentage, so
    // 0.0 is written beside the full variance.
    const auto variance = checked_sub(received, ordered);
    rows.push_back({{"grn_number", optional_json(row.optional_text(0))},
                    {"product_name", row.optional_text(1).value_or("Unknown")},
                    {"ordered_cost", ordered},
                    {"received_cost", received},
                    {"variance", variance},
                    {"variance_pct", ordered == 0 ? 0.0 : one_decimal(static_cast<WideInt>(variance) * 100, ordered)}});
  }
  return rows;
}

// Shows the orders as they stand now; there is no window.
ReportResult outstanding_pos(db::Session& db, std::int64_t business_id) {
  struct Outstanding {
    std::int64_t po_id;
    std::optional<std::string> po_number;
    std::int64_t supplier_id;
    std::string status;
    std::optional<std::string> order_date;
    std::optional<std::string> expected_date;
    Money outstanding_value;
  };
  std::vector<Outstanding> rows;
  auto row = db.query(kOutstandingOrders, business_id);
  while (row.next()) {
    rows.push_back({row.int64(0), row.optional_text(1), row.int64(2), row.text(3), row.optional_text(4),
                    row.optional_text(5), row.int64(6)});
  }
  const SupplierNames names(db, supplier_ids_of(rows));
  return list_json(rows, [&names](const Outstanding& order) {
    return ordered_json{{"po_id", order.po_id},
                        {"po_number", optional_json(order.po_number)},
                        {"supplier_name", names(order.supplier_id)},
                        {"status", order.status},
                        {"order_date", optional_json(order.order_date)},
                        {"expected_date", optional_json(order.expected_date)},
                        {"outstanding_value", order.outstanding_value}};
  });
}

ReportResult goods_received_log(db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
  struct Logged {
    std::int64_t grn_id;
    std::optional<std::string> grn_number;
    std::int64_t supplier_id;
    bool has_po;
    Money value;
    std::optional<std::string> received_at;
  };
  const auto window = stored_window(parameters);
  std::vector<Logged> rows;
  auto row = db.query(kReceiptLog, business_id, window.from, window.before);
  while (row.next()) {
    rows.push_back({row.int64(0), row.optional_text(1), row.int64(2), row.boolean(3), row.int64(4),
                    row.optional_text(5)});
  }
  const SupplierNames names(db, supplier_ids_of(rows));
  return list_json(rows, [&names](const Logged& receipt) {
    return ordered_json{{"grn_id", receipt.grn_id},
                        {"grn_number", optional_json(receipt.grn_number)},
                        {"supplier_name", names(receipt.supplier_id)},
                        {"po_number", ""},
                        {"has_po", receipt.has_po},
                        {"value", receipt.value},
                        {"received_at", optional_json(receipt.received_at)}};
  });
}

ReportResult three_way_match_exceptions(db::Session& db, std::int64_t business_id) {
  std::vector<MatchResult> exceptions;
  for (auto& result : received_orders_matched(db, business_id)) {
    // Moved out of the result list to avoid copying each order's lines.
    if (!result.matched) exceptions.push_back(std::move(result));
  }
  std::vector<std::int64_t> po_ids;
  for (const auto& result : exceptions) po_ids.push_back(result.po_id);
  // Looked up after the filter, so only orders that failed the match are queried.
  const auto numbers = order_numbers(db, po_ids);
  return list_json(exceptions, [&numbers](const MatchResult& result) {
    auto flagged = ordered_json::array();
    for (const auto& line : result.lines) {
      // Lines that agree on both quantity and value are left out, even though their order is
      // listed.
      if (line.quantity_discrepancy || line.value_discrepancy) flagged.push_back(discrepancy_json(line));
    }
    // `find` and not `[]`, since an order may be missing from the map; its number is then null.
    const auto number = numbers.find(result.po_id);
    return ordered_json{{"po_id", result.po_id},
                        {"po_number", number == numbers.end() ? ordered_json(nullptr) : ordered_json(number->second)},
                        {"discrepancy_lines", std::move(flagged)}};
  });
}

// Each lambda adapts a report to the common run signature; the two reports without a window drop
// the parameters there.
const std::vector<ReportSpec> MODULE_REPORTS = {
    purchasing_report("purchases_by_supplier", "Purchases by Supplier", "Goods received value grouped by supplier.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return purchases_by_supplier(db, business_id, parameters);
                      }),
    purchasing_report("purchase_price_variance", "Purchase Price Variance",
                      "Received cost vs. ordered cost per line.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return purchase_price_variance(db, business_id, parameters);
                      }),
    purchasing_report("supplier_performance", "Supplier Performance",
                      "On-time receipts, rejections at the door, days to receive and disputed invoices per supplier.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return supplier_performance(db, business_id, parameters);
                      }),
    purchasing_report("outstanding_pos", "Outstanding POs", "Approved/partial purchase orders with undelivered value.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                        return outstanding_pos(db, business_id);
                      }),
    purchasing_report("goods_received_log", "Goods Received Log", "Every GRN with its total value.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                        return goods_received_log(db, business_id, parameters);
                      }),
    purchasing_report("three_way_match_exceptions", "Three-Way Match Exceptions",
                      "POs where ordered/received/billed disagree.",
                      [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                        return three_way_match_exceptions(db, business_id);
                      }),
};

}  // namespace tavrio::purchasing

/*
 * Keeps the daily and all-time sales totals and answers the breakdown questions from them. An
 * invoice change is turned into signed line deltas, gathered per product key and name in memory,
 * then upserted into both tables on the caller's session. The rebuild path computes the same
 * figures in SQL straight from the invoice lines, so the C++ and SQL rounding have to agree.
 * Reconciling compares lines with daily rows, then daily rows with all-time rows. Breakdowns read
 * whichever table fits the window through one shared set of five numbered parameters.
 */
#include "app/modules/sales/rollups.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/quantity_sums.hpp"

namespace tavrio::sales {

namespace {

// A sum of thousandths written back in the stored form.
std::string quantity_text_sql(std::string_view thousandths) {
  // The sign is written apart because integer division drops it for small amounts: -250 gives 0
  // for the whole part, so without the CASE it would read "0.250" instead of "-0.250". %03d keeps
  // the leading zeros of the fraction, so 2005 becomes "2.005".
  return fmt::format("printf('%s%d.%03d', CASE WHEN {0} < 0 THEN '-' ELSE '' END, abs({0}) / 1000, abs({0}) % 1000)",
                     thousandths);
}
// round half up (quantity × unit cost) in integers: the same figure as line_cost for every stored quantity.
std::string line_cost_sql(std::string_view quantity, std::string_view unit_cost) {
  // The product is in thousandths of a shilling. SQL integer division cuts toward zero, so half a
  // unit is added first: 1.250 × 3 gives 3750, then 4250 / 1000 = 4. Negative products are
  // mirrored, so -3750 gives -4 and a negative line costs exactly what its positive twin does.
  const auto product = fmt::format("({} * {})", thousandths_sql(quantity), unit_cost);
  return fmt::format("(CASE WHEN {0} < 0 THEN -((500 - {0}) / 1000) ELSE ({0} + 500) / 1000 END)", product);
}

// The conflict key uses product_key, which is 0 without a product, because SQLite treats NULLs in
// a unique key as different and would add a new row each time. Quantity is stored as text, so both
// sides are turned into thousandths, added and written back; the money and count columns add
// directly.
const std::string kUpsertDaily = fmt::format(
    "INSERT INTO sales_daily_totals (business_id, branch_id, day, product_key, product_id, product_name_snapshot, "
    "quantity, net_amount, cost_amount, line_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (business_id, branch_id, day, product_key, product_name_snapshot) DO UPDATE SET quantity = {}, "
    "net_amount = net_amount + excluded.net_amount, cost_amount = cost_amount + excluded.cost_amount, "
    "line_count = line_count + excluded.line_count",
    quantity_text_sql(fmt::format("({} + {})", thousandths_sql("quantity"), thousandths_sql("excluded.quantity"))));

// Same upsert without the day. The placeholders lose one as well, so the arguments in apply_items
// must follow this column order.
const std::string kUpsertAllTime = fmt::format(
    "INSERT INTO sales_product_totals (business_id, branch_id, product_key, product_id, product_name_snapshot, "
    "quantity, net_amount, cost_amount, line_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (business_id, branch_id, product_key, product_name_snapshot) DO UPDATE SET quantity = {}, "
    "net_amount = net_amount + excluded.net_amount, cost_amount = cost_amount + excluded.cost_amount, "
    "line_count = line_count + excluded.line_count",
    quantity_text_sql(fmt::format("({} + {})", thousandths_sql("quantity"), thousandths_sql("excluded.quantity"))));

// ?1: a business, or NULL for all.
constexpr std::string_view kDeleteDaily = "DELETE FROM sales_daily_totals WHERE ?1 IS NULL OR business_id = ?1";
// Must cover the same businesses as the daily delete, since the rebuild inserts plainly and would
// otherwise meet rows that are still there.
constexpr std::string_view kDeleteAllTime = "DELETE FROM sales_product_totals WHERE ?1 IS NULL OR business_id = ?1";
// Cost is rounded per line and then summed, as sums_by_key does. Rounding the summed quantity
// instead would differ: two lines of 0.500 at unit cost 3 cost 2 + 2 = 4, while 1.000 × 3 is 3.
const std::string kRebuildDaily = fmt::format(
    "INSERT INTO sales_daily_totals (business_id, branch_id, day, product_key, product_id, product_name_snapshot, "
    "quantity, net_amount, cost_amount, line_count) "
    "SELECT i.business_id, COALESCE(i.branch_id, 0), i.sale_date, COALESCE(l.product_id, 0), l.product_id, "
    "l.product_name_snapshot, {}, SUM(l.line_total), SUM({}), COUNT(*) "
    "FROM sales_invoice_items l JOIN sales_invoices i ON i.id = l.invoice_id "
    "WHERE i.voided_at IS NULL AND (?1 IS NULL OR i.business_id = ?1) "
    "GROUP BY i.business_id, COALESCE(i.branch_id, 0), i.sale_date, COALESCE(l.product_id, 0), l.product_id, "
    "l.product_name_snapshot",
    quantity_text_sql(fmt::format("SUM({})", thousandths_sql("l.quantity"))),
    line_cost_sql("l.quantity", "l.unit_cost_snapshot"));
// Sums the daily table rather than the invoice lines, so the daily rows have to be rebuilt first.
const std::string kRebuildAllTime = fmt::format(
    "INSERT INTO sales_product_totals (business_id, branch_id, product_key, product_id, product_name_snapshot, "
    "quantity, net_amount, cost_amount, line_count) "
    "SELECT business_id, branch_id, product_key, product_id, product_name_snapshot, {}, SUM(net_amount), "
    "SUM(cost_amount), SUM(line_count) FROM sales_daily_totals WHERE ?1 IS NULL OR business_id = ?1 "
    "GROUP BY business_id, branch_id, product_key, product_id, product_name_snapshot",
    quantity_text_sql(fmt::format("SUM({})", thousandths_sql("quantity"))));
constexpr std::string_view kCountDaily = "SELECT COUNT(*) FROM sales_daily_totals WHERE ?1 IS NULL OR business_id = ?1";

// The reference side of reconcile. Its filter on voided invoices and its cost rounding must stay
// the same as in the daily rebuild, or correct roll-ups would be reported as differing.
const std::string kSourceByDay = fmt::format(
    "SELECT i.sale_date, SUM(l.line_total), SUM({}), COUNT(*) FROM sales_invoice_items l "
    "JOIN sales_invoices i ON i.id = l.invoice_id WHERE i.business_id = ? AND i.voided_at IS NULL "
    "GROUP BY i.sale_date",
    line_cost_sql("l.quantity", "l.unit_cost_snapshot"));
constexpr std::string_view kRollupByDay =
    "SELECT day, SUM(net_amount), SUM(cost_amount), SUM(line_count) FROM sales_daily_totals WHERE business_id = ? "
    "GROUP BY day";
// COALESCE turns the NULL sums of a business without rows into zeros, which then equal the empty
// daily total.
constexpr std::string_view kAllTimeTotals =
    "SELECT COALESCE(SUM(net_amount), 0), COALESCE(SUM(cost_amount), 0), COALESCE(SUM(line_count), 0) "
    "FROM sales_product_totals WHERE business_id = ?";

// The breakdowns: ?1 business, ?2 and ?3 the window (daily table only), ?4 the branch or NULL, ?5 the limit.
constexpr std::string_view kDailyFilter =
    "r.business_id = ?1 AND (?2 IS NULL OR r.day >= ?2) AND (?3 IS NULL OR r.day <= ?3) "
    "AND (?4 IS NULL OR r.branch_id = ?4)";
// Leaves out ?2 and ?3 but keeps the numbers of the others, so the same five arguments can be
// bound to either statement.
constexpr std::string_view kAllTimeFilter = "r.business_id = ?1 AND (?4 IS NULL OR r.branch_id = ?4)";

// One question phrased for both tables; statement_for picks between them.
struct BreakdownStatements {
  std::string daily;
  std::string all_time;
};

// The pattern needs exactly two open places, first the table and then the filter, and must call
// the table r because both filters do.
BreakdownStatements breakdown(std::string_view pattern) {
  return {fmt::format(fmt::runtime(pattern), "sales_daily_totals", kDailyFilter),
          fmt::format(fmt::runtime(pattern), "sales_product_totals", kAllTimeFilter)};
}

// The text is formatted twice. The first pass fills in the quantity sum and turns the doubled
// braces into single ones, which breakdown then fills with table and filter.
const BreakdownStatements kByProduct = breakdown(
    fmt::format("SELECT r.product_name_snapshot, {}, SUM(r.net_amount) FROM {{}} r WHERE {{}} "
                "GROUP BY r.product_name_snapshot ORDER BY SUM(r.net_amount) DESC LIMIT ?5",
                fmt::format("SUM({})", thousandths_sql("r.quantity"))));
// The category comes from the product's present row, so moving a product to another category moves
// its past sales too. The LEFT JOIN keeps rows whose product is missing and gathers them under a
// NULL category.
const BreakdownStatements kByCategory = breakdown(
    fmt::format("SELECT p.category_id, {}, SUM(r.net_amount) FROM {{}} r LEFT JOIN products p ON p.id = r.product_id "
                "WHERE {{}} GROUP BY p.category_id ORDER BY SUM(r.net_amount) DESC LIMIT ?5",
                fmt::format("SUM({})", thousandths_sql("r.quantity"))));
// Formatted only once, by breakdown, hence the single braces.
const BreakdownStatements kMarginByProduct = breakdown(
    "SELECT r.product_name_snapshot, SUM(r.net_amount), SUM(r.cost_amount) FROM {} r WHERE {} "
    "GROUP BY r.product_name_snapshot ORDER BY SUM(r.net_amount) - SUM(r.cost_amount) DESC LIMIT ?5");

using Triple = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // net, cost, lines

std::string triple_text(const Triple& t) {
  return fmt::format("({}, {}, {})", std::get<0>(t), std::get<1>(t), std::get<2>(t));
}

// Expects the day first, then net, cost and line count. The map orders the days, which gives
// reconcile its ascending list.
std::map<std::string, Triple> triples_by_day(db::Session& db, std::string_view sql, std::int64_t business_id) {
  std::map<std::string, Triple> days;
  auto rows = db.query(sql, business_id);
  while (rows.next()) days[rows.text(0)] = {rows.int64(1), rows.int64(2), rows.int64(3)};
  return days;
}

// The sums one key gathers in one call.
struct KeySums {
  std::optional<std::int64_t> product_id;
  Decimal quantity{};
  Money net = 0;
  Money cost = 0;
  std::int64_t lines = 0;
};
using RollupKey = std::pair<std::int64_t, std::string>;  // product key, product name

// Folds lines that share a product and name into one entry, so each table gets one upsert per key.
// With sign -1, two lines of product 7 with quantities 2 and 0.5 and totals 200 and 50 become
// quantity -2.5, net -250 and lines -2.
std::map<RollupKey, KeySums> sums_by_key(std::span<const LineDelta> lines, int sign) {
  std::map<RollupKey, KeySums> sums;
  for (const auto& line : lines) {
    auto& key = sums[{line.product_id.value_or(0), line.product_name}];
    key.product_id = line.product_id;
    const auto quantity = Decimal::from_millionths(checked_mul(line.quantity.millionths(), sign));
    key.quantity = key.quantity + quantity;
    key.net = checked_add(key.net, checked_mul(line.line_total, sign));
    // The cost is rounded on the unsigned line and the sign applied afterwards, so taking a line
    // out removes exactly what adding it put in.
    key.cost = checked_add(key.cost, checked_mul(line_cost(line.quantity, line.unit_cost), sign));
    key.lines += sign;
  }
  return sums;
}

const std::string& statement_for(const BreakdownStatements& statements, const BreakdownQuery& query) {
  // One bound is enough to need the daily table, because the all-time rows carry no day.
  return query.date_from || query.date_to ? statements.daily : statements.all_time;
}

std::optional<std::string> optional_date(const std::optional<Date>& date) {
  return date ? std::optional<std::string>(format_date(*date)) : std::nullopt;
}

std::int64_t row_limit(const BreakdownQuery& query) {
  // The cap keeps a huge limit from turning negative in the cast, which SQLite would read as no
  // limit at all.
  return static_cast<std::int64_t>(std::min<std::size_t>(query.limit, INT64_MAX));
}

// A limit of -1 reads every row.
template <class Row, class Read>
std::vector<Row> breakdown_rows(db::Session& db, const BreakdownStatements& statements, const BreakdownQuery& query,
                                std::int64_t limit, Read read) {
  // Row order is the statement's own. The read callback sees one row at a time and must match the
  // column order of the chosen question.
  std::vector<Row> result;
  auto rows = db.query(statement_for(statements, query), query.business_id, optional_date(query.date_from),
                       optional_date(query.date_to), query.branch_id, limit);
  while (rows.next()) result.push_back(read(rows));
  return result;
}

}  // namespace

Money line_cost(const Decimal& quantity, Money unit_cost) { return apply_rate(unit_cost, quantity); }

void apply_items(db::Session& db, const RollupChange& change) {
  if (change.sign != 1 && change.sign != -1) throw ValueError("sign must be +1 or -1");
  const auto branch = change.branch_id.value_or(0);
  const auto day = format_date(change.day);
  // All lines are gathered before the first write, so an exception raised while summing leaves
  // both tables untouched.
  for (const auto& [key, sums] : sums_by_key(change.lines, change.sign)) {
    const auto quantity = quantity_text(sums.quantity);
    db.execute(kUpsertDaily, change.business_id, branch, day, key.first, sums.product_id, key.second, quantity,
               sums.net, sums.cost, sums.lines);
    db.execute(kUpsertAllTime, change.business_id, branch, key.first, sums.product_id, key.second, quantity, sums.net,
               sums.cost, sums.lines);
  }
}

std::vector<LineDelta> deltas_for(std::span<const SalesInvoiceItem> items) {
  std::vector<LineDelta> deltas;
  deltas.reserve(items.size());
  for (const auto& item : items) {
    deltas.push_back({.product_id = item.product_id,
                      .product_name = item.product_name_snapshot,
                      .quantity = item.quantity,
                      .line_total = item.line_total,
                      .unit_cost = item.unit_cost_snapshot});
  }
  return deltas;
}

void apply_invoice(db::Session& db, const SalesInvoice& invoice, int sign) {
  // The lines are read back from the database, so a new invoice's items must be stored before this
  // is called. The deltas stay in a local because the change holds only a span over them.
  const auto deltas = deltas_for(invoice_items(db, invoice.id));
  apply_items(db, {.business_id = invoice.business_id,
                   .branch_id = invoice.branch_id,
                   .day = invoice.sale_date,
                   .lines = deltas,
                   .sign = sign});
}

std::int64_t rebuild(db::Session& db, std::optional<std::int64_t> business_id) {
  // Both tables are emptied before either is filled, and daily is filled before all-time, which is
  // summed from it.
  db.execute(kDeleteDaily, business_id);
  db.execute(kDeleteAllTime, business_id);
  db.execute(kRebuildDaily, business_id);
  db.execute(kRebuildAllTime, business_id);
  return db.scalar_int64(kCountDaily, business_id).value_or(0);
}

std::vector<std::string> reconcile(db::Session& db, std::int64_t business_id) {
  const auto source = triples_by_day(db, kSourceByDay, business_id);
  const auto rollup = triples_by_day(db, kRollupByDay, business_id);

  // A day known to one side only keeps zeros on the other, so it shows up as a difference, while a
  // leftover roll-up row of zeros matches a day without lines.
  std::map<std::string, std::pair<Triple, Triple>> days;
  for (const auto& [day, triple] : source) days[day].first = triple;
  for (const auto& [day, triple] : rollup) days[day].second = triple;

  std::vector<std::string> differences;
  for (const auto& [day, pair] : days) {
    if (pair.first == pair.second) continue;
    differences.push_back(fmt::format("{}: source net/cost/lines {} vs roll-up {}", day, triple_text(pair.first),
                                      triple_text(pair.second)));
  }

  Triple daily{};
  for (const auto& [day, triple] : rollup) {
    daily = {std::get<0>(daily) + std::get<0>(triple), std::get<1>(daily) + std::get<1>(triple),
             std::get<2>(daily) + std::get<2>(triple)};
  }
  auto row = db.query(kAllTimeTotals, business_id);
  // An aggregate without GROUP BY yields exactly one row, so the result of next() needs no check.
  row.next();
  const Triple all_time{row.int64(0), row.int64(1), row.int64(2)};
  if (daily != all_time) {
    differences.push_back(fmt::format("all-time: daily net/cost/lines {} vs product totals {}", triple_text(daily),
                                      triple_text(all_time)));
  }
  return differences;
}

std::vector<ProductSales> by_product(db::Session& db, const BreakdownQuery& query) {
  return breakdown_rows<ProductSales>(db, kByProduct, query, row_limit(query), [](const db::Query& row) {
    return ProductSales{row.text(0), quantity_of_thousandths(row.int64(1)), row.int64(2)};
  });
}

std::vector<CategorySales> by_category(db::Session& db, const BreakdownQuery& query) {
  return breakdown_rows<CategorySales>(db, kByCategory, query, -1, [](const db::Query& row) {
    return CategorySales{row.optional_int64(0), quantity_of_thousandths(row.int64(1)), row.int64(2)};
  });
}

std::vector<ProductMargin> margin_by_product(db::Session& db, const BreakdownQuery& query) {
  return breakdown_rows<ProductMargin>(db, kMarginByProduct, query, row_limit(query), [](const db::Query& row) {
    return ProductMargin{row.text(0), row.int64(1), row.int64(2)};
  });
}

}  // namespace tavrio::sales

/*
 * Produces the sales reports as JSON rows and lists them in a catalogue of report specs. A report
 * either shapes the result of a shared rollup such as by_product or runs its own grouped SQL. Two
 * kinds of window are in use: reports on sales select through sale_window and business days, while
 * reports on payments, voids and returns select through instant_window and UTC texts. Each kind
 * has an SQL builder and a query helper that must be used together, because the placeholders ?1 to
 * ?4 are bound by position. MODULE_REPORTS at the end ties the functions to their keys and titles.
 */
#include "app/modules/sales/reports.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/daily_summary.hpp"
#include "app/modules/sales/rollups.hpp"
#include "app/modules/sales/routes_daily_summary.hpp"
#include "app/modules/sales/sale_window.hpp"

namespace tavrio::sales {

namespace {

using nlohmann::ordered_json;

// Shown when a left join finds no branch or no user for a row, so the row keeps its place in the
// report.
constexpr std::string_view kUnknown = "Unknown";
// Names the one row that sales_by_category uses for lines whose category cannot be named.
constexpr std::string_view kUncategorised = "Uncategorised";
// Formatted straight into the SQL of returns_summary between single quotes, so it must not contain
// a quote itself.
constexpr std::string_view kUnspecifiedRefund = "unspecified";

// Missing dates and a missing branch are handed on as missing. Whether voided invoices count is
// left at the window's default, which price_override_log overrides.
SaleWindow sale_window(std::int64_t business_id, const ReportParameters& window) {
  return {.business_id = business_id,
          .date_from = window.date_from,
          .date_to = window.date_to,
          .branch_id = window.branch_id};
}

// The same bounds as sale_window plus a cap on rows, for the product, category and margin rollups.
BreakdownQuery breakdown_query(std::int64_t business_id, const ReportParameters& window) {
  return {.business_id = business_id,
          .date_from = window.date_from,
          .date_to = window.date_to,
          .branch_id = window.branch_id,
          .limit = static_cast<std::size_t>(PRODUCT_BREAKDOWN_ROW_LIMIT)};
}

// What happened within business-local days: the UTC instants of the first day's midnight and of the midnight
// after the last day, as bound to ?2 and ?3. Midnights are whole seconds, and every stored form of an instant at
// or after one compares as at or after it.
struct InstantWindow {
  std::optional<std::string> from{};
  std::optional<std::string> before{};
};

// The upper bound is exclusive, so the last day is covered in full. For a business two hours ahead
// of UTC, the single day 10 March runs from 22:00 UTC on 9 March up to, but not including, 22:00
// UTC on 10 March.
InstantWindow instant_window(const ReportParameters& window) {
  InstantWindow bounds;
  if (window.date_from) bounds.from = format_utc_seconds(day_bounds_utc(*window.date_from).first);
  if (window.date_to) bounds.before = format_utc_seconds(day_bounds_utc(*window.date_to).second);
  return bounds;
}

// The business's rows (?1) of the instant column within the window (?2, ?3), of the branch (?4) when given.
std::string instant_window_sql(std::string_view column, const InstantWindow& bounds,
                               const std::optional<std::int64_t>& branch) {
  // The column name is pasted into the SQL, so it must be a fixed name from the code and not
  // input; the values are bound. business_id and branch_id carry no table alias, which suits
  // queries on one table but would be ambiguous in a join where both tables have them.
  return fmt::format("business_id = ?1 AND {} AND {} AND {}",
                     condition_when_given(bounds.from.has_value(), fmt::format("{} >= ?2", column), "?2"),
                     condition_when_given(bounds.before.has_value(), fmt::format("{} < ?3", column), "?3"),
                     condition_when_given(branch.has_value(), "branch_id = ?4", "?4"));
}

// Binds the window in the order that sale_window_sql expects: business, first day, last day,
// branch. Further arguments follow from ?5 onwards, as the row limit of price_override_log does.
template <class... Extra>
db::Query query_in_window(db::Session& db, const std::string& sql, const SaleWindow& window, const Extra&... extra) {
  return db.query(sql, window.business_id, bound_date(window.date_from), bound_date(window.date_to), window.branch_id,
                  extra...);
}

// The counterpart for SQL made by instant_window_sql. All four values are passed even when absent,
// so a missing date does not shift the branch away from ?4. The bounds must be the same ones the
// SQL was built with.
db::Query query_in_instants(db::Session& db, const std::string& sql, std::int64_t business_id,
                            const InstantWindow& bounds, const std::optional<std::int64_t>& branch) {
  return db.query(sql, business_id, bounds.from, bounds.before, branch);
}

// Loads the business's categories in one query, so sales_by_category needs no lookup per row. A
// category of another business is not in the map and counts as not found.
std::map<std::int64_t, std::string> category_names(db::Session& db, std::int64_t business_id) {
  std::map<std::int64_t, std::string> names;
  auto row = db.query("SELECT id, category_name FROM categories WHERE business_id = ?", business_id);
  while (row.next()) names.emplace(row.int64(0), row.text(1));
  return names;
}

// The hour of the business's clock at which the quarter of an hour that starts at the stored UTC text begins.
int business_hour(const std::string& utc_hour, std::int64_t quarter) {
  // The hour text is the first 13 characters of the stored instant and the quarter is 0 to 3. For
  // example "2024-03-10 22" with quarter 3 becomes 22:45 UTC, which on a clock 5 hours 30 minutes
  // ahead is 04:15 the next day, so the result is 4.
  const auto start = parse_utc(fmt::format("{}:{:02}:00", utc_hour, quarter * 15));
  // Text that does not parse gives -1, outside the range 0 to 23, and the caller skips it.
  if (!start) return -1;
  const auto local = local_time_of(*start, settings().BUSINESS_TZ);
  // Subtracting local midnight leaves the time of day, and the cast then drops the minutes.
  const auto day = std::chrono::floor<std::chrono::days>(local);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::hours>(local - day).count());
}

// Fills in what the module's reports have in common, the module name and the permission needed to
// view them. The page and PDF addresses are not set here; daily_summary_report adds its own
// afterwards.
ReportSpec sales_report(std::string key, std::string name, std::string description, ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "sales",
          .description = std::move(description),
          .required_permission = std::string("reports.view"),
          .run = std::move(run)};
}

}  // namespace

// Rounds to one decimal by scaling to thousandths first: a margin of 1 on a revenue of 3 gives
// 333.3, rounded to 333, then 33.3. Under the default rounding mode an exact half goes to the even
// neighbour, so 1 on 16 gives 62.5, then 62, then 6.2. Zero revenue returns 0 instead of dividing
// by zero, and a loss gives a negative percentage.
double margin_percent(Money margin, Money revenue) {
  if (revenue == 0) return 0;
  return std::nearbyint(static_cast<double>(margin) / static_cast<double>(revenue) * 1000.0) / 10.0;
}

// Keeps the order and row cap of the by_product rollup. Quantities are written as text, so a
// decimal quantity is not turned into a floating-point JSON number.
ReportResult sales_by_product(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  return list_json(by_product(db, breakdown_query(business_id, window)), [](const ProductSales& product) {
    return ordered_json{{"product_name", product.product_name},
                        {"quantity", quantity_text(product.quantity)},
                        {"amount", product.amount}};
  });
}

ReportResult sales_by_category(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  // Lines without a product, products without a category and categories not found share one row.
  struct Row {
    std::string name;
    Decimal quantity{};
    Money amount = 0;
  };
  const auto names = category_names(db, business_id);
  std::vector<Row> rows;
  for (const auto& category : by_category(db, breakdown_query(business_id, window))) {
    // A line without a category id and an id missing from the map both end up at names.end(),
    // which is what the next steps test.
    const auto found = category.category_id ? names.find(*category.category_id) : names.end();
    const auto name = found == names.end() ? std::string(kUncategorised) : found->second;
    auto row = std::ranges::find(rows, name, &Row::name);
    // A category that was found gets a new row even if another has the same name, so namesakes
    // stay apart. The rest reuse the row found by name: 500 without a category and 300 under an
    // unknown category id become one row of 800. insert may move the vector's storage, so row is
    // set again from its result before use.
    if (found != names.end() || row == rows.end()) row = rows.insert(rows.end(), Row{.name = name});
    row->quantity = row->quantity + category.quantity;
    row->amount = checked_add(row->amount, category.amount);
  }
  // Sorting has to wait until the amounts are merged, since the shared row grows during the loop.
  // Largest amounts come first, and rows with equal amounts keep the order in which they were
  // made.
  std::ranges::stable_sort(rows, std::greater<>(), &Row::amount);
  return list_json(rows, [](const Row& row) {
    return ordered_json{{"category_name", row.name}, {"quantity", quantity_text(row.quantity)}, {"amount", row.amount}};
  });
}

// The user id is optional and goes through optional_json, so sales without a known seller can
// still have a row.
ReportResult sales_by_user(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  return list_json(sales_by_seller(db, sale_window(business_id, window)), [](const UserTotal& user) {
    return ordered_json{{"user_id", optional_json(user.user_id)},
                        {"user_name", user.user_name},
                        {"amount", user.amount},
                        {"count", user.count}};
  });
}

// Counts money by when it was received, not by the date of the sale: a payment taken today on last
// week's invoice belongs to today. The totals can therefore differ from those of sales_by_branch
// for the same days. Voided payments are left out.
ReportResult sales_by_payment_method(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  const auto bounds = instant_window(window);
  auto row = query_in_instants(db,
                               "SELECT payment_method, SUM(amount), COUNT(*) FROM payments WHERE " +
                                   instant_window_sql("received_at", bounds, window.branch_id) +
                                   " AND voided_at IS NULL GROUP BY payment_method ORDER BY SUM(amount) DESC",
                               business_id, bounds, window.branch_id);
  // Starting from an explicit array makes a report without rows come out as an empty list and not
  // as null. The other reports that fill rows by hand do the same.
  auto rows = ordered_json::array();
  while (row.next()) {
    const auto method = row.text(0);
    rows.push_back({{"method", method},
                    {"label", std::string(payment_method_label(method))},
                    {"amount", row.int64(1)},
                    {"count", row.int64(2)}});
  }
  return rows;
}

// The left join also matches on the business, so an invoice whose branch is missing or belongs to
// another business still counts, under the name Unknown. Branches with equal totals are ordered by
// id, which keeps the output stable between runs.
ReportResult sales_by_branch(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  auto row = query_in_window(db,
                             "SELECT i.branch_id, b.branch_name, SUM(i.total), COUNT(*) FROM sales_invoices i "
                             "LEFT JOIN branches b ON b.id = i.branch_id AND b.business_id = i.business_id WHERE " +
                                 sale_window_sql(sale_window(business_id, window)) +
                                 " GROUP BY i.branch_id ORDER BY SUM(i.total) DESC, i.branch_id",
                             sale_window(business_id, window));
  auto rows = ordered_json::array();
  while (row.next()) {
    rows.push_back({{"branch_id", optional_json(row.optional_int64(0))},
                    {"branch_name", row.optional_text(1).value_or(std::string(kUnknown))},
                    {"amount", row.int64(2)},
                    {"count", row.int64(3)}});
  }
  return rows;
}

ReportResult profit_margin_by_product(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  return list_json(margin_by_product(db, breakdown_query(business_id, window)), [](const ProductMargin& product) {
    // The margin is derived here from the rollup's revenue and cost: 1000 and 750 give 250 and
    // 25.0 percent. It is negative when the goods cost more than they brought in.
    const auto margin = checked_sub(product.revenue, product.cost);
    return ordered_json{{"product_name", product.product_name},
                        {"revenue", product.revenue},
                        {"cost", product.cost},
                        {"margin", margin},
                        {"margin_pct", margin_percent(margin, product.revenue)}};
  });
}

ReportResult hourly_sales_distribution(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  // Grouped by the quarter of an hour of the stored UTC instant, which lies within one hour of every zone's clock;
  // the quarters are then gathered under the business's hours.
  const auto sales = sale_window(business_id, window);
  // Characters 1 to 13 of created_at hold the date and hour, and 15 to 16 the minutes, whose
  // whole-number division by 15 gives the quarter: minute 47 gives 3. Changing how instants are
  // stored would break these positions. Rows without created_at have no hour and are left out.
  auto row = query_in_window(db,
                             "SELECT substr(i.created_at, 1, 13), CAST(substr(i.created_at, 15, 2) AS INTEGER) / 15, "
                             "SUM(i.total), COUNT(*) FROM sales_invoices i WHERE " +
                                 sale_window_sql(sales) + " AND i.created_at IS NOT NULL GROUP BY 1, 2",
                             sales);
  // Keyed by local hour, so the rows come out from 0 to 23, and an hour without sales has no row.
  // The same hour on different days adds up in one entry.
  std::map<int, std::pair<Money, std::int64_t>> hours;
  while (row.next()) {
    const auto hour = business_hour(row.text(0), row.int64(1));
    if (hour < 0) continue;
    // A first visit to an hour creates its entry with both figures at zero. On a clock 5 hours 30
    // minutes ahead of UTC, the quarters starting at 18:15 and 18:30 UTC land in hours 23 and 0,
    // which grouping by UTC hour could not separate.
    auto& [amount, count] = hours[hour];
    amount = checked_add(amount, row.int64(2));
    count += row.int64(3);
  }
  auto rows = ordered_json::array();
  for (const auto& [hour, totals] : hours) {
    rows.push_back({{"hour", hour}, {"amount", totals.first}, {"count", totals.second}});
  }
  return rows;
}

// The window applies to the moment of voiding, so last month's sale voided today shows up under
// today.
ReportResult voided_sales(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  const auto bounds = instant_window(window);
  // The explicit null test is needed when no dates are given, since nothing else would then keep
  // out invoices that were not voided. The latest voids come first, with the id settling equal
  // times.
  auto row = query_in_instants(db,
                               "SELECT id, invoice_number, total, voided_at, voided_by, void_reason FROM sales_invoices "
                               "WHERE " + instant_window_sql("voided_at", bounds, window.branch_id) +
                                   " AND voided_at IS NOT NULL ORDER BY voided_at DESC, id DESC",
                               business_id, bounds, window.branch_id);
  auto rows = ordered_json::array();
  while (row.next()) {
    rows.push_back({{"invoice_id", row.int64(0)},
                    {"invoice_number", optional_json(row.optional_text(1))},
                    {"total", row.int64(2)},
                    {"voided_at", row.text(3)},
                    {"voided_by", optional_json(row.optional_int64(4))},
                    {"void_reason", optional_json(row.optional_text(5))}});
  }
  return rows;
}

// Selects by when the return was recorded, not by the date of the original sale. An empty refund
// method is turned into null and then into the placeholder, and grouping by that first column puts
// empty and null methods in one row.
ReportResult returns_summary(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  const auto bounds = instant_window(window);
  auto row = query_in_instants(
      db,
      fmt::format("SELECT COALESCE(NULLIF(refund_method, ''), '{}'), SUM(total_amount), COUNT(*) FROM sales_returns "
                  "WHERE {} GROUP BY 1 ORDER BY SUM(total_amount) DESC",
                  kUnspecifiedRefund, instant_window_sql("created_at", bounds, window.branch_id)),
      business_id, bounds, window.branch_id);
  auto rows = ordered_json::array();
  while (row.next()) {
    rows.push_back({{"refund_method", row.text(0)}, {"amount", row.int64(1)}, {"count", row.int64(2)}});
  }
  return rows;
}

ReportResult price_override_log(db::Session& db, std::int64_t business_id, const ReportParameters& window) {
  auto sales = sale_window(business_id, window);
  // An overridden price stays in the log after its invoice is voided, so voiding a sale does not
  // hide the override.
  sales.include_voided = true;
  // Whether the user was found is selected as a column of its own, and the joined name is read
  // only when it was. The newest sales come first, so the limit bound to ?5 cuts off the oldest
  // overrides.
  auto row = query_in_window(
      db,
      "SELECT i.invoice_number, l.product_name_snapshot, l.original_price, l.unit_price, u.id IS NOT NULL, "
      "u.first_name || ' ' || u.last_name, l.override_reason FROM sales_invoice_items l "
      "JOIN sales_invoices i ON i.id = l.invoice_id LEFT JOIN users u ON u.id = l.override_by "
      "WHERE l.override_by IS NOT NULL AND " + sale_window_sql(sales) +
          " ORDER BY i.sale_date DESC, i.id DESC, l.id LIMIT ?5",
      sales, PRICE_OVERRIDE_ROW_LIMIT);
  auto rows = ordered_json::array();
  while (row.next()) {
    rows.push_back({{"invoice_number", optional_json(row.optional_text(0))},
                    {"product_name", row.text(1)},
                    {"original_price", row.int64(2)},
                    {"override_price", row.int64(3)},
                    {"difference", checked_sub(row.int64(3), row.int64(2))},
                    {"override_by", row.boolean(4) ? row.text(5) : std::string(kUnknown)},
                    {"override_reason", optional_json(row.optional_text(6))}});
  }
  return rows;
}

// Takes one optional day instead of a window, and passes the missing day on to daily_summary.
ReportResult report_daily_summary(db::Session& db, std::int64_t business_id, std::optional<Date> date,
                                  std::optional<std::int64_t> branch_id) {
  return summary_json(daily_summary(db, business_id, date, branch_id));
}

namespace {

// The report screens give no single day, so the catalogue's summary is today's; its own page picks the day.
ReportSpec daily_summary_report() {
  auto spec = sales_report("daily_sales_summary", "Daily Sales Summary", "Cash, VAT, and per-user totals for one day.",
                           [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                             // The date range in the parameters is not used; the branch is the one
                             // choice that reaches the summary.
                             return report_daily_summary(db, business_id, std::nullopt, parameters.branch_id);
                           });
  spec.page_url = std::string(DAILY_SUMMARY_PATH);
  spec.pdf_url = std::string(DAILY_SUMMARY_PDF_PATH);
  return spec;
}

}  // namespace

// Filled during static initialisation, so static initialisers in other source files must not read
// it. A new report needs a function with the same parameters as its neighbours and an entry here.
const std::vector<ReportSpec> MODULE_REPORTS = {
    daily_summary_report(),
    sales_report("sales_by_product", "Sales by Product", "Revenue and quantity sold per product.", sales_by_product),
    sales_report("sales_by_category", "Sales by Category", "Revenue and quantity sold per product category.",
                  sales_by_category),
    sales_report("sales_by_user", "Sales by User", "Revenue per cashier/salesperson.", sales_by_user),
    sales_report("sales_by_payment_method", "Sales by Payment Method",
                  "Revenue split across cash, MoMo, card, bank, credit.", sales_by_payment_method),
    sales_report("sales_by_branch", "Sales by Branch", "Revenue per branch.", sales_by_branch),
    sales_report("profit_margin_by_product", "Profit Margin by Product", "Revenue, cost, and margin per product.",
                  profit_margin_by_product),
    sales_report("hourly_sales_distribution", "Hourly Sales Distribution", "Sales volume by hour of day.",
                  hourly_sales_distribution),
    sales_report("voided_sales", "Voided Sales", "Every voided invoice with who voided it and why.", voided_sales),
    sales_report("returns_summary", "Returns Summary", "Returns totals grouped by refund method.", returns_summary),
    sales_report("price_override_log", "Price Override Log",
                  "Every manually overridden sale price, who did it, and why.", price_override_log),
};

}  // namespace tavrio::sales

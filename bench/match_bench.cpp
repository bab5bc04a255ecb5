// The three-way match over 5,000 three-line purchase orders, each received and billed once (every tenth billed
// short, so the screen lists 500): the match screen as the owner's browser gets it, the exceptions report and the
// rail's supplier-bill badge, each against one raw grouped SQL read of the same figures (ordered, received and
// billed per order line) in the same run. The ratios report/raw are the figures to watch; the badge must also stay
// within the navigation's 0.2 s budget, which the summary line checks.
//
//   match_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/core/shell/badge_counts.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/purchasing/match.hpp"
#include "app/modules/purchasing/reports.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;

// Must stay equal to the literal 1 used as business_id throughout the seeding statements.
constexpr std::int64_t kBusiness = 1;
constexpr int kOrders = 5'000;
// Serves both as the number of products and as the lines of each order, so each order buys every
// product once. The raw query joins billed figures by order and product, which relies on a product
// not repeating within an order.
constexpr int kLinesPerOrder = 3;
constexpr double kBadgeBudgetSeconds = 0.2;
// The summary finds each rate by these names, which must match the functions registered with
// BENCHMARK.
constexpr std::string_view kScreenName = "BM_MatchScreen";
constexpr std::string_view kReportName = "BM_MatchExceptionsReport";
constexpr std::string_view kBadgeName = "BM_SupplierBillBadge";
constexpr std::string_view kRawName = "BM_RawGroupedFigures";

// Ordered, received and billed per order line, summed in integers as the match does.
constexpr std::string_view kRawGroupedFigures =
    "SELECT li.id, li.quantity_ordered, li.quantity_received, li.unit_cost, r.value, b.quantity, b.value "
    "FROM purchase_order_items li JOIN purchase_orders o ON o.id = li.po_id "
    "LEFT JOIN (SELECT i.po_item_id, SUM((CAST(REPLACE(i.quantity_received, '.', '') AS INTEGER) * i.unit_cost "
    "+ 500) / 1000) AS value FROM goods_received_items i GROUP BY i.po_item_id) r ON r.po_item_id = li.id "
    "LEFT JOIN (SELECT n.po_id, s.product_id, SUM(CAST(REPLACE(s.quantity, '.', '') AS INTEGER)) AS quantity, "
    "SUM(s.line_total) AS value FROM supplier_invoice_items s JOIN supplier_invoices v ON v.id = s.invoice_id "
    "JOIN goods_received_notes n ON n.id = v.grn_id GROUP BY n.po_id, s.product_id) b "
    "ON b.po_id = li.po_id AND b.product_id = li.product_id WHERE o.business_id = ?";

// 5,000 orders of three lines, each with one receipt and one invoice, written straight into the tables.
void seed_orders(db::Engine& engine) {
  db::Session s(engine);
  // All the orders go in under one transaction, so the seed pays for a single commit.
  s.begin(db::TxMode::Write);
  s.execute_script("INSERT INTO businesses (id, business_name) VALUES (1, 'Benchmark Hardware');"
                   "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                   "VALUES (1, 1, 'HQ', 'Head Office', 1);"
                   "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'inventory'), (1, 'accounting'), "
                   "(1, 'purchasing');"
                   "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                   "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                   "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);"
                   "INSERT INTO suppliers (id, business_id, company_name) VALUES (1, 1, 'Bench supplier');");
  accounting::seed_accounting(s, kBusiness);
  // Products get the ids 1 to 3 explicitly, so the order loop can use p directly as the product
  // id.
  for (int p = 1; p <= kLinesPerOrder; ++p) {
    s.execute("INSERT INTO products (id, business_id, product_name) VALUES (?, 1, ?)", p, fmt::format("Product {}", p));
  }
  // The loop number is the id of the order, its receipt and its invoice alike, so the rows can
  // refer to one another without reading ids back.
  for (int order = 1; order <= kOrders; ++order) {
    s.execute("INSERT INTO purchase_orders (id, business_id, branch_id, po_number, supplier_id, order_date, status) "
              "VALUES (?, 1, 1, ?, 1, '2026-07-01', 'received')",
              order, fmt::format("PO-HQ-2026-{:05}", order));
    s.execute("INSERT INTO goods_received_notes (id, business_id, branch_id, grn_number, po_id, supplier_id, "
              "received_at) VALUES (?, 1, 1, ?, ?, 1, '2026-07-02 08:00:00')",
              order, fmt::format("GRN-HQ-2026-{:05}", order), order);
    s.execute("INSERT INTO supplier_invoices (id, business_id, invoice_number, supplier_id, grn_id, status) "
              "VALUES (?, 1, ?, 1, ?, 'unpaid')",
              order, fmt::format("SINV-HQ-2026-{:05}", order), order);
    for (int p = 1; p <= kLinesPerOrder; ++p) {
      // Costs vary a little between orders and are both odd and even, so some line values need
      // rounding. Order 10 has 10 % 7 = 3, which makes its first product cost 103.
      const Money cost = 100 * p + order % 7;
      // Quantities are text with exactly three decimals, because the raw query drops the point and
      // divides by 1,000: '2.500' becomes 2500, while '2.5' would become 25.
      s.execute("INSERT INTO purchase_order_items (po_id, product_id, quantity_ordered, quantity_received, unit_cost) "
                "VALUES (?, ?, '2.500', '2.500', ?)",
                order, p, cost);
      // Read before the next insert, which would replace the last row id with its own. The receipt
      // line needs it as po_item_id.
      const auto line = s.last_insert_rowid();
      s.execute("INSERT INTO goods_received_items (grn_id, po_item_id, product_id, quantity_received, unit_cost, "
                "landed_unit_cost) VALUES (?, ?, ?, '2.500', ?, ?)",
                order, line, p, cost, cost);
      // Only the first product of every tenth order is billed short, which gives 500 differing
      // lines, one in each of 500 orders.
      const auto billed = order % 10 == 0 && p == 1 ? std::string("2.000") : std::string("2.500");
      // The total is 2.5 times the cost rounded half up in integers, to agree with the raw query's
      // received value. At cost 103 it is (515 + 1) / 2 = 258, and the query gets (2500 * 103 +
      // 500) / 1000 = 258. A short line costs 2 * 103 = 206 and so differs. Other rounding here
      // would make fully billed lines with odd costs look like exceptions.
      s.execute("INSERT INTO supplier_invoice_items (invoice_id, product_id, quantity, unit_cost, line_total) "
                "VALUES (?, ?, ?, ?, ?)",
                order, p, billed, cost, billed == "2.500" ? (5 * cost + 1) / 2 : 2 * cost);
    }
  }
  s.commit();
}

bench::BenchApplication& shop() {
  // The benchmarks share this one seeded instance, built by whichever runs first.
  static bench::BenchApplication instance("match-bench", seed_orders);
  return instance;
}

void BM_MatchScreen(benchmark::State& state) {
  const auto page = [] { return shop().request("GET", "/purchasing/match"); };
  // This untimed call also does the seeding when the screen is the first benchmark to run, and it
  // stops an error page from being measured as the screen.
  if (const auto status = page().status; status != 200) {
    state.SkipWithError(fmt::format("the match screen answered {}", status).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(page());
  state.SetItemsProcessed(state.iterations());
}

void BM_MatchExceptionsReport(benchmark::State& state) {
  db::Session s(shop().engine());
  // The read transaction is opened once outside the loop, so its start is not part of the time and
  // all iterations read the same snapshot.
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(purchasing::three_way_match_exceptions(s, kBusiness));
  state.SetItemsProcessed(state.iterations());
}

void BM_SupplierBillBadge(benchmark::State& state) {
  db::Session s(shop().engine());
  s.begin(db::TxMode::Read);
  // User 1 and role 1 are the owner seeded above, and no branch is set.
  const WatchCountScope scope{.business_id = kBusiness, .user_id = 1, .role_id = 1, .branch_id = std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(purchasing::count_bills_to_match(s, scope, WATCH_COUNT_CAP));
  state.SetItemsProcessed(state.iterations());
}

void BM_RawGroupedFigures(benchmark::State& state) {
  // Evaluating shop() first makes sure the file exists and is seeded before this separate
  // read-only connection opens it.
  SQLite::Database connection(shop().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  // Prepared once, so the loop times the reading and not the parsing of the SQL.
  SQLite::Statement figures(connection, std::string(kRawGroupedFigures));
  for (auto _ : state) {
    std::int64_t flagged = 0;
    figures.bind(1, kBusiness);
    while (figures.executeStep()) {
      // Columns count from 0, unlike bind's parameters: 4 is the received value and 6 the billed
      // one. A NULL from the LEFT JOINs would read as 0. With the seeded orders each pass flags
      // 500 lines.
      const auto value = figures.getColumn(4).getInt64();
      flagged += value != figures.getColumn(6).getInt64() ? 1 : 0;
    }
    // Needed before the next bind, which SQLite rejects on a statement still in use.
    figures.reset();
    benchmark::DoNotOptimize(flagged);
  }
  state.SetItemsProcessed(state.iterations());
}

// Rates are taken from wall-clock time, which is also what the badge's budget in seconds is
// compared with.
BENCHMARK(BM_MatchScreen)->UseRealTime();
BENCHMARK(BM_MatchExceptionsReport)->UseRealTime();
BENCHMARK(BM_SupplierBillBadge)->UseRealTime();
BENCHMARK(BM_RawGroupedFigures)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto screen = reporter.rate(kScreenName);
    const auto report = reporter.rate(kReportName);
    const auto badge = reporter.rate(kBadgeName);
    const auto raw = reporter.rate(kRawName);
    // With any of the four rates missing, as in a filtered run, nothing is printed, the budget
    // check included.
    if (!screen || !report || !badge || !raw) return;
    std::cout << fmt::format("\nscreens/s {:.2f}   reports/s {:.2f}   badges/s {:.2f}   raw reads/s {:.2f}\n", *screen,
                             *report, *badge, *raw);
    std::cout << fmt::format("ratio screen/raw {:.2f}   ratio report/raw {:.2f}   ratio badge/raw {:.2f}\n",
                             *screen / *raw, *report / *raw, *badge / *raw);
    // The rate is counts per second, so its inverse is the mean time of one count: 50 badges/s is
    // 0.020 s and within the budget, 4 badges/s is 0.250 s and OVER. It is an average, so a single
    // slow count can hide in it.
    const auto badge_seconds = 1.0 / *badge;
    std::cout << fmt::format("badge {:.3f} s a count: {} the {:.1f} s budget\n", badge_seconds,
                             badge_seconds <= kBadgeBudgetSeconds ? "within" : "OVER", kBadgeBudgetSeconds);
  });
}

// The stock valuation, the whole-business stock value and the dead-stock report over 100,000 movements spread
// across 5,000 positions with 20 transfers in transit, each against the plain sum of the same movements at cost
// (`SELECT SUM(quantity_change * unit_cost) ...`) in the same run. The ratios report/raw are the figures to watch.
//
//   stock_report_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/reports.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using namespace std::chrono_literals;

using bench::kBusiness;
// At 100,000 movements each of the 5,000 positions gets exactly 20. Changing one of these counts
// changes that depth, so ratios from before and after are no longer comparable.
constexpr int kProducts = 2'500;
constexpr int kBranches = 2;  // kProducts × kBranches positions
constexpr int kMovements = 100'000;
constexpr int kTransfersInTransit = 20;
// These names must match the functions registered with BENCHMARK below: main looks the rates up by
// this text, so a function renamed alone loses its rate.
constexpr std::string_view kValuationName = "BM_StockValuation";
constexpr std::string_view kTotalName = "BM_StockValuationTotal";
constexpr std::string_view kDeadStockName = "BM_DeadStock";
constexpr std::string_view kRawName = "BM_RawMovementSum";

// Without GROUP BY this yields exactly one row, even for a business with no movements. The rows
// seeded here give 75,000 × 300 − 25,000 × 100 − 20 × 200 = 19,996,000.
constexpr std::string_view kRawMovementSum =
    "SELECT SUM(sm.quantity_change * sm.unit_cost) FROM stock_movements sm "
    "JOIN products p ON p.id = sm.product_id WHERE p.business_id = ?";

// Positions and movements written directly: purchases in, and every fourth movement a sale out.
void seed_stock(db::Engine& engine) {
  db::Session s(engine);
  // One write transaction holds the whole seeding; without it SQLite would commit each of the
  // 100,000 inserts on its own. The business id is the literal 1 throughout, while the benchmarks
  // ask for kBusiness, so the two must name the same business.
  s.begin(db::TxMode::Write);
  s.execute("INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
            "VALUES (1, 1, 'HQ', 'Head Office', 1), (2, 1, 'B2', 'Second', 0)");
  for (int p = 1; p <= kProducts; ++p) {
    s.execute("INSERT INTO products (id, business_id, product_name, cost_price) VALUES (?, 1, ?, 100)",
              std::int64_t{p}, fmt::format("Product {}", p));
  }
  for (int m = 0; m < kMovements; ++m) {
    // The product changes with each movement and the branch after each full round of products: m =
    // 2,499 is product 2,500 at branch 1, and m = 2,500 is product 1 at branch 2.
    const std::int64_t product = m % kProducts + 1;
    const std::int64_t branch = (m / kProducts) % kBranches + 1;
    const bool sale = m % 4 == 3;
    // One movement an hour, starting again after 7,200 hours: m = 7,199 falls on 27 October at
    // 23:00 and m = 7,200 is back at 1 January.
    const auto at = format_utc_seconds(std::chrono::sys_days{2026y / std::chrono::January / 1} +
                                       std::chrono::hours{m % (24 * 300)});
    s.execute("INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, balance_after, "
              "unit_cost, created_at) VALUES (?, ?, ?, ?, 0, 100, ?)",
              product, branch, sale ? "sale" : "purchase", std::int64_t{sale ? -1 : 3}, at);
  }
  // Sums the movements already written into one row per product and branch, so it has to follow
  // the loop above.
  s.execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value) "
            "SELECT 1, branch_id, product_id, SUM(quantity_change), SUM(quantity_change * unit_cost) "
            "FROM stock_movements GROUP BY product_id, branch_id");
  // Each transfer is three rows that must agree: the transfer, its item of 2 units, and a movement
  // of −2 at the sending branch whose reference_id is the transfer's id. Product and transfer
  // share the number t, so products 1 to 20 are on the way.
  for (int t = 1; t <= kTransfersInTransit; ++t) {
    s.execute("INSERT INTO stock_transfers (id, business_id, from_branch_id, to_branch_id, status) "
              "VALUES (?, 1, 1, 2, 'in_transit')",
              std::int64_t{t});
    s.execute("INSERT INTO stock_transfer_items (transfer_id, product_id, quantity_sent) VALUES (?, ?, 2)",
              std::int64_t{t}, std::int64_t{t});
    s.execute("INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, balance_after, "
              "unit_cost, reference_module, reference_id) VALUES (?, 1, 'transfer_out', -2, 0, 100, 'inventory', ?)",
              std::int64_t{t}, std::int64_t{t});
  }
  s.commit();
}

// Built at the first call and kept until the process ends, so all four benchmarks read the same
// database.
bench::ScratchDatabase& stock() {
  static bench::ScratchDatabase instance("stock-report-bench", 2026y / std::chrono::January / 1);
  return instance;
}

// The static's initialiser runs the seeding once, however often the library re-enters a benchmark
// to settle its iteration count. If seeding throws, the static stays unset and the next call tries
// again.
db::Engine& seeded() {
  static const bool done = [] {
    seed_stock(stock().engine());
    return true;
  }();
  (void)done;
  return stock().engine();
}

// Seeding, session and read transaction come before the loop, where the timer starts, so only the
// report is timed. DoNotOptimize keeps the compiler from discarding the unused result.
void BM_StockValuation(benchmark::State& state) {
  db::Session s(seeded());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(inventory::stock_valuation(s, kBusiness));
  // One item is one whole report, not one movement; the raw sum counts the same way, which is what
  // makes the rates divisible.
  state.SetItemsProcessed(state.iterations());
}

void BM_StockValuationTotal(benchmark::State& state) {
  db::Session s(seeded());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(inventory::stock_valuation_total(s, kBusiness));
  state.SetItemsProcessed(state.iterations());
}

void BM_DeadStock(benchmark::State& state) {
  db::Session s(seeded());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(inventory::dead_stock_report(s, kBusiness, std::nullopt));
  state.SetItemsProcessed(state.iterations());
}

// The same movements summed by a statement prepared once, on a connection of its own.
void BM_RawMovementSum(benchmark::State& state) {
  // seeded() has to run first: it commits the rows that this second, read-only connection then
  // reads from the file.
  SQLite::Database connection(seeded().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement sum(connection, std::string(kRawMovementSum));
  for (auto _ : state) {
    sum.bind(1, kBusiness);
    sum.executeStep();
    benchmark::DoNotOptimize(sum.getColumn(0).getInt64());
    // SQLite refuses to bind a statement that has been stepped but not reset, so without this the
    // next round's bind would fail.
    sum.reset();
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall-clock time instead of CPU time sets the iteration count and the rates, so time spent
// waiting on the file counts too.
BENCHMARK(BM_StockValuation)->UseRealTime();
BENCHMARK(BM_StockValuationTotal)->UseRealTime();
BENCHMARK(BM_DeadStock)->UseRealTime();
BENCHMARK(BM_RawMovementSum)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tavrio::bench::run_and_report(argc, argv, [](const tavrio::bench::RateReporter& reporter) {
    const auto valuation = reporter.rate(kValuationName);
    const auto total = reporter.rate(kTotalName);
    const auto dead = reporter.rate(kDeadStockName);
    const auto raw = reporter.rate(kRawName);
    // All four rates are needed; a run that leaves one out, for instance through a filter, prints
    // no ratios. At 50 valuations and 200 raw sums a second the first ratio is 0.25: the valuation
    // takes four times as long.
    if (valuation && total && dead && raw) {
      // A ratio of rates: below 1 the report is that many times slower than the plain sum.
      std::cout << fmt::format("\nratio valuation/raw {:.2f}   ratio total/raw {:.2f}   ratio dead stock/raw {:.2f}\n",
                               *valuation / *raw, *total / *raw, *dead / *raw);
    }
  });
}

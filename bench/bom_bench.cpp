// The bill-of-materials list and the "bom_cost_analysis" report over 500 active bills five levels deep, each bill
// above the lowest made of three sub-assemblies of the level below that it shares with its neighbours: the page
// answered by the whole application for a signed-in owner (every bill with its items and its rolled-up unit cost)
// and the report run on a session, each against the raw SELECT of the same bill, item and product rows by a
// statement prepared once, in the same run. The ratios page/raw and report/raw are the figures to watch.
//
//   bom_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/manufacturing/reports.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;

constexpr std::int64_t kBusiness = 1;
constexpr int kLevels = 5;
constexpr int kBillsPerLevel = 100;  // 500 bills in all
constexpr int kRawMaterials = 100;
constexpr int kItemsPerBill = 3;
constexpr std::string_view kPageName = "BM_BomListPage";
constexpr std::string_view kReportName = "BM_BomCostAnalysis";
constexpr std::string_view kRawName = "BM_RawBomRows";

constexpr std::string_view kRawRows =
    "SELECT b.id, b.product_id, b.version, b.output_quantity, b.is_active, i.component_product_id, i.quantity, "
    "i.wastage_percent, p.product_name, p.cost_price FROM bills_of_materials b "
    "JOIN bom_items i ON i.bom_id = b.id JOIN products p ON p.id = i.component_product_id "
    "WHERE b.business_id = ? ORDER BY b.id, i.id";

// Product ids: the raw materials first, then level by level the products the bills make.
std::int64_t made_product(int level, int index) {
  return kRawMaterials + std::int64_t{level} * kBillsPerLevel + index + 1;
}

void seed_bills(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute_script("INSERT INTO businesses (id, business_name, country) VALUES (1, 'Benchmark Works', 'Uganda');"
                   "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                   "VALUES (1, 1, 'HQ', 'Head Office', 1);"
                   "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'inventory'), (1, 'accounting'), "
                   "(1, 'manufacturing');"
                   "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                   "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                   "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);");
  for (int m = 1; m <= kRawMaterials; ++m) {
    s.execute("INSERT INTO products (id, business_id, product_name, cost_price) VALUES (?, 1, ?, ?)",
              std::int64_t{m}, fmt::format("Material {}", m), std::int64_t{100 + m});
  }
  for (int level = 0; level < kLevels; ++level) {
    for (int index = 0; index < kBillsPerLevel; ++index) {
      const auto product = made_product(level, index);
      s.execute("INSERT INTO products (id, business_id, product_name) VALUES (?, 1, ?)", product,
                fmt::format("Assembly {}-{}", level, index));
      s.execute("INSERT INTO bills_of_materials (business_id, product_id, version, output_quantity) "
                "VALUES (1, ?, '1', '2.000')",
                product);
      const auto bill = s.last_insert_rowid();
      for (int item = 0; item < kItemsPerBill; ++item) {
        const int neighbour = (index + item) % kBillsPerLevel;
        const auto component = level == 0 ? std::int64_t{neighbour % kRawMaterials + 1}
                                           : made_product(level - 1, neighbour);
        s.execute("INSERT INTO bom_items (bom_id, component_product_id, quantity, wastage_percent) "
                  "VALUES (?, ?, '1.500', '2.50')",
                  bill, component);
      }
    }
  }
  s.commit();
}

bench::BenchApplication& works() {
  static bench::BenchApplication instance("bom-bench", seed_bills);
  return instance;
}

void BM_BomListPage(benchmark::State& state) {
  if (const auto status = works().request("GET", "/manufacturing/boms").status; status != 200) {
    state.SkipWithError(fmt::format("the BOM list answered {}", status).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(works().request("GET", "/manufacturing/boms"));
  state.SetItemsProcessed(state.iterations());
}

void BM_BomCostAnalysis(benchmark::State& state) {
  db::Session s(works().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) {
    benchmark::DoNotOptimize(manufacturing::bom_cost_analysis_report(s, kBusiness, std::nullopt));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same rows stepped through by a statement prepared once, on a connection of its own.
void BM_RawBomRows(benchmark::State& state) {
  SQLite::Database connection(works().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement rows(connection, std::string(kRawRows));
  for (auto _ : state) {
    rows.bind(1, kBusiness);
    std::int64_t seen = 0;
    while (rows.executeStep()) seen += rows.getColumn(0).getInt64();
    benchmark::DoNotOptimize(seen);
    rows.reset();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BomListPage)->UseRealTime();
BENCHMARK(BM_BomCostAnalysis)->UseRealTime();
BENCHMARK(BM_RawBomRows)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto page = reporter.rate(kPageName);
    const auto report = reporter.rate(kReportName);
    const auto raw = reporter.rate(kRawName);
    if (page && report && raw) {
      // A ratio of rates: below 1 the page or report is that many times slower than reading the rows.
      std::cout << fmt::format("\nratio page/raw {:.3f}   ratio report/raw {:.3f}\n", *page / *raw, *report / *raw);
    }
  });
}

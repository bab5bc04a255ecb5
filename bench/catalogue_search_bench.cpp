// The sale screen's catalogue search over 50,000 products: GET "/sales/catalogue/search" by name (text that only a
// few products hold, so the whole catalogue is looked through) and by a scanned extra barcode, each answered by the
// whole application for 32 signed-in callers at once. Each request's time is kept; the figure to watch is the 99th
// percentile of each, whose goal is under 20 ms.
//
//   catalogue_search_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;

constexpr int kThreads = 32;
constexpr std::int64_t kProducts = 50'000;
constexpr double kGoalMilliseconds = 20.0;
constexpr std::string_view kNameQuery = "q=product%204321";
constexpr std::string_view kBarcodeQuery = "barcode=4000000043210";

void seed_shop(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute_script("INSERT INTO businesses (id, business_name) VALUES (1, 'Benchmark Supermarket');"
                   "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                   "VALUES (1, 1, 'HQ', 'Head Office', 1);"
                   "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'crm'), (1, 'inventory'), "
                   "(1, 'accounting'), (1, 'sales');"
                   "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                   "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                   "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);");
  s.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO products (id, business_id, product_name, sku, barcode, selling_price) "
            "SELECT i, 1, printf('Product %05d', i), printf('SKU-%05d', i), printf('600%010d', i), 1000 + i FROM n",
            kProducts);
  s.execute("INSERT INTO product_barcodes (product_id, barcode) SELECT id, printf('400%010d', id * 10) FROM products");
  s.execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity) SELECT 1, 1, id, id % 50 "
            "FROM products");
  s.commit();
}

const bench::BenchApplication& shop() {
  static const bench::BenchApplication instance("catalogue-search-bench", seed_shop);
  return instance;
}

// Every request's time in milliseconds, by benchmark.
std::mutex g_times_mutex;
std::map<std::string, std::vector<double>> g_times;

void search(benchmark::State& state, std::string_view query, const char* name) {
  const auto& app = shop();
  std::vector<double> times;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto answer = app.request("GET", "/sales/catalogue/search", std::string(query));
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (answer.status != 200 || answer.body.find("\"id\"") == std::string::npos) {
      state.SkipWithError(fmt::format("the search answered {}: {}", answer.status, answer.body).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  const std::lock_guard lock(g_times_mutex);
  auto& all = g_times[name];
  all.insert(all.end(), times.begin(), times.end());
}

void BM_CatalogueSearchByName(benchmark::State& state) { search(state, kNameQuery, "by name"); }
void BM_CatalogueSearchByBarcode(benchmark::State& state) { search(state, kBarcodeQuery, "by barcode"); }

BENCHMARK(BM_CatalogueSearchByName)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_CatalogueSearchByBarcode)->Threads(kThreads)->UseRealTime();

double percentile_99(std::vector<double> times) {
  std::ranges::sort(times);
  const auto index = static_cast<std::size_t>(static_cast<double>(times.size() - 1) * 0.99);
  return times[index];
}

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter&) {
    for (const auto& [name, times] : g_times) {
      if (times.empty()) continue;
      const auto p99 = percentile_99(times);
      std::cout << fmt::format("\ncatalogue search {}: p99 {:.2f} ms over {} requests (goal under {:.0f} ms: {})",
                               name, p99, times.size(), kGoalMilliseconds, p99 < kGoalMilliseconds ? "met" : "missed");
    }
    std::cout << "\n";
  });
}

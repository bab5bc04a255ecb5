// The sale screen's catalogue search over 50,000 products: GET "/sales/catalogue/search" answered by the whole
// application for one signed-in caller and for 32 at once, by name (text that ten products hold, text that ten
// thousand hold, two characters) and by a scanned extra barcode; against it, in the same run and with the same
// callers, the raw index queries by prepared statements: the trigram index joined to the products for the name,
// the two barcode indexes for the barcode. A text that many products hold is answered from a copy of the names
// kept in memory, so it is also compared with what that way asks of the database: the bounded look at the index
// that tells a common text, then the first page's products read by their ids. Each request's time is kept; the figures to watch are the median and
// the 99th percentile of each (goal: p50 under 2 ms and p99 under 20 ms), with the ratio of the application's rate
// to the raw query's.
//
//   catalogue_search_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "bench/bench_application.hpp"
#include "bench/latencies.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;

constexpr std::int64_t kProducts = 50'000;
constexpr double kGoalMedianMilliseconds = 2.0;
constexpr double kGoalP99Milliseconds = 20.0;
constexpr int kSearchLimit = 15;

constexpr std::string_view kRareName = "product 4321";
constexpr std::string_view kCommonName = "product 1";
constexpr std::string_view kTwoCharacters = "43";
constexpr std::string_view kBarcode = "4000000043210";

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

// The raw queries: the index's matches joined to the products (in that order), and the barcode's two indexes.
const std::string kRawByName =
    "SELECT p.id, p.product_name, p.sku, p.barcode, p.selling_price, p.vat_applicable, p.track_stock, "
    "p.unit_of_measure FROM product_search CROSS JOIN products p ON p.id = product_search.rowid "
    "WHERE product_search MATCH ? AND p.business_id = 1 AND p.is_active = 1 ORDER BY p.product_name, p.id LIMIT ?";
// The common text's way: the index's first candidates past the bound that tells a common text, then the first
// page's products by id (the copy in memory names them).
const std::string kRawCandidates = "SELECT rowid FROM product_search WHERE product_search MATCH ? LIMIT ?";
constexpr std::int64_t kCommonTextBound = 500;
const std::string kRawByIds =
    "SELECT id, product_name, sku, barcode, selling_price, vat_applicable, track_stock, unit_of_measure "
    "FROM products WHERE id IN (SELECT value FROM json_each(?)) AND +business_id = 1 AND is_active = 1 "
    "ORDER BY product_name, id";
const std::string kRawByBarcode =
    "SELECT id, product_name, sku, barcode, selling_price, vat_applicable, track_stock, unit_of_measure "
    "FROM products WHERE id IN (SELECT id FROM products WHERE barcode = ?1 "
    "UNION SELECT product_id FROM product_barcodes WHERE barcode = ?1) AND +business_id = 1 AND +is_active = 1 "
    "LIMIT 1";

// Every request's time, by the run's name.
bench::Latencies g_latencies;

// Times `step` for each iteration; a step that answers false stops the run as failed.
void timed(benchmark::State& state, const std::string& name, const std::function<bool(std::string&)>& step) {
  bench::ThreadTimes times;
  std::string failure;
  for (auto _ : state) {
    bool answered = false;
    times.timed([&] { answered = step(failure); });
    if (!answered) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  g_latencies.add(name, times);
}

void application_search(benchmark::State& state, const std::string& name, const std::string& query) {
  const auto& app = shop();
  timed(state, name, [&](std::string& failure) {
    const auto answer = app.request("GET", "/sales/catalogue/search", query);
    if (answer.status == 200 && answer.body.find("\"id\"") != std::string::npos) return true;
    failure = fmt::format("the search answered {}: {}", answer.status, answer.body);
    return false;
  });
}

void raw_query(benchmark::State& state, const std::string& name, const std::function<int(db::Session&)>& rows) {
  db::Session session(shop().engine());
  timed(state, name, [&](std::string& failure) {
    session.begin(db::TxMode::Read);
    const auto found = rows(session);
    session.rollback();
    if (found > 0) return true;
    failure = "the raw query found nothing";
    return false;
  });
}

int count_rows(db::Query rows) {
  int count = 0;
  while (rows.next()) ++count;
  return count;
}

std::string as_index_string(std::string_view text) { return fmt::format("\"{}\"", text); }

std::string run_name(std::string_view what, int callers) {
  return fmt::format("{}, {} caller{}", what, callers, callers == 1 ? "" : "s");
}

// The ids of the first page of the common text, as the copy in memory gives them: "Product 10000" on.
std::string first_page_of_common_text() {
  std::vector<std::int64_t> ids;
  for (std::int64_t id = 10'000; id < 10'000 + kSearchLimit; ++id) ids.push_back(id);
  return fmt::format("[{}]", fmt::join(ids, ","));
}

int bounded_look_then_first_page(db::Session& s) {
  const auto candidates = count_rows(s.query(kRawCandidates, as_index_string(kCommonName), kCommonTextBound + 1));
  static const auto first_page = first_page_of_common_text();
  return candidates > kCommonTextBound ? count_rows(s.query(kRawByIds, first_page)) : 0;
}

struct Pair {
  std::string what;  // the application's run; its raw run is named "raw " + what
  bool has_raw = false;
};
const std::string kCommonTextWay = "the copy's way";
const std::vector<Pair> kPairs{{"by name, ten products hold it", true},
                               {"by name, ten thousand products hold it", true},
                               {"by name, two characters", false},
                               {"by barcode", true}};

void register_runs() {
  const std::vector<std::pair<std::string, std::string>> queries{
      {kPairs[0].what, fmt::format("q={}", kRareName)},
      {kPairs[1].what, fmt::format("q={}", kCommonName)},
      {kPairs[2].what, fmt::format("q={}", kTwoCharacters)},
      {kPairs[3].what, fmt::format("barcode={}", kBarcode)}};
  for (const int callers : {1, 32}) {
    for (const auto& [what, query] : queries) {
      std::string url_query = query;
      std::ranges::replace(url_query, ' ', '+');
      const auto name = run_name(what, callers);
      benchmark::RegisterBenchmark(name.c_str(), [name, url_query](benchmark::State& state) {
        application_search(state, name, url_query);
      })->Threads(callers)->UseRealTime();
    }
    for (const auto& [pair, text] : {std::pair{&kPairs[0], kRareName}, std::pair{&kPairs[1], kCommonName}}) {
      const auto raw_name = run_name("raw " + pair->what, callers);
      benchmark::RegisterBenchmark(raw_name.c_str(), [raw_name, text = text](benchmark::State& state) {
        raw_query(state, raw_name, [&](db::Session& s) {
          return count_rows(s.query(kRawByName, as_index_string(text), std::int64_t{kSearchLimit}));
        });
      })->Threads(callers)->UseRealTime();
    }
    const auto raw_common_way = run_name(fmt::format("raw {}, {}", kPairs[1].what, kCommonTextWay), callers);
    benchmark::RegisterBenchmark(raw_common_way.c_str(), [raw_common_way](benchmark::State& state) {
      raw_query(state, raw_common_way, bounded_look_then_first_page);
    })->Threads(callers)->UseRealTime();
    const auto raw_barcode = run_name("raw " + kPairs[3].what, callers);
    benchmark::RegisterBenchmark(raw_barcode.c_str(), [raw_barcode](benchmark::State& state) {
      raw_query(state, raw_barcode, [](db::Session& s) { return count_rows(s.query(kRawByBarcode, kBarcode)); });
    })->Threads(callers)->UseRealTime();
  }
}

// The raw run's figures beside the application's, when it ran.
void print_raw(const bench::RateReporter& rates, const std::string& name, const std::string& raw_name,
               std::string_view how) {
  const auto app_rate = rates.rate(name);
  const auto raw_rate = rates.rate(raw_name);
  if (g_latencies.count(raw_name) == 0 || !app_rate || !raw_rate) return;
  std::cout << fmt::format("\n  raw index query{}: p50 {:.2f} ms, p99 {:.2f} ms; application/raw {:.2f}", how,
                           g_latencies.quantile(raw_name, 0.5), g_latencies.quantile(raw_name, 0.99),
                           *app_rate / *raw_rate);
}

void report(const bench::RateReporter& rates) {
  for (const int callers : {1, 32}) {
    for (const auto& [what, has_raw] : kPairs) {
      const auto name = run_name(what, callers);
      const auto requests = g_latencies.count(name);
      if (requests == 0) continue;
      const auto p50 = g_latencies.quantile(name, 0.5);
      const auto p99 = g_latencies.quantile(name, 0.99);
      const bool met = p50 < kGoalMedianMilliseconds && p99 < kGoalP99Milliseconds;
      std::cout << fmt::format("\ncatalogue search {}: p50 {:.2f} ms, p99 {:.2f} ms over {} requests "
                               "(goal p50 under {:.0f} ms and p99 under {:.0f} ms: {})",
                               name, p50, p99, requests, kGoalMedianMilliseconds, kGoalP99Milliseconds,
                               met ? "met" : "missed");
      if (!has_raw) continue;
      print_raw(rates, name, run_name("raw " + what, callers), "");
      print_raw(rates, name, run_name(fmt::format("raw {}, {}", what, kCommonTextWay), callers),
                " (bounded look at the index, then the first page by id)");
    }
  }
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  register_runs();
  return bench::run_and_report(argc, argv, report);
}

// The product list's live search against the database's own: the rows fragment "/inventory/products/rows?q=..."
// answered by the whole application (session, guards, search, page, positions, template) for a signed-in owner,
// against the same count, page and positions read by plain prepared statements. Both run over one database of
// 20,000 products with 40,000 extra barcodes in the same run; the ratio rows/raw is the figure to watch.
//
//   product_search_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/config.hpp"
#include "app/core/security.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/web/app.hpp"
#include "app/web/http.hpp"
#include "bench/rate_reporter.hpp"
#include "main/application.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrio;

constexpr std::int64_t kProducts = 20'000;
constexpr std::int64_t kBarcodesPerProduct = 2;
constexpr std::int64_t kPageSize = 20;
// Part of an extra barcode that a few dozen products share, as a scanner or a clerk would type it.
constexpr std::string_view kSearch = "0077";
constexpr std::string_view kRowsName = "BM_ProductRowsPage";
constexpr std::string_view kRawName = "BM_RawSearchAndPage";

fs::path fresh_folder() {
  const auto folder = fs::temp_directory_path() / fmt::format("tavrio-product-search-bench-{}", ::getpid());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The shop: one business, its head office and owner, the inventory module on, and the products with their extra
// barcodes and head-office positions.
void seed_shop(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute_script("INSERT INTO businesses (id, business_name, country) VALUES (1, 'Benchmark Hardware', 'Uganda');"
                   "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                   "VALUES (1, 1, 'HQ', 'Head Office', 1);"
                   "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'inventory');"
                   "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                   "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                   "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);");
  s.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO products (id, business_id, product_name, sku, barcode, selling_price, reorder_level) "
      "SELECT i, 1, printf('Product %05d', i), printf('SKU-%05d', i), printf('600%010d', i), 1000 + i, i % 7 FROM n",
      kProducts);
  s.execute("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
            "INSERT INTO product_barcodes (product_id, barcode) "
            "SELECT i / ? + 1, printf('400%010d', (i * 7919) % 10000000000) FROM n",
            kProducts * kBarcodesPerProduct, kBarcodesPerProduct);
  s.execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity) "
            "SELECT 1, 1, id, id % 50 FROM products");
  s.commit();
}

std::string owner_session(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  const auto token = create_session(s, load_user(s, 1).value(), "127.0.0.1", "bench");
  s.commit();
  return token;
}

// A throw-away data folder with the application over it, removed at exit.
class BenchShop {
 public:
  BenchShop() : folder_(fresh_folder()) {
    ::setenv("HOME", folder_.c_str(), 1);
    install_settings(load_settings(process_environment(), folder_ / ".env"));
    app_ = build_application();
    app_->web().startup();
    seed_shop(app_->engine());
    session_ = owner_session(app_->engine());
  }
  ~BenchShop() {
    app_->web().shutdown();
    app_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  BenchShop(const BenchShop&) = delete;
  BenchShop& operator=(const BenchShop&) = delete;

  [[nodiscard]] web::Response rows_page() const {
    web::Request request;
    request.method = "GET";
    request.path = "/inventory/products/rows";
    request.query_string = fmt::format("q={}&page=1", kSearch);
    request.target = request.path + "?" + request.query_string;
    request.remote_addr = "127.0.0.1";
    request.headers.emplace("Host", "127.0.0.1:8000");
    request.headers.emplace("Cookie", fmt::format("{}={}", SESSION_COOKIE_NAME, session_));
    return app_->web().handle(request);
  }
  [[nodiscard]] db::Engine& engine() const { return app_->engine(); }

 private:
  fs::path folder_;
  std::unique_ptr<Application> app_;
  std::string session_;
};

BenchShop& shop() {
  static BenchShop instance;
  return instance;
}

void BM_ProductRowsPage(benchmark::State& state) {
  if (const auto status = shop().rows_page().status; status != 200) {
    state.SkipWithError(fmt::format("the rows fragment answered {}", status).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(shop().rows_page());
  state.SetItemsProcessed(state.iterations());
}

// The search's count and its first page with the page's positions, by statements prepared once, on a connection
// of its own.
void BM_RawSearchAndPage(benchmark::State& state) {
  SQLite::Database connection(shop().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  constexpr std::string_view kMatching =
      " FROM products p WHERE p.business_id = ?1 AND (p.product_name LIKE ?2 OR p.sku LIKE ?2 OR p.barcode LIKE ?2 "
      "OR EXISTS (SELECT 1 FROM product_barcodes b WHERE b.product_id = p.id AND b.barcode LIKE ?2))";
  SQLite::Statement count(connection, fmt::format("SELECT COUNT(*){}", kMatching));
  SQLite::Statement page(connection,
                         fmt::format("SELECT p.id, p.product_name, p.sku, p.barcode, p.selling_price, p.reorder_level, "
                                     "i.quantity, i.minimum_stock FROM (SELECT p.*{} ORDER BY p.product_name, p.id "
                                     "LIMIT ?3 OFFSET 0) p LEFT JOIN inventory i ON i.product_id = p.id AND "
                                     "i.branch_id = ?4 ORDER BY p.product_name, p.id",
                                     kMatching));
  const auto pattern = fmt::format("%{}%", kSearch);
  for (auto _ : state) {
    count.bind(1, 1);
    count.bind(2, pattern);
    count.executeStep();
    benchmark::DoNotOptimize(count.getColumn(0).getInt64());
    count.reset();
    page.bind(1, 1);
    page.bind(2, pattern);
    page.bind(3, kPageSize);
    page.bind(4, 1);
    std::int64_t quantities = 0;
    while (page.executeStep()) quantities += page.getColumn(6).getInt64();
    benchmark::DoNotOptimize(quantities);
    page.reset();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ProductRowsPage)->UseRealTime();
BENCHMARK(BM_RawSearchAndPage)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto rows = reporter.rate(kRowsName);
    const auto raw = reporter.rate(kRawName);
    if (rows && raw) {
      std::cout << fmt::format("\nrows pages/s {:.0f}   raw searches/s {:.0f}   ratio rows/raw {:.2f}\n", *rows, *raw,
                               *rows / *raw);
    }
  });
}

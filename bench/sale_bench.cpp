// The sale against the database's own speed: 32 threads, each with a session of its own, making three-line cash
// sales of a VAT-registered shop with `create_sale` and committing each, against 32 threads committing the same rows
// (invoice, lines, movements, positions, payment, counter, queue entry, two entries with their lines and daily
// balances, roll-ups) by statements each thread prepared once, on one database file in the same run. The ratio
// sales/raw is the figure to watch; its goal is at least 0.5. In the same run, the same sales are completed through
// POST "/sales/complete" by 32 signed-in callers of the whole application (guards, JSON, the checks before the
// sale, the receipt on the installation's dummy printer), on a database of its own; route/raw has the same goal.
// Every thread makes kSalesPerThread sales of each kind, so that the waits behind the one writer are counted over
// thousands of sales; the time of each sale is kept and the 50th and 99th percentiles are printed (the goal: a sale
// at 32 tills under 100 ms at the 99th), with the count of those that waited past 2 seconds.
//
//   sale_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/sales/services.hpp"
#include "bench/bench_application.hpp"
#include "bench/latencies.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using accounting::SystemAccount;
using bench::kBusiness;

constexpr int kThreads = 32;
constexpr int kSalesPerThread = 100;
constexpr double kGoalP99Milliseconds = 100.0;
constexpr double kSlowMilliseconds = 2'000.0;
constexpr std::int64_t kBranch = 1;
constexpr std::int64_t kUser = 1;
constexpr std::array<std::int64_t, 3> kProducts = {1, 2, 3};
constexpr Money kPrice = 1'000;
constexpr Money kCost = 600;
constexpr std::string_view kSaleName = "BM_CreateSale";
constexpr std::string_view kRawName = "BM_RawSaleRows";
// The parts of a direct sale: waiting for the write turn and BEGIN IMMEDIATE, the sale's statements, the COMMIT.
constexpr std::string_view kSaleWaitName = "BM_CreateSale turn wait";
constexpr std::string_view kSaleWorkName = "BM_CreateSale work under the turn";
constexpr std::string_view kSaleCommitName = "BM_CreateSale commit";
constexpr std::string_view kRouteName = "BM_CompleteSaleRoute";

// The shop: VAT-registered, one branch, one seller and three products, on the computer's today.
struct BenchShop {
  bench::ScratchDatabase scratch{"sale-bench", local_today()};
  BenchShop() {
    db::Session s(scratch.engine());
    s.begin(db::TxMode::Write);
    s.execute_script(
        "UPDATE businesses SET vat_registered = 1 WHERE id = 1;"
        "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES (1, 1, 'HQ', 'HQ', 1);"
        "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash) "
        "VALUES (1, 1, 'Bench', 'Cashier', 'cashier', 'x');"
        "INSERT INTO products (id, business_id, product_name, selling_price, cost_price) VALUES "
        "(1, 1, 'Soap', 1000, 600), (2, 1, 'Sugar', 1000, 600), (3, 1, 'Salt', 1000, 600);"
        "INSERT INTO document_sequences (key, year, branch_id, prefix, next_number) "
        "VALUES ('raw_invoice', 2026, 1, 'RAW-HQ', 1);");
    s.commit();
    db::Session read(scratch.engine());
    read.begin(db::TxMode::Read);
    for (const auto role : {SystemAccount::CASH, SystemAccount::SALES_REVENUE, SystemAccount::VAT_PAYABLE,
                            SystemAccount::COGS, SystemAccount::INVENTORY}) {
      accounts.push_back(accounting::resolve_system_account(read, kBusiness, role));
    }
    seller = load_user(read, kUser).value();
  }
  std::vector<std::int64_t> accounts;  // cash, revenue, VAT, cost of sales, inventory
  User seller;
};

BenchShop& shop() {
  static BenchShop instance;
  return instance;
}

bench::Latencies& latencies() {
  static bench::Latencies instance;
  return instance;
}

// The parts of a sale's time, each with its mean: the means of what is done under the turn add up to the time
// each sale holds every other till up.
class PhaseTimes {
 public:
  void add(std::string_view phase, const bench::ThreadTimes& times) {
    const std::lock_guard lock(mutex_);
    auto& all = times_[std::string(phase)];
    all.insert(all.end(), times.milliseconds.begin(), times.milliseconds.end());
  }
  // "BM_CreateSale commit: mean 0.912 ms, p50 0.850 ms, p99 3.100 ms", one line per phase.
  [[nodiscard]] std::string describe() const {
    const std::lock_guard lock(mutex_);
    std::string text;
    for (auto [phase, times] : times_) {
      if (times.empty()) continue;
      std::ranges::sort(times);
      double sum = 0;
      for (const auto t : times) sum += t;
      const auto at = [&](double q) {
        return times[static_cast<std::size_t>(static_cast<double>(times.size() - 1) * q)];
      };
      text += fmt::format("{}: mean {:.3f} ms, p50 {:.3f} ms, p99 {:.3f} ms\n", phase,
                          sum / static_cast<double>(times.size()), at(0.50), at(0.99));
    }
    return text;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<double>> times_;
};

PhaseTimes& phases() {
  static PhaseTimes instance;
  return instance;
}

// The statements a connection starts while this is alive, counted by SQLite as each begins (a trigger's
// statements included), so that the statements of a sale can be set beside the raw writer's.
class StatementCounter {
 public:
  explicit StatementCounter(SQLite::Database& connection) : connection_(connection.getHandle()) {
    sqlite3_trace_v2(connection_, SQLITE_TRACE_STMT, count, &started_);
  }
  ~StatementCounter() { sqlite3_trace_v2(connection_, 0, nullptr, nullptr); }
  StatementCounter(const StatementCounter&) = delete;
  StatementCounter& operator=(const StatementCounter&) = delete;
  [[nodiscard]] std::int64_t started() const { return started_; }

 private:
  static int count(unsigned /*event*/, void* started, void* /*statement*/, void* /*sql*/) {
    ++*static_cast<std::int64_t*>(started);
    return 0;
  }
  sqlite3* connection_;
  std::int64_t started_ = 0;
};

// Statements per sale of each benchmark, summed over its threads.
class StatementTally {
 public:
  void add(std::string_view name, std::int64_t statements, std::int64_t sales) {
    const std::lock_guard lock(mutex_);
    auto& [counted, made] = totals_[std::string(name)];
    counted += statements;
    made += sales;
  }
  [[nodiscard]] std::optional<double> per_sale(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    const auto found = totals_.find(std::string(name));
    if (found == totals_.end() || found->second.second == 0) return std::nullopt;
    return static_cast<double>(found->second.first) / static_cast<double>(found->second.second);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> totals_;
};

StatementTally& statements() {
  static StatementTally instance;
  return instance;
}

sales::SaleInput three_line_cash_sale() {
  sales::SaleInput sale{.payments = {{.payment_method = "cash", .amount = 3'540}}, .branch_id = kBranch};
  for (const auto product : kProducts) sale.cart.push_back({.product_id = product, .quantity = Decimal::from_units(1)});
  return sale;
}

void BM_CreateSale(benchmark::State& state) {
  auto& bench_shop = shop();
  db::Session s(bench_shop.scratch.engine());
  const auto sale = three_line_cash_sale();
  bench::ThreadTimes times;
  bench::ThreadTimes waits;
  bench::ThreadTimes work;
  bench::ThreadTimes commits;
  for (auto _ : state) {
    times.timed([&] {
      waits.timed([&] { s.begin(db::TxMode::Write); });
      work.timed([&] { benchmark::DoNotOptimize(sales::create_sale(s, sale, bench_shop.seller)); });
      commits.timed([&] { s.commit(); });
    });
  }
  state.SetItemsProcessed(state.iterations());
  latencies().add(kSaleName, times);
  phases().add(kSaleWaitName, waits);
  phases().add(kSaleWorkName, work);
  phases().add(kSaleCommitName, commits);
}

// Prepared statements of one raw writer.
struct RawWriter {
  explicit RawWriter(const std::string& file) : connection(file, SQLite::OPEN_READWRITE) {
    db::apply_sqlite_pragmas(connection);
  }
  SQLite::Database connection;
  SQLite::Statement counter{connection,
                            "UPDATE document_sequences SET next_number = next_number + 1 WHERE key = 'raw_invoice' "
                            "AND year = 2026 AND branch_id = 1 RETURNING next_number - 1"};
  SQLite::Statement invoice{connection,
                            "INSERT INTO sales_invoices (business_id, branch_id, invoice_number, subtotal, vat_amount, "
                            "total, amount_paid, payment_status, sale_date, fiscal_status, user_id, created_at, "
                            "updated_at) VALUES (1, 1, ?, 3000, 540, 3540, 3540, 'paid', ?, 'pending', 1, ?, ?)"};
  SQLite::Statement item{connection,
                         "INSERT INTO sales_invoice_items (invoice_id, product_id, product_name_snapshot, quantity, "
                         "unit_price, original_price, vat_rate, vat_amount, line_total, unit_cost_snapshot) "
                         "VALUES (?, ?, 'Soap', '1.000', 1000, 1000, '18.00', 180, 1180, 600)"};
  SQLite::Statement position{connection,
                             "INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value, "
                             "updated_at) VALUES (1, 1, ?, -1, -600, ?) ON CONFLICT (product_id, branch_id) DO UPDATE "
                             "SET quantity = quantity - 1, booked_value = booked_value - 600, "
                             "updated_at = excluded.updated_at RETURNING quantity"};
  SQLite::Statement movement{connection,
                             "INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, "
                             "balance_after, unit_cost, reference_module, reference_id, reason, user_id) "
                             "VALUES (?, 1, 'sale', -1, ?, 600, 'sales', ?, 'Sale', 1)"};
  SQLite::Statement payment{connection,
                            "INSERT INTO payments (business_id, branch_id, invoice_id, payment_method, amount, "
                            "received_at, user_id, created_at, updated_at) VALUES (1, 1, ?, 'cash', 3540, ?, 1, ?, ?)"};
  SQLite::Statement queue{connection, "INSERT INTO efris_queue (invoice_id, kind, idempotency_key, status) "
                                      "VALUES (?, 'invoice', 'raw:' || ?, 'pending')"};
  SQLite::Statement entry{connection,
                          "INSERT INTO journal_entries (business_id, branch_id, entry_date, description, is_reversal, "
                          "source_module, source_type, source_id, posted_by, posted_at) "
                          "VALUES (1, 1, ?, 'Sale', 0, 'raw', 'sales_invoice', ?, 1, ?)"};
  SQLite::Statement line{connection, "INSERT INTO journal_lines (entry_id, account_id, debit, credit, line_order) "
                                     "VALUES (?, ?, ?, ?, ?)"};
  SQLite::Statement balance{connection,
                            "INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, "
                            "line_count) VALUES (1, ?, ?, ?, ?, 1) ON CONFLICT (business_id, account_id, day) DO "
                            "UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit, "
                            "line_count = line_count + 1"};
  SQLite::Statement daily{
      connection, "INSERT INTO sales_daily_totals (business_id, branch_id, day, product_key, product_id, "
                  "product_name_snapshot, quantity, net_amount, cost_amount, line_count) "
                  "VALUES (1, 1, ?1, ?2, ?2, 'Raw', '1.000', 1180, 600, 1) "
                  "ON CONFLICT (business_id, branch_id, day, product_key, product_name_snapshot) DO UPDATE "
                  "SET quantity = printf('%d.000', CAST(REPLACE(quantity, '.', '') AS INTEGER) / 1000 + 1), "
                  "net_amount = net_amount + 1180, cost_amount = cost_amount + 600, line_count = line_count + 1"};
  SQLite::Statement all_time{connection,
                             "INSERT INTO sales_product_totals (business_id, branch_id, product_key, product_id, "
                             "product_name_snapshot, quantity, net_amount, cost_amount, line_count) "
                             "VALUES (1, 1, ?1, ?1, 'Raw', '1.000', 1180, 600, 1) "
                             "ON CONFLICT (business_id, branch_id, product_key, product_name_snapshot) DO UPDATE "
                             "SET quantity = printf('%d.000', CAST(REPLACE(quantity, '.', '') AS INTEGER) / 1000 + 1), "
                             "net_amount = net_amount + 1180, cost_amount = cost_amount + 600, "
                             "line_count = line_count + 1"};
};

template <class... Values>
void run(SQLite::Statement& statement, const Values&... values) {
  int index = 0;
  (statement.bind(++index, values), ...);
  statement.exec();
  statement.reset();
}

template <class... Values>
std::int64_t returned(SQLite::Statement& statement, const Values&... values) {
  int index = 0;
  (statement.bind(++index, values), ...);
  statement.executeStep();
  const auto value = statement.getColumn(0).getInt64();
  statement.reset();
  return value;
}

void post_raw(RawWriter& w, const std::string& day, std::int64_t source_id, const std::string& now,
              const std::vector<std::array<std::int64_t, 3>>& lines) {
  run(w.entry, day, source_id, now);
  const auto entry_id = w.connection.getLastInsertRowid();
  int order = 0;
  for (const auto& [account, debit, credit] : lines) {
    run(w.line, entry_id, account, debit, credit, order++);
    run(w.balance, account, day, debit, credit);
  }
}

void BM_RawSaleRows(benchmark::State& state) {
  auto& bench_shop = shop();
  RawWriter w(bench_shop.scratch.engine().file().string());
  const StatementCounter tally(w.connection);
  const auto& a = bench_shop.accounts;
  const std::string day = format_date(local_today());
  for (auto _ : state) {
    const std::string now = format_utc(utc_now());
    SQLite::Transaction transaction(w.connection, SQLite::TransactionBehavior::IMMEDIATE);
    const auto number = returned(w.counter);
    run(w.invoice, fmt::format("RAW-HQ-2026-{:04}", number), day, now, now);
    const auto invoice_id = w.connection.getLastInsertRowid();
    for (const auto product : kProducts) {
      run(w.item, invoice_id, product);
      const auto balance_after = returned(w.position, product, now);
      run(w.movement, product, balance_after, invoice_id);
    }
    run(w.payment, invoice_id, now, now, now);
    run(w.queue, invoice_id, invoice_id);
    post_raw(w, day, invoice_id, now, {{a[0], 3'540, 0}, {a[1], 0, 3 * kPrice}, {a[2], 0, 540}});
    post_raw(w, day, invoice_id, now, {{a[3], 3 * kCost, 0}, {a[4], 0, 3 * kCost}});
    for (const auto product : kProducts) {
      run(w.daily, day, product);
      run(w.all_time, product);
    }
    transaction.commit();
  }
  state.SetItemsProcessed(state.iterations());
  statements().add(kRawName, tally.started(), static_cast<std::int64_t>(state.iterations()));
}

// The till of each calling thread: its browser keeps the till's cookie from one sale to the next, as a real till's
// does, so that a sale finds its till instead of making one.
std::string till_token(int thread) { return fmt::format("bench-till-{:021}", thread); }

std::string till_cookie(int thread) { return fmt::format("{}={}", printing::TILL_COOKIE_NAME, till_token(thread)); }

// The application over the same shop: its owner (user 1) sells, every module a sale needs is on, the three products
// have stock enough for every sale of the run, and each calling thread has its till.
void seed_route_shop(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute_script(
      "INSERT INTO businesses (id, business_name, vat_registered) VALUES (1, 'Bench shop', 1);"
      "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES (1, 1, 'HQ', 'HQ', 1);"
      "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'crm'), (1, 'inventory'), (1, 'accounting'), "
      "(1, 'sales');"
      "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
      "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
      "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);"
      "INSERT INTO products (id, business_id, product_name, selling_price, cost_price) VALUES "
      "(1, 1, 'Soap', 1000, 600), (2, 1, 'Sugar', 1000, 600), (3, 1, 'Salt', 1000, 600);"
      "INSERT INTO inventory (business_id, branch_id, product_id, quantity) "
      "VALUES (1, 1, 1, 1000000000), (1, 1, 2, 1000000000), (1, 1, 3, 1000000000);");
  for (int thread = 0; thread < kThreads; ++thread) {
    s.execute("INSERT INTO tills (business_id, token, till_name) VALUES (1, ?, ?)", till_token(thread),
              fmt::format("Till {}", thread + 1));
  }
  accounting::seed_accounting(s, kBusiness, local_today());
  s.commit();
}

const bench::BenchApplication& route_shop() {
  static const bench::BenchApplication instance("sale-route-bench", seed_route_shop);
  return instance;
}

const std::string kRouteSaleBody =
    R"({"branch_id": 1, "cart": [{"product_id": 1, "quantity": 1}, {"product_id": 2, "quantity": 1}, )"
    R"({"product_id": 3, "quantity": 1}], "payments": [{"payment_method": "cash", "amount": 3540}]})";

void BM_CompleteSaleRoute(benchmark::State& state) {
  const auto& app = route_shop();
  const auto& body = kRouteSaleBody;
  const auto till = till_cookie(state.thread_index());
  bench::ThreadTimes times;
  for (auto _ : state) {
    web::Response answer;
    times.timed([&] { answer = app.post_json("/sales/complete", body, till); });
    if (answer.status != 200) {
      state.SkipWithError(fmt::format("the sale answered {}: {}", answer.status, answer.body).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  latencies().add(kRouteName, times);
}

// The statements of a few sales made by one till alone after the benchmarks, on every connection of the engine
// that a sale may use: the writer connection and the idle pooled ones (the pool lends those before it opens
// another).
template <class MakeSale>
void count_statements(std::string_view name, db::Engine& engine, const MakeSale& make_sale) {
  constexpr int kCountedSales = 10;
  std::vector<std::unique_ptr<StatementCounter>> counters;
  {
    const auto turn = engine.write_lock().acquire();
    auto writer = engine.lease_writer();
    std::vector<db::ConnectionLease> idle;
    while (engine.idle_count() > 0) idle.push_back(engine.lease());
    if (writer) counters.push_back(std::make_unique<StatementCounter>(writer->database()));
    for (const auto& lease : idle) counters.push_back(std::make_unique<StatementCounter>(lease.database()));
  }
  for (int i = 0; i < kCountedSales; ++i) {
    if (!make_sale()) return;
  }
  std::int64_t started = 0;
  for (const auto& counter : counters) started += counter->started();
  statements().add(name, started, kCountedSales);
}

void count_sale_statements() {
  auto& bench_shop = shop();
  count_statements(kSaleName, bench_shop.scratch.engine(), [&] {
    db::Session s(bench_shop.scratch.engine());
    s.begin(db::TxMode::Write);
    (void)sales::create_sale(s, three_line_cash_sale(), bench_shop.seller);
    s.commit();
    return true;
  });
  const auto& app = route_shop();
  count_statements(kRouteName, app.engine(),
                   [&] { return app.post_json("/sales/complete", kRouteSaleBody, till_cookie(0)).status == 200; });
}

BENCHMARK(BM_CreateSale)->Threads(kThreads)->Iterations(kSalesPerThread)->UseRealTime();
BENCHMARK(BM_CompleteSaleRoute)->Threads(kThreads)->Iterations(kSalesPerThread)->UseRealTime();
BENCHMARK(BM_RawSaleRows)->Threads(kThreads)->Iterations(kSalesPerThread)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto made = reporter.rate(kSaleName);
    const auto raw = reporter.rate(kRawName);
    if (made && raw) {
      std::cout << fmt::format("\nsales/s {:.0f}   raw sale commits/s {:.0f}   ratio sales/raw {:.2f} (goal 0.5)\n",
                               *made, *raw, *made / *raw);
    }
    const auto routed = reporter.rate(kRouteName);
    if (routed && raw) {
      std::cout << fmt::format("completed through the route/s {:.0f}   ratio route/raw {:.2f} (goal 0.5)\n", *routed,
                               *routed / *raw);
    }
    count_sale_statements();
    std::cout << "\n";
    for (const auto name : {kSaleName, kRouteName, kRawName}) {
      if (const auto per_sale = statements().per_sale(name)) {
        std::cout << fmt::format("{} statements per sale {:.1f}\n", name, *per_sale);
      }
    }
    std::cout << "\n" << phases().describe();
    std::cout << "\n" << latencies().describe(kSlowMilliseconds);
    for (const auto name : {kSaleName, kRouteName}) {
      const auto p99 = latencies().quantile(name, 0.99);
      std::cout << fmt::format("{} p99 {:.1f} ms at {} tills (goal under {:.0f} ms: {})\n", name, p99, kThreads,
                               kGoalP99Milliseconds, p99 < kGoalP99Milliseconds ? "met" : "missed");
    }
  });
}

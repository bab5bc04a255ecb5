// The customer screens' reads over a large register, each as a ratio to the raw SQL of the same rows in the same
// run: a page of the customer list (50 customers by name with their balances, one grouped read) over 20,000
// customers and 200,000 invoices, against one raw LIMIT query joined to the raw grouped sum; and one customer's
// balance plus a 90-day statement over 10,000 invoices and 10,000 payments, against the raw sum and the two raw
// range queries. The ratios hold up across machines better than the rates.
//
//   customer_statement_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/balance.hpp"
#include "app/modules/crm/customers.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using bench::kBusiness;

constexpr int kCustomers = 20'000;
constexpr int kInvoices = 200'000;
// The one customer with a long history, its invoices and payments spread over 2024 and 2025.
constexpr std::int64_t kBusyCustomer = 1;
constexpr int kBusyRows = 10'000;
constexpr auto kStatementFrom = std::chrono::year{2025} / std::chrono::October / 1;
constexpr auto kStatementTo = std::chrono::year{2025} / std::chrono::December / 29;
// Customers from the middle of the list: the page a person reaches by paging on.
constexpr std::int64_t kListPage = 200;

class Register {
 public:
  Register() {
    db::Session s(scratch_.engine());
    s.begin(db::TxMode::Write);
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)
      INSERT INTO customers (id, business_id, business_name, phone)
      SELECT i, ?1, printf('Customer %05d', (i * 7919) % ?2), printf('+256772%06d', i) FROM n
    )sql",
              kBusiness, kCustomers);
    // Every customer but the busy one shares the 200,000 invoices; one in three is still open.
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)
      INSERT INTO sales_invoices (business_id, customer_id, invoice_number, sale_date, total, amount_paid,
                                  balance_due, payment_status)
      SELECT ?1, 2 + i % (?3 - 1), printf('INV-%07d', i), date('2024-01-01', '+' || (i % 730) || ' days'), 30000,
             CASE i % 3 WHEN 0 THEN 0 ELSE 30000 END, CASE i % 3 WHEN 0 THEN 30000 ELSE 0 END,
             CASE i % 3 WHEN 0 THEN 'unpaid' ELSE 'paid' END
      FROM n
    )sql",
              kBusiness, kInvoices, kCustomers);
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3)
      INSERT INTO sales_invoices (business_id, customer_id, invoice_number, sale_date, total, amount_paid,
                                  balance_due, payment_status)
      SELECT ?1, ?2, printf('BUSY-%05d', i), date('2024-01-01', '+' || (i % 730) || ' days'), 20000,
             CASE i % 4 WHEN 0 THEN 5000 ELSE 20000 END, CASE i % 4 WHEN 0 THEN 15000 ELSE 0 END,
             CASE i % 4 WHEN 0 THEN 'partial' ELSE 'paid' END
      FROM n
    )sql",
              kBusiness, kBusyCustomer, kBusyRows);
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3)
      INSERT INTO payments (business_id, customer_id, payment_number, payment_method, amount, received_at)
      SELECT ?1, ?2, printf('PAY-%05d', i), 'cash', 15000,
             strftime('%Y-%m-%d %H:%M:%f000', '2024-01-01', '+' || (i * 3137 % 63072000) || ' seconds')
      FROM n
    )sql",
              kBusiness, kBusyCustomer, kBusyRows);
    s.commit();
    s.execute("ANALYZE");
  }

  [[nodiscard]] db::Engine& engine() { return scratch_.engine(); }

 private:
  bench::ScratchDatabase scratch_{"customer-statement", std::chrono::year(2025) / std::chrono::December / 29};
};

Register& shop() {
  static Register instance;
  return instance;
}

void BM_ListPage(benchmark::State& state) {
  db::Session s(shop().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) {
    const auto page = crm::customer_page(s, kBusiness, kListPage);
    std::vector<std::int64_t> ids;
    for (const auto& customer : page.customers) ids.push_back(customer.id);
    benchmark::DoNotOptimize(crm::customer_balances(s, ids));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same page's customers and their balances in one raw statement, read column by column.
void BM_RawListPage(benchmark::State& state) {
  SQLite::Database connection(shop().engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement count(connection, "SELECT COUNT(*) FROM customers WHERE business_id = ?");
  SQLite::Statement query(connection,
                          fmt::format("SELECT {}, (SELECT SUM(balance_due) FROM sales_invoices i WHERE i.customer_id = "
                                      "c.id AND payment_status IN ('unpaid', 'partial') AND voided_at IS NULL) "
                                      "FROM customers c WHERE business_id = ? ORDER BY business_name, id "
                                      "LIMIT 50 OFFSET ?",
                                      crm::CUSTOMER_COLUMNS));
  for (auto _ : state) {
    count.bind(1, kBusiness);
    count.executeStep();
    benchmark::DoNotOptimize(count.getColumn(0).getInt64());
    count.reset();
    query.bind(1, kBusiness);
    query.bind(2, (kListPage - 1) * crm::PAGE_SIZE);
    std::size_t read = 0;
    while (query.executeStep()) {
      for (int column = 0; column < query.getColumnCount(); ++column) read += query.getColumn(column).getString().size();
    }
    query.reset();
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BalanceAndStatement(benchmark::State& state) {
  db::Session s(shop().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crm::customer_balance(s, kBusyCustomer));
    benchmark::DoNotOptimize(crm::customer_statement(s, kBusyCustomer, kStatementFrom, kStatementTo));
  }
  state.SetItemsProcessed(state.iterations());
}

void read_all(SQLite::Statement& query) {
  std::size_t read = 0;
  while (query.executeStep()) {
    for (int column = 0; column < query.getColumnCount(); ++column) read += query.getColumn(column).getString().size();
  }
  query.reset();
  benchmark::DoNotOptimize(read);
}

// The raw sum and range queries of the same rows (the payments' bounds as UTC instants of Kampala's midnights).
void BM_RawBalanceAndStatement(benchmark::State& state) {
  SQLite::Database connection(shop().engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement balance(connection, "SELECT SUM(balance_due) FROM sales_invoices WHERE customer_id = ? AND "
                                        "payment_status IN ('unpaid', 'partial') AND voided_at IS NULL");
  SQLite::Statement invoices(connection,
                             "SELECT id, invoice_number, sale_date, total, amount_paid, balance_due, payment_status "
                             "FROM sales_invoices WHERE customer_id = ? AND voided_at IS NULL AND sale_date BETWEEN "
                             "'2025-10-01' AND '2025-12-29' ORDER BY sale_date, id");
  SQLite::Statement payments(connection,
                             "SELECT id, payment_number, received_at, amount, payment_method, reference FROM payments "
                             "WHERE customer_id = ? AND voided_at IS NULL AND received_at >= '2025-09-30 21:00:00' "
                             "AND received_at < '2025-12-29 21:00:00' ORDER BY received_at, id");
  for (auto _ : state) {
    for (auto* query : {&balance, &invoices, &payments}) {
      query->bind(1, kBusyCustomer);
      read_all(*query);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ListPage)->UseRealTime();
BENCHMARK(BM_RawListPage)->UseRealTime();
BENCHMARK(BM_BalanceAndStatement)->UseRealTime();
BENCHMARK(BM_RawBalanceAndStatement)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    for (const auto& [label, served, raw] :
         {std::tuple{"list page", "BM_ListPage", "BM_RawListPage"},
          std::tuple{"balance and statement", "BM_BalanceAndStatement", "BM_RawBalanceAndStatement"}}) {
      const auto ours = reporter.rate(served);
      const auto plain = reporter.rate(raw);
      if (!ours || !plain) continue;
      std::cout << fmt::format("{}: reads/s {:.0f}   raw reads/s {:.0f}   ratio ours/raw {:.2f}\n", label, *ours, *plain,
                               *ours / *plain);
    }
  });
}

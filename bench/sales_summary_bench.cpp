// The daily sales summary of a busy day and the debtors ageing, each as a ratio to hand-written SQL computing the
// same sums in the same run: the summary of one 5,000-invoice day among 1,000,000 invoices (with their lines and
// payments, some voids, returns and drawings), and the ageing of 200,000 open invoices of another business, its
// six buckets and its 5,000 oldest rows with their customers. The ratios hold up across machines better than the
// rates.
//
//   sales_summary_bench [--benchmark_min_time=2]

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

#include "app/core/ports/aging.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/daily_summary.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using bench::kBusiness;

// The raw queries below spell out business 1 and business 2 as literals, so a change to either id
// has to be made there as well.
constexpr std::int64_t kDebtorsBusiness = 2;
constexpr int kInvoices = 1'000'000;
// Invoice i falls on day i % 200, so 1,000,000 / 200 gives each day 5,000 invoices. The start date
// is written into the seeding SQL.
constexpr int kDays = 200;  // 5,000 invoices a day from 2025-06-01
// The raw queries repeat this day as text, both as a sale date and as a UTC window. Moving it here
// alone would make the two sides sum different days.
constexpr auto kSummaryDay = std::chrono::year{2025} / std::chrono::December / 15;  // day 197
constexpr int kOpenInvoices = 200'000;
// The bucket bounds in the raw ageing query are counted back from this date by hand and must move
// with it.
constexpr auto kAsOf = std::chrono::year{2026} / std::chrono::June / 30;

// Fills the scratch database once with both businesses, in one write transaction. The order of the
// statements matters: lines, payments and returns are derived from whatever sales_invoices holds
// at that moment, so they have to run before the debtors' invoices are added. Those invoices
// therefore get no lines or payments.
class Shop {
 public:
  Shop() {
    db::Session s(scratch_.engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (id, business_name) VALUES (?, 'Debtors shop')", kDebtorsBusiness);
    // The recursive query counts i from 1 to ?2 and i becomes the invoice id, which the later
    // statements use to vary their own rows. For example, i = 197 lands on 2025-12-15 with a total
    // of 10,197. Rows where i is not a multiple of 50 get a NULL voided_at, as the CASE has no
    // ELSE.
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)
      INSERT INTO sales_invoices (id, business_id, invoice_number, sale_date, total, vat_amount, amount_paid,
                                  created_at, voided_at)
      SELECT i, ?1, printf('INV-%07d', i), date('2025-06-01', '+' || (i % ?3) || ' days'), 10000 + i % 5000,
             1525, 10000 + i % 5000, date('2025-06-01', '+' || (i % ?3) || ' days') || ' 08:00:00',
             CASE WHEN i % 50 = 0 THEN date('2025-06-01', '+' || (i % ?3) || ' days') || ' 12:00:00' END
      FROM n
    )sql",
              kBusiness, kInvoices, kDays);
    // Quantities are text with exactly three decimals, such as '1.500'. The raw best-seller query
    // depends on that when it drops the point to sum whole thousandths.
    s.execute(R"sql(
      INSERT INTO sales_invoice_items (invoice_id, product_name_snapshot, quantity, unit_price, line_total)
      SELECT id, printf('Product %03d', id % 300), printf('%d.500', id % 4), total, total FROM sales_invoices
    )sql");
    // Kampala is three hours ahead of UTC, so its day starts at 21:00 UTC the evening before. The
    // added seconds stay below 86,400, which keeps each payment inside the local day of its sale:
    // id 197, sold on 2025-12-15, is received at 2025-12-14 21:03:17.000000.
    s.execute(R"sql(
      INSERT INTO payments (business_id, invoice_id, payment_method, amount, transaction_fee, received_at)
      SELECT business_id, id, CASE id % 3 WHEN 0 THEN 'cash' WHEN 1 THEN 'momo' ELSE 'card' END, total, id % 7,
             strftime('%Y-%m-%d %H:%M:%f000', sale_date, '-3 hours', '+' || (id % 86400) || ' seconds')
      FROM sales_invoices
    )sql");
    s.execute(R"sql(
      INSERT INTO sales_returns (business_id, original_invoice_id, refund_method, total_amount, created_at)
      SELECT business_id, id, CASE WHEN id % 2 = 0 THEN 'cash' ELSE 'credit_note' END, 2000, sale_date || ' 10:00:00'
      FROM sales_invoices WHERE id % 100 = 1
    )sql");
    // Counts i from 0 to 799, and the integer division i / 4 puts four drawings on each of the 200
    // days, 200,000 in all per day. 15:00 UTC is 18:00 in Kampala, still the same local day.
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ?2 * 4 - 1)
      INSERT INTO cash_drawings (business_id, amount, payment_method, reason, drawn_at)
      SELECT ?1, 50000, 'cash', 'Owner', date('2025-06-01', '+' || (i / 4) || ' days') || ' 15:00:00' FROM n
    )sql",
              kBusiness, kDays);
    // The debtors: 2,000 customers owing on 200,000 invoices due over three years.
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
      INSERT INTO customers (business_id, business_name) SELECT ?1, printf('Customer %04d', i) FROM n
    )sql",
              kDebtorsBusiness);
    // Balances run from 10,001 to 40,000, so every invoice counts as open. Each fifth one has no
    // due date and is aged by its sale date instead. The latest due dates reach 2026-07-29, past
    // the ageing date, which fills the not-yet-due bucket too. Customers are picked as the lowest
    // id plus 0 to 1,999, which relies on the insert above having numbered them without gaps.
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)
      INSERT INTO sales_invoices (business_id, customer_id, invoice_number, sale_date, due_date, total, balance_due,
                                  payment_status)
      SELECT ?1, (SELECT MIN(id) FROM customers WHERE business_id = ?1) + i % 2000, printf('DBT-%06d', i),
             date('2023-07-01', '+' || (i % 1095) || ' days'),
             CASE WHEN i % 5 = 0 THEN NULL ELSE date('2023-07-31', '+' || (i % 1095) || ' days') END,
             40000, 40000 - i % 30000, 'partial'
      FROM n
    )sql",
              kDebtorsBusiness, kOpenInvoices);
    s.commit();
    // Runs once the rows are in, so that SQLite's planner statistics describe the full tables
    // rather than empty ones.
    s.execute("ANALYZE");
  }

  [[nodiscard]] db::Engine& engine() { return scratch_.engine(); }

 private:
  // Built before the constructor body runs, so the schema and business 1 are already there when
  // seeding starts. Its destructor closes the engine and deletes the folder.
  bench::ScratchDatabase scratch_{"sales-summary", std::chrono::year(2025) / std::chrono::December / 15};
};

// The first call seeds the data and later calls reuse it. Google Benchmark may enter a benchmark
// function several times to settle the iteration count, and each entry must not seed again. The
// calls sit before the timed loops, which keeps seeding out of the rates.
Shop& shop() {
  static Shop instance;
  return instance;
}

// Steps through the whole result and fetches each column as text, so the raw side pays for reading
// its rows and not just for finding them. The summed sizes only give the optimizer a value it may
// not discard.
void read_all(SQLite::Statement& query) {
  std::size_t read = 0;
  while (query.executeStep()) {
    for (int column = 0; column < query.getColumnCount(); ++column) read += query.getColumn(column).getString().size();
  }
  // A finished statement has to be reset before the next iteration can step it from the first row
  // again.
  query.reset();
  benchmark::DoNotOptimize(read);
}

SQLite::Database raw_connection() {
  SQLite::Database connection(shop().engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  return connection;
}

void BM_DailySummary(benchmark::State& state) {
  db::Session s(shop().engine());
  // One read transaction spans all iterations, so opening it is not part of the timing.
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(sales::daily_summary(s, kBusiness, kSummaryDay));
  // One item is one complete summary, which makes items per second read as runs per second. The
  // other benchmarks count the same way.
  state.SetItemsProcessed(state.iterations());
}

// The same sums of the day, hand-written: Kampala's 15 December runs from 21:00 UTC on the 14th.
void BM_RawDailySummary(benchmark::State& state) {
  auto connection = raw_connection();
  // Declared after the connection so that the statements are destroyed first; they must not
  // outlive it.
  std::vector<SQLite::Statement> queries;
  // Timestamps are compared as text over a half-open window: 21:00:00 on the 14th is in, 21:00:00
  // on the 15th belongs to the next day. Fractions of a second sort correctly, since the longer
  // text comes after its own prefix. In the last query '1.500' becomes 1500, so quantities add up
  // as integers.
  for (const auto* sql : {
           "SELECT COUNT(*), SUM(total), SUM(vat_amount) FROM sales_invoices WHERE business_id = 1 "
           "AND sale_date = '2025-12-15' AND voided_at IS NULL",
           "SELECT user_id, SUM(total), COUNT(*) FROM sales_invoices WHERE business_id = 1 "
           "AND sale_date = '2025-12-15' AND voided_at IS NULL GROUP BY user_id",
           "SELECT payment_method, SUM(amount), COUNT(*), SUM(transaction_fee) FROM payments WHERE business_id = 1 "
           "AND received_at >= '2025-12-14 21:00:00' AND received_at < '2025-12-15 21:00:00' AND voided_at IS NULL "
           "GROUP BY payment_method",
           "SELECT COUNT(*), SUM(total_amount), SUM(CASE WHEN refund_method = 'cash' THEN total_amount END) "
           "FROM sales_returns WHERE business_id = 1 AND created_at >= '2025-12-14 21:00:00' "
           "AND created_at < '2025-12-15 21:00:00'",
           "SELECT SUM(amount) FROM cash_drawings WHERE business_id = 1 AND payment_method = 'cash' "
           "AND drawn_at >= '2025-12-14 21:00:00' AND drawn_at < '2025-12-15 21:00:00'",
           "SELECT COUNT(*), SUM(total) FROM sales_invoices WHERE business_id = 1 "
           "AND voided_at >= '2025-12-14 21:00:00' AND voided_at < '2025-12-15 21:00:00'",
           "SELECT l.product_name_snapshot, SUM(CAST(REPLACE(l.quantity, '.', '') AS INTEGER)), SUM(l.line_total) "
           "FROM sales_invoice_items l JOIN sales_invoices i ON i.id = l.invoice_id WHERE i.business_id = 1 "
           "AND i.sale_date = '2025-12-15' AND i.voided_at IS NULL GROUP BY l.product_name_snapshot "
           "ORDER BY SUM(l.line_total) DESC LIMIT 10",
       }) {
    // Prepared once, ahead of the loop, so the raw rate leaves out compiling the SQL.
    queries.emplace_back(connection, sql);
  }
  for (auto _ : state) {
    for (auto& query : queries) read_all(query);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DebtorsAging(benchmark::State& state) {
  db::Session s(shop().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(debtors_aging(s, kDebtorsBusiness, kAsOf));
  state.SetItemsProcessed(state.iterations());
}

// The six bucket sums and the oldest 5,000 rows with their customers, hand-written.
void BM_RawDebtorsAging(benchmark::State& state) {
  auto connection = raw_connection();
  const std::string due = "COALESCE(due_date, sale_date)";
  // business_id has to stay the first term, because the row query below puts "i." directly in
  // front of this text.
  const std::string open = "business_id = 2 AND balance_due > 0 AND voided_at IS NULL";
  std::vector<SQLite::Statement> queries;
  // The bounds lie 0, 30, 60, 90 and 120 days before 2026-06-30. An invoice due on that day itself
  // is not overdue, one due on 2026-05-31 is 30 days late and in the second bucket, and one due on
  // 2026-03-01 is 121 days late and in the last.
  queries.emplace_back(
      connection,
      fmt::format("SELECT (SELECT SUM(balance_due) FROM sales_invoices WHERE {0} AND {1} >= '2026-06-30'), "
                  "(SELECT SUM(balance_due) FROM sales_invoices WHERE {0} AND {1} >= '2026-05-31' AND {1} < '2026-06-30'), "
                  "(SELECT SUM(balance_due) FROM sales_invoices WHERE {0} AND {1} >= '2026-05-01' AND {1} < '2026-05-31'), "
                  "(SELECT SUM(balance_due) FROM sales_invoices WHERE {0} AND {1} >= '2026-04-01' AND {1} < '2026-05-01'), "
                  "(SELECT SUM(balance_due) FROM sales_invoices WHERE {0} AND {1} >= '2026-03-02' AND {1} < '2026-04-01'), "
                  "(SELECT SUM(balance_due) FROM sales_invoices WHERE {0} AND {1} < '2026-03-02')",
                  open, due));
  // The "i." prefix reaches only business_id, a column customers has too and which would otherwise
  // be ambiguous. Ordering by id after the date settles ties, so the 5,000 rows are the same on
  // each run.
  queries.emplace_back(connection,
                       fmt::format("SELECT i.id, i.invoice_number, {1}, i.balance_due, c.business_name "
                                   "FROM sales_invoices i LEFT JOIN customers c ON c.id = i.customer_id "
                                   "WHERE i.{0} ORDER BY {1}, i.id LIMIT 5000",
                                   open, "COALESCE(i.due_date, i.sale_date)"));
  for (auto _ : state) {
    for (auto& query : queries) read_all(query);
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall-clock time is used for the rates, so time spent waiting on the disk counts as well as
// processor time.
BENCHMARK(BM_DailySummary)->UseRealTime();
BENCHMARK(BM_RawDailySummary)->UseRealTime();
BENCHMARK(BM_DebtorsAging)->UseRealTime();
BENCHMARK(BM_RawDebtorsAging)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    // The names must match the registered benchmark functions, as the rates are looked up by them.
    for (const auto& [label, served, raw] :
         {std::tuple{"daily summary", "BM_DailySummary", "BM_RawDailySummary"},
          std::tuple{"debtors aging", "BM_DebtorsAging", "BM_RawDebtorsAging"}}) {
      const auto ours = reporter.rate(served);
      const auto plain = reporter.rate(raw);
      // A pair is left out when either rate is absent, since no ratio can be formed from one side.
      if (!ours || !plain) continue;
      // Both figures are rates, so a higher ratio is better: 80 runs/s against 100 raw prints
      // 0.80, meaning the application reaches 80% of the hand-written speed.
      std::cout << fmt::format("{}: runs/s {:.0f}   raw runs/s {:.0f}   ratio ours/raw {:.2f}\n", label, *ours, *plain,
                               *ours / *plain);
    }
  });
}

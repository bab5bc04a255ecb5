// The accounting reports over 100,000 journal lines, each against the plain per-account sums of the same lines
// (`SELECT account_id, SUM(debit), SUM(credit) ... GROUP BY account_id`) in the same run: the general ledger over
// the year, the trial balance (from the daily roll-up), and one page of the general ledger as the report screen
// answers it (POST "/reports/general_ledger/run" through the whole application). The ratios report/raw are the
// figures to watch; they hold up across machines better than rates.
//
//   report_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/reports.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using namespace tavrio::accounting;
using namespace std::chrono_literals;

using bench::kBusiness;
constexpr Date kYearStart = 2026y / std::chrono::January / 1;
constexpr Date kYearEnd = 2026y / std::chrono::December / 31;
constexpr int kEntries = 25'000;  // of four lines each
constexpr int kDaysOfEntries = 365;
constexpr std::string_view kLedgerName = "BM_GeneralLedgerYear";
constexpr std::string_view kTrialBalanceName = "BM_TrialBalanceReport";
constexpr std::string_view kPageName = "BM_GeneralLedgerRunPage";
constexpr std::string_view kRawName = "BM_RawLineSums";

constexpr std::string_view kRawLineSums =
    "SELECT jl.account_id, SUM(jl.debit), SUM(jl.credit) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id WHERE je.business_id = ? GROUP BY jl.account_id";

// One business with its owner, accounting and reports on, and kEntries sales spread over the year's days.
void seed_books(db::Engine& engine) {
  {
    db::Session s(engine);
    s.begin(db::TxMode::Write);
    s.execute_script("INSERT INTO businesses (id, business_name) VALUES (1, 'Benchmark Hardware');"
                     "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                     "VALUES (1, 1, 'HQ', 'Head Office', 1);"
                     "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'accounting'), (1, 'reports');"
                     "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                     "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                     "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);");
    seed_accounting(s, kBusiness, kYearStart);
    s.commit();
  }
  bench::post_daily_sales(engine, kYearStart, kEntries, kDaysOfEntries);
}

bench::BenchApplication& books() {
  static bench::BenchApplication instance("report-bench", seed_books);
  return instance;
}

void BM_GeneralLedgerYear(benchmark::State& state) {
  db::Session s(books().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(general_ledger(s, kBusiness, {.from = kYearStart, .to = kYearEnd}));
  state.SetItemsProcessed(state.iterations());
}

void BM_TrialBalanceReport(benchmark::State& state) {
  db::Session s(books().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(trial_balance_report(s, kBusiness));
  state.SetItemsProcessed(state.iterations());
}

void BM_GeneralLedgerRunPage(benchmark::State& state) {
  const std::string form = fmt::format("date_from={}&date_to={}&page=1", format_date(kYearStart),
                                       format_date(kYearEnd));
  const auto run = [&form] { return books().request("POST", "/reports/general_ledger/run", form); };
  if (const auto status = run().status; status != 200) {
    state.SkipWithError(fmt::format("the run answered {}", status).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.SetItemsProcessed(state.iterations());
}

// The same lines summed by a statement prepared once, on a connection of its own.
void BM_RawLineSums(benchmark::State& state) {
  SQLite::Database connection(books().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement sums(connection, std::string(kRawLineSums));
  for (auto _ : state) {
    std::vector<std::int64_t> totals;
    sums.bind(1, kBusiness);
    while (sums.executeStep()) totals.push_back(sums.getColumn(1).getInt64() - sums.getColumn(2).getInt64());
    sums.reset();
    benchmark::DoNotOptimize(totals);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GeneralLedgerYear)->UseRealTime();
BENCHMARK(BM_TrialBalanceReport)->UseRealTime();
BENCHMARK(BM_GeneralLedgerRunPage)->UseRealTime();
BENCHMARK(BM_RawLineSums)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tavrio::bench::run_and_report(argc, argv, [](const tavrio::bench::RateReporter& reporter) {
    const auto ledger = reporter.rate(kLedgerName);
    const auto trial = reporter.rate(kTrialBalanceName);
    const auto page = reporter.rate(kPageName);
    const auto raw = reporter.rate(kRawName);
    if (ledger && trial && page && raw) {
      // A ratio of rates: below 1 the report is that many times slower than the plain sums.
      std::cout << fmt::format("\nledgers/s {:.1f}   trial balances/s {:.1f}   run pages/s {:.1f}   raw sums/s {:.1f}\n",
                               *ledger, *trial, *page, *raw);
      std::cout << fmt::format("ratio ledger/raw {:.2f}   ratio trial balance/raw {:.2f}   ratio run page/raw {:.2f}\n",
                               *ledger / *raw, *trial / *raw, *page / *raw);
    }
  });
}

// The accounting reports over 100,000 journal lines, each against the plain per-account sums of the same lines
// (`SELECT account_id, SUM(debit), SUM(credit) ... GROUP BY account_id`) in the same run: the general ledger over
// the year, the trial balance (from the daily roll-up), and one page of the general ledger as the report screen
// answers it (POST "/reports/general_ledger/run" through the whole application). The ratios report/raw are the
// figures to watch; they hold up across machines better than rates.
//
//   report_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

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
#include "bench/year_of_books.hpp"

namespace {

using namespace tavrio;
using namespace tavrio::accounting;
using namespace std::chrono_literals;

using bench::kBusiness;
using bench::kYearEnd;
using bench::kYearStart;
constexpr std::string_view kLedgerName = "BM_GeneralLedgerYear";
constexpr std::string_view kTrialBalanceName = "BM_TrialBalanceReport";
constexpr std::string_view kPageName = "BM_GeneralLedgerRunPage";
constexpr std::string_view kRawName = "BM_RawLineSums";

bench::BenchApplication& books() {
  static bench::BenchApplication instance("report-bench", bench::seed_year_of_books);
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

void BM_RawLineSums(benchmark::State& state) { bench::measure_raw_line_sums(state, books().engine()); }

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

// The month-end close checklist and the ledger roll-up check over 100,000 journal lines, each against the plain
// per-account sum of the same lines (`SUM(debit) - SUM(credit) ... GROUP BY account_id`) in the same run. The
// checklist reads every line of the business through the integrity checks it runs, so the ratios
// checklist/raw and roll-up check/raw are the figures to watch; they hold up across machines better than rates.
//
//   checklist_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/integrity.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/period_close.hpp"
#include "app/modules/accounting/tables.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using namespace tavrio::accounting;
using namespace std::chrono_literals;

using bench::kBusiness;
constexpr Date kYearStart = 2026y / std::chrono::January / 1;
constexpr Date kClosedMonthDay = 2026y / std::chrono::June / 15;
constexpr int kEntries = 25'000;  // of four lines each
constexpr int kDaysOfEntries = 365;
constexpr std::string_view kChecklistName = "BM_BuildChecklist";
constexpr std::string_view kRollUpCheckName = "BM_RollUpCheck";
constexpr std::string_view kRawName = "BM_RawLineSums";

constexpr std::string_view kRawLineSums =
    "SELECT jl.account_id, SUM(jl.debit) - SUM(jl.credit) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id WHERE je.business_id = ? GROUP BY jl.account_id";

// A business whose year holds kEntries sales spread over its days, posted as the tills post them.
class ChecklistDatabase {
 public:
  ChecklistDatabase() { bench::post_daily_sales(scratch_.engine(), kYearStart, kEntries, kDaysOfEntries); }

  [[nodiscard]] db::Engine& engine() { return scratch_.engine(); }

 private:
  bench::ScratchDatabase scratch_{"checklist-bench", kClosedMonthDay};
};

ChecklistDatabase& database() {
  static ChecklistDatabase instance;
  return instance;
}

void BM_BuildChecklist(benchmark::State& state) {
  db::Session s(database().engine());
  s.begin(db::TxMode::Read);
  const auto period = load_period_covering(s, kBusiness, kClosedMonthDay).value();
  for (auto _ : state) benchmark::DoNotOptimize(build_checklist(s, kBusiness, period));
  state.SetItemsProcessed(state.iterations());
}

void BM_RollUpCheck(benchmark::State& state) {
  db::Session s(database().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(check_ledger_daily_balances_match_lines(s, kBusiness));
  state.SetItemsProcessed(state.iterations());
}

// The same sums by a statement prepared once, on a connection of its own.
void BM_RawLineSums(benchmark::State& state) {
  SQLite::Database connection(database().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement sums(connection, std::string(kRawLineSums));
  for (auto _ : state) {
    std::vector<std::int64_t> balances;
    sums.bind(1, kBusiness);
    while (sums.executeStep()) balances.push_back(sums.getColumn(1).getInt64());
    sums.reset();
    benchmark::DoNotOptimize(balances);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BuildChecklist)->UseRealTime();
BENCHMARK(BM_RollUpCheck)->UseRealTime();
BENCHMARK(BM_RawLineSums)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tavrio::bench::run_and_report(argc, argv, [](const tavrio::bench::RateReporter& reporter) {
    const auto checklist = reporter.rate(kChecklistName);
    const auto roll_up = reporter.rate(kRollUpCheckName);
    const auto raw = reporter.rate(kRawName);
    if (checklist && roll_up && raw) {
      // A ratio of rates: below 1 the checklist is that many times slower than the plain sums.
      std::cout << fmt::format("\nchecklists/s {:.1f}   roll-up checks/s {:.1f}   raw sums/s {:.1f}\n", *checklist,
                               *roll_up, *raw);
      std::cout << fmt::format("ratio checklist/raw {:.2f}   ratio roll-up check/raw {:.2f}\n", *checklist / *raw,
                               *roll_up / *raw);
    }
  });
}

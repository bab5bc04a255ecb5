// The journal page over 100,000 journal lines: "/accounting/journal" and the same page filtered by an account,
// each answered by the whole application (session, guards, the newest 200 entries with their lines, document
// links and closed-month flags, template) for a signed-in owner, against the raw SELECT of the newest 200 entries
// by a statement prepared once, in the same run. The ratios page/raw are the figures to watch.
//
//   journal_bench [--benchmark_min_time=2]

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
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;
using namespace tavrio::accounting;
using namespace std::chrono_literals;

// The seed script writes this id as a literal 1, so the two must change together.
constexpr std::int64_t kBusiness = 1;
constexpr int kEntries = 50'000;  // of two lines each
// Entry i falls on day i % 365, so the books cover 1 January to 31 December. 50,000 entries give
// the first 360 days 137 each and the last five 136, so the newest 200 come from the last two
// days.
constexpr int kDaysOfEntries = 365;
constexpr Date kYearStart = 2026y / std::chrono::January / 1;
// These repeat the function names registered with BENCHMARK below. The summary looks rates up by
// them, so a rename has to touch both places.
constexpr std::string_view kPageName = "BM_JournalPage";
constexpr std::string_view kFilteredName = "BM_JournalPageByAccount";
constexpr std::string_view kRawName = "BM_RawNewestEntries";

// More than a hundred entries share each date, so id DESC is needed to settle which ones make the
// 200.
constexpr std::string_view kRawNewest =
    "SELECT id, entry_date, description, source_module, source_type, source_id FROM journal_entries "
    "WHERE business_id = ? ORDER BY entry_date DESC, id DESC LIMIT 200";

// The shop with its chart, the accounting module on, and a year of cash sales, every tenth one by mobile money.
void seed_books(db::Engine& engine) {
  db::Session s(engine);
  // One transaction holds the whole seed, which spares a commit for each of the 50,000 entries.
  s.begin(db::TxMode::Write);
  s.execute_script("INSERT INTO businesses (id, business_name, country) VALUES (1, 'Benchmark Hardware', 'Uganda');"
                   "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                   "VALUES (1, 1, 'HQ', 'Head Office', 1);"
                   "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'accounting');"
                   "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                   "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                   "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);");
  // The chart has to exist before the system accounts below can be resolved to ids.
  seed_accounting(s, kBusiness, kYearStart);
  const auto cash = resolve_system_account(s, kBusiness, SystemAccount::CASH);
  const auto momo = resolve_system_account(s, kBusiness, SystemAccount::MOBILE_MONEY);
  const auto sales = resolve_system_account(s, kBusiness, SystemAccount::SALES_REVENUE);
  for (int i = 0; i < kEntries; ++i) {
    const Date day{std::chrono::sys_days{kYearStart} + std::chrono::days{i % kDaysOfEntries}};
    // Debit and credit carry the same amount, so each entry balances: i = 10 debits mobile money
    // 1,010 and credits sales 1,010. Multiples of 10 land only on every fifth day of the year, so
    // the filtered page reaches back over more days for its 200 entries.
    const std::vector<JournalLineEntry> lines{{.account_id = i % 10 == 0 ? momo : cash, .debit = 1'000 + i},
                                              {.account_id = sales, .credit = 1'000 + i}};
    (void)post(s, lines, {.source_module = "sales", .source_id = i + 1, .date = day, .description = "Sale",
                          .source_type = "sales_invoice"});
  }
  s.commit();
}

bench::BenchApplication& books() {
  // Built on first use and then shared, so the seeding runs once, before a timed loop starts.
  static bench::BenchApplication instance("journal-bench", seed_books);
  return instance;
}

std::string momo_filter() {
  // The account's id comes from the seeded chart and is looked up rather than assumed.
  db::Session s(books().engine());
  return fmt::format("account_id={}", resolve_system_account(s, kBusiness, SystemAccount::MOBILE_MONEY));
}

void measure_page(benchmark::State& state, const std::string& query) {
  // One untimed request builds the application and proves the page answers; otherwise a quick
  // error page would be timed as a fast journal.
  if (const auto status = books().request("GET", "/accounting/journal", query).status; status != 200) {
    state.SkipWithError(fmt::format("the journal answered {}", status).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(books().request("GET", "/accounting/journal", query));
  state.SetItemsProcessed(state.iterations());
}

void BM_JournalPage(benchmark::State& state) { measure_page(state, ""); }
// The filter is an argument, so its lookup is finished before timing begins.
void BM_JournalPageByAccount(benchmark::State& state) { measure_page(state, momo_filter()); }

void BM_RawNewestEntries(benchmark::State& state) {
  SQLite::Database connection(books().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement newest(connection, std::string(kRawNewest));
  for (auto _ : state) {
    // Adding up the ids forces each row to be stepped to and read, and gives DoNotOptimize a
    // result to keep.
    std::int64_t ids = 0;
    newest.bind(1, kBusiness);
    while (newest.executeStep()) ids += newest.getColumn(0).getInt64();
    // SQLite refuses to bind a statement that has been stepped but not reset, so the next
    // iteration depends on this.
    newest.reset();
    benchmark::DoNotOptimize(ids);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_JournalPage)->UseRealTime();
BENCHMARK(BM_JournalPageByAccount)->UseRealTime();
BENCHMARK(BM_RawNewestEntries)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto page = reporter.rate(kPageName);
    const auto filtered = reporter.rate(kFilteredName);
    const auto raw = reporter.rate(kRawName);
    // A run filtered to some of the benchmarks lacks a rate, and then no ratio is printed. For
    // example, 50 pages/s against 1,000 selects/s prints 0.050.
    if (page && filtered && raw) {
      std::cout << fmt::format("\npages/s {:.1f}   filtered pages/s {:.1f}   raw selects/s {:.1f}\n", *page, *filtered,
                               *raw);
      std::cout << fmt::format("ratio page/raw {:.3f}   ratio filtered page/raw {:.3f}\n", *page / *raw,
                               *filtered / *raw);
    }
  });
}

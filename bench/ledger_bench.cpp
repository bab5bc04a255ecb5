// Posting speed against the database's own: a four-line entry posted and committed in a transaction of its own,
// against the same rows (the entry, its four lines, their four roll-up rows) written and committed by plain
// prepared statements. Both run on one database file in the same run; the ratio posted/raw is the figure to
// watch, since it holds up across machines and disks better than either rate.
//
//   ledger_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using namespace tavrio::accounting;
using namespace std::chrono_literals;

using bench::kBusiness;
constexpr Date kEntryDate = 2026y / std::chrono::June / 15;
constexpr std::string_view kPostedName = "BM_PostFourLineEntry";
constexpr std::string_view kRawName = "BM_RawFourLineCommit";

// A fresh database with one seeded business and the entry both benchmarks write, removed at exit.
struct BenchDatabase {
  bench::ScratchDatabase scratch{"ledger-bench", kEntryDate};
  std::vector<JournalLineEntry> lines = bench::four_line_sale(scratch.engine());
};

BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

void BM_PostFourLineEntry(benchmark::State& state) {
  db::Session s(database().scratch.engine());
  const auto& lines = database().lines;
  std::int64_t source_id = 0;
  for (auto _ : state) {
    s.begin(db::TxMode::Write);
    const EntryDetails details{
        .source_module = "bench", .source_id = ++source_id, .date = kEntryDate, .description = "Sale"};
    benchmark::DoNotOptimize(post(s, lines, details));
    s.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

// The rows `post` writes for the same entry, by statements prepared once, on a connection of its own.
void BM_RawFourLineCommit(benchmark::State& state) {
  SQLite::Database connection(database().scratch.engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement entry(connection,
                          "INSERT INTO journal_entries (business_id, entry_date, description, source_module, "
                          "source_id, is_reversal, posted_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
  SQLite::Statement line(connection,
                         "INSERT INTO journal_lines (entry_id, account_id, debit, credit, line_order) "
                         "VALUES (?, ?, ?, ?, ?)");
  SQLite::Statement roll_up(connection,
                            "INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, "
                            "line_count) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (business_id, account_id, day) DO "
                            "UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit, "
                            "line_count = line_count + excluded.line_count");
  const auto& lines = database().lines;
  const std::string day = format_date(kEntryDate);
  const std::string posted_at = format_utc(utc_now());
  std::int64_t source_id = 0;
  const auto run = [](SQLite::Statement& statement) {
    statement.exec();
    statement.reset();
  };
  for (auto _ : state) {
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    entry.bind(1, kBusiness);
    entry.bind(2, day);
    entry.bind(3, "Sale");
    entry.bind(4, "raw");
    entry.bind(5, ++source_id);
    entry.bind(6, 0);
    entry.bind(7, posted_at);
    run(entry);
    const std::int64_t entry_id = connection.getLastInsertRowid();
    int line_order = 0;
    for (const auto& l : lines) {
      line.bind(1, entry_id);
      line.bind(2, l.account_id);
      line.bind(3, l.debit);
      line.bind(4, l.credit);
      line.bind(5, line_order++);
      run(line);
      roll_up.bind(1, kBusiness);
      roll_up.bind(2, l.account_id);
      roll_up.bind(3, day);
      roll_up.bind(4, l.debit);
      roll_up.bind(5, l.credit);
      roll_up.bind(6, 1);
      run(roll_up);
    }
    transaction.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PostFourLineEntry)->UseRealTime();
BENCHMARK(BM_RawFourLineCommit)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto posted = reporter.rate(kPostedName);
    const auto raw = reporter.rate(kRawName);
    if (posted && raw) {
      std::cout << fmt::format("\nposted entries/s {:.0f}   raw commits/s {:.0f}   ratio posted/raw {:.2f}\n", *posted,
                               *raw, *posted / *raw);
    }
  });
}

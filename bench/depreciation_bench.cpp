// The monthly depreciation run over 5,000 assets against the database's own speed: the run (one journal entry of
// two lines per asset, the roll-up, the entry row and the new book value) in one transaction, against the same
// rows written by plain prepared statements in one transaction on the same file in the same run. Both roll back
// so that every iteration writes the same month; the ratio run/raw is the figure to watch.
//
//   depreciation_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/assets/depreciation.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using namespace std::chrono_literals;

using bench::kBusiness;
constexpr accounting::Date kToday = 2026y / std::chrono::June / 15;
constexpr std::string_view kPeriod = "2026-03";
constexpr std::string_view kPeriodEnd = "2026-03-31";
constexpr int kAssets = 5'000;
// These names have to match the benchmark functions letter for letter, because main looks up the
// rates by them and prints no ratio unless it gets both.
constexpr std::string_view kRunName = "BM_DepreciationRun";
constexpr std::string_view kRawName = "BM_RawDepreciationRows";

// The starting state both benchmarks share. scratch has a member initializer, so the database
// exists before the constructor body runs its inserts.
struct BenchDatabase {
  BenchDatabase() {
    set_clock(std::make_shared<FixedClock>(std::chrono::sys_days{kToday} + 12h));
    db::Session s(scratch.engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) "
              "VALUES (?, '1510', 'Accumulated Depreciation', 'asset')",
              kBusiness);
    // Read the id before the next call, because any insert made there would replace the last
    // rowid.
    accumulated = s.last_insert_rowid();
    expense = accounting::resolve_system_account(s, kBusiness, accounting::SystemAccount::DEPRECIATION_EXPENSE);
    s.execute("INSERT INTO asset_categories (business_id, name, depreciation_account_id) VALUES (?, 'Equipment', ?)",
              kBusiness, accumulated);
    const auto category = s.last_insert_rowid();
    for (int i = 0; i < kAssets; ++i) {
      // The raw benchmark addresses the assets as ids 1 to kAssets, so these must stay the first
      // rows of the table. Book value starts equal to cost, so the measured month is the first
      // charge on each asset.
      s.execute("INSERT INTO assets (business_id, asset_name, category_id, purchase_date, purchase_cost, "
                "useful_life_years, depreciation_method, current_book_value) "
                "VALUES (?, ?, ?, '2026-01-16', 1200000, 5, 'straight_line', 1200000)",
                kBusiness, fmt::format("Asset {}", i), category);
    }
    s.commit();
  }
  bench::ScratchDatabase scratch{"depreciation-bench", kToday};
  std::int64_t accumulated = 0;
  std::int64_t expense = 0;
};

// Built on first use and kept for the whole process. The library may call a benchmark function
// several times to settle the iteration count, and the static keeps the seeding to once, outside
// the timed loops.
BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

void BM_DepreciationRun(benchmark::State& state) {
  db::Session s(database().scratch.engine());
  for (auto _ : state) {
    // begin and rollback are timed here as they are in the raw version, and neither side commits,
    // so the cost of a commit is in neither rate. The rollback also frees the write lock the raw
    // connection needs.
    s.begin(db::TxMode::Write);
    benchmark::DoNotOptimize(assets::run_depreciation(s, kBusiness, kPeriod));
    s.rollback();
  }
  state.SetItemsProcessed(state.iterations() * kAssets);
}

// The rows the run writes for every asset, by statements prepared once, on a connection of its own.
void BM_RawDepreciationRows(benchmark::State& state) {
  SQLite::Database connection(database().scratch.engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement entry(connection,
                          "INSERT INTO journal_entries (business_id, entry_date, description, source_module, "
                          "source_type, source_id, is_reversal, posted_at) VALUES (?, ?, ?, 'assets', "
                          "'depreciation_entry', ?, 0, ?)");
  SQLite::Statement line(connection,
                         "INSERT INTO journal_lines (entry_id, account_id, debit, credit, description, line_order) "
                         "VALUES (?, ?, ?, ?, ?, ?)");
  // The assets all post to the same two accounts on the same day, so the first one inserts both
  // rows and the other 4,999 take the conflict branch. The expense row ends an iteration with a
  // debit of 5,000 x 41,935 = 209,675,000 and a line_count of 5,000.
  SQLite::Statement roll_up(connection,
                            "INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, "
                            "line_count) VALUES (?, ?, ?, ?, ?, 1) ON CONFLICT (business_id, account_id, day) DO "
                            "UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit, "
                            "line_count = line_count + 1");
  SQLite::Statement row(connection,
                        "INSERT INTO depreciation_entries (asset_id, period, amount, accumulated, book_value_after, "
                        "journal_entry_id) VALUES (?, ?, ?, ?, ?, ?)");
  SQLite::Statement book(connection, "UPDATE assets SET current_book_value = ? WHERE id = ?");
  // SQLite refuses new bindings on a statement that was stepped and not reset. A reset keeps the
  // old bindings, so a parameter the loop failed to bind would carry the previous asset's value.
  const auto run = [](SQLite::Statement& statement) {
    statement.exec();
    statement.reset();
  };
  const std::string posted_at = format_utc(utc_now());
  constexpr Money kCharge = 41'935;
  for (auto _ : state) {
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    for (std::int64_t asset = 1; asset <= kAssets; ++asset) {
      entry.bind(1, kBusiness);
      entry.bind(2, std::string(kPeriodEnd));
      entry.bind(3, fmt::format("Depreciation for Asset {} ({})", asset, kPeriod));
      entry.bind(4, asset);
      entry.bind(5, posted_at);
      run(entry);
      // Taken before the lines go in, since each later insert on this connection changes the last
      // rowid. Both lines and the depreciation row refer to it.
      const auto entry_id = connection.getLastInsertRowid();
      int order = 0;
      // Expense is debited and accumulated depreciation credited by the same amount, so the entry
      // balances. Money{0} rather than a plain 0 gives both tuples one type, which the braced list
      // needs.
      for (const auto& [account, debit, credit] :
           {std::tuple{database().expense, kCharge, Money{0}}, std::tuple{database().accumulated, Money{0}, kCharge}}) {
        line.bind(1, entry_id);
        line.bind(2, account);
        line.bind(3, debit);
        line.bind(4, credit);
        line.bind(5, "Depreciation");
        line.bind(6, order++);
        run(line);
        roll_up.bind(1, kBusiness);
        roll_up.bind(2, account);
        roll_up.bind(3, std::string(kPeriodEnd));
        roll_up.bind(4, debit);
        roll_up.bind(5, credit);
        run(roll_up);
      }
      row.bind(1, asset);
      row.bind(2, std::string(kPeriod));
      row.bind(3, kCharge);
      row.bind(4, kCharge);
      // With no earlier charge, amount and accumulated are equal and the book value left is
      // 1,200,000 - 41,935 = 1,158,065.
      row.bind(5, 1'200'000 - kCharge);
      row.bind(6, entry_id);
      run(row);
      book.bind(1, 1'200'000 - kCharge);
      book.bind(2, asset);
      run(book);
    }
    // The transaction rolls back as it goes out of scope.
  }
  state.SetItemsProcessed(state.iterations() * kAssets);
}

BENCHMARK(BM_DepreciationRun)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDepreciationRows)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto posted = reporter.rate(kRunName);
    const auto raw = reporter.rate(kRawName);
    // A run filtered down to one benchmark has no rate for the other, so no ratio is printed. For
    // example, 40,000 assets/s against 80,000 raw gives 0.50.
    if (posted && raw) {
      std::cout << fmt::format("\nrun assets/s {:.0f}   raw assets/s {:.0f}   ratio run/raw {:.2f}\n", *posted, *raw,
                               *posted / *raw);
    }
  });
}

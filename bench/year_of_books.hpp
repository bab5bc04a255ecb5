// A year of books for the benchmarks that read the whole ledger: one business with its owner, accounting and reports
// switched on, and 25,000 four-line sales spread over 2026 (100,000 journal lines); and the yardstick they are
// measured against, the plain per-account sums of the same lines read by one prepared statement.
#pragma once

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "bench/scratch_database.hpp"

namespace tavrio::bench {

inline constexpr accounting::Date kYearStart = std::chrono::year(2026) / std::chrono::January / 1;
inline constexpr accounting::Date kYearEnd = std::chrono::year(2026) / std::chrono::December / 31;
inline constexpr int kYearEntries = 25'000;  // of four lines each
inline constexpr int kDaysOfEntries = 365;

inline constexpr std::string_view kRawLineSums =
    "SELECT jl.account_id, SUM(jl.debit), SUM(jl.credit) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id WHERE je.business_id = ? GROUP BY jl.account_id";

// User 1 is the owner, for BenchApplication's requests.
inline void seed_year_of_books(db::Engine& engine) {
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
    accounting::seed_accounting(s, kBusiness, kYearStart);
    s.commit();
  }
  post_daily_sales(engine, kYearStart, kYearEntries, kDaysOfEntries);
}

// The lines summed per account by a statement prepared once, on a connection of its own.
inline void measure_raw_line_sums(benchmark::State& state, const db::Engine& engine) {
  SQLite::Database connection(engine.file().string(), SQLite::OPEN_READONLY);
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

}  // namespace tavrio::bench

// Marking a 500-employee branch's day at once, and the monthly leave accrual pass over a business of 500 employees
// and four leave types, each against the same rows written by plain prepared INSERTs on the same file in the same
// run. Every side commits its rows, as the screen and the pass do, and the rows are removed between iterations
// with the timer stopped, so that every iteration writes the same day or month afresh; the ratios marking/raw and
// accrual/raw are the figures to watch.
//
//   leave_bench [--benchmark_min_time=2]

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
#include "app/modules/hr/attendance.hpp"
#include "app/modules/hr/leave.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using namespace std::chrono_literals;

using bench::kBusiness;
constexpr accounting::Date kToday = 2026y / std::chrono::June / 15;
constexpr std::string_view kDay = "2026-06-15";
constexpr std::string_view kClockIn = "2026-06-15 15:00:00";  // noon UTC, 15:00 in Kampala
constexpr std::int64_t kBranch = 1;
constexpr int kEmployees = 500;
constexpr int kLeaveTypes = 4;
constexpr std::string_view kMarker = "hr.leave_accrual.2026.06";
constexpr std::string_view kMarkingName = "BM_BulkAttendance";
constexpr std::string_view kRawMarkingName = "BM_RawAttendanceRows";
constexpr std::string_view kAccrualName = "BM_LeaveAccrualPass";
constexpr std::string_view kRawAccrualName = "BM_RawBalanceRows";

// One branch of kEmployees permanent staff, every other one present, and kLeaveTypes leave types.
struct BenchDatabase {
  BenchDatabase() {
    set_clock(std::make_shared<FixedClock>(std::chrono::sys_days{kToday} + 12h));
    db::Session s(scratch.engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office, is_active) "
              "VALUES (?, ?, 'HQ', 'Head office', 1, 1)",
              kBranch, kBusiness);
    for (int i = 0; i < kEmployees; ++i) {
      s.execute("INSERT INTO employees (business_id, employee_number, first_name, last_name, hire_date, "
                "employment_type, branch_id, status) VALUES (?, ?, 'Staff', ?, '2025-01-06', 'permanent', ?, "
                "'active')",
                kBusiness, fmt::format("EMP-{:04}", i + 1), fmt::format("Member {}", i), kBranch);
      employees.push_back(s.last_insert_rowid());
      if (i % 2 == 0) present.push_back(employees.back());
    }
    for (const auto& [name, days] : {std::pair{"Annual", 21}, {"Sick", 30}, {"Maternity", 60}, {"Study", 10}}) {
      s.execute("INSERT INTO leave_types (business_id, name, days_per_year) VALUES (?, ?, ?)", kBusiness, name, days);
      leave_types.emplace_back(s.last_insert_rowid(), days);
    }
    s.commit();
  }

  // Removes what an iteration wrote, with the timer stopped.
  void clear(std::string_view script) {
    db::Session s(scratch.engine());
    s.begin(db::TxMode::Write);
    s.execute_script(std::string(script));
    s.commit();
  }

  bench::ScratchDatabase scratch{"leave-bench", kToday};
  std::vector<std::int64_t> employees;
  std::vector<std::int64_t> present;
  std::vector<std::pair<std::int64_t, int>> leave_types;  // id, days per year
};

BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

constexpr std::string_view kClearAttendance = "DELETE FROM attendance;";
const std::string kClearAccrual = fmt::format("DELETE FROM leave_balances; DELETE FROM settings WHERE key = '{}';",
                                              kMarker);

void BM_BulkAttendance(benchmark::State& state) {
  auto& bench = database();
  db::Session s(bench.scratch.engine());
  for (auto _ : state) {
    s.begin(db::TxMode::Write);
    benchmark::DoNotOptimize(hr::bulk_attendance(s, kBranch, kToday, bench.present));
    s.commit();
    state.PauseTiming();
    bench.clear(kClearAttendance);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEmployees);
}

// The same day's rows by one statement prepared once, on a connection of its own.
void BM_RawAttendanceRows(benchmark::State& state) {
  auto& bench = database();
  SQLite::Database connection(bench.scratch.engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement insert(connection,
                           "INSERT INTO attendance (employee_id, date, clock_in, status) VALUES (?, ?, ?, ?)");
  for (auto _ : state) {
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    for (std::size_t i = 0; i < bench.employees.size(); ++i) {
      const bool is_present = i % 2 == 0;
      insert.bind(1, bench.employees[i]);
      insert.bind(2, std::string(kDay));
      if (is_present) {
        insert.bind(3, std::string(kClockIn));
      } else {
        insert.bind(3);
      }
      insert.bind(4, is_present ? "present" : "absent");
      insert.exec();
      insert.reset();
    }
    transaction.commit();
    state.PauseTiming();
    bench.clear(kClearAttendance);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEmployees);
}

void BM_LeaveAccrualPass(benchmark::State& state) {
  auto& bench = database();
  for (auto _ : state) {
    hr::accrue_leave_everywhere(bench.scratch.engine(), {});
    state.PauseTiming();
    bench.clear(kClearAccrual);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEmployees * kLeaveTypes);
}

// The same balance rows and marker by statements prepared once, on a connection of its own.
void BM_RawBalanceRows(benchmark::State& state) {
  auto& bench = database();
  SQLite::Database connection(bench.scratch.engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement balance(connection,
                            "INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance) "
                            "VALUES (?, ?, 2026, ?, 0, ?)");
  SQLite::Statement marker(connection, "INSERT INTO settings (business_id, key, value, value_type, module) "
                                       "VALUES (?, ?, 'done', 'string', 'hr')");
  for (auto _ : state) {
    SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
    for (const auto& [type, days] : bench.leave_types) {
      const double monthly = days / 12.0;
      for (const auto employee : bench.employees) {
        balance.bind(1, employee);
        balance.bind(2, type);
        balance.bind(3, monthly);
        balance.bind(4, monthly);
        balance.exec();
        balance.reset();
      }
    }
    marker.bind(1, kBusiness);
    marker.bind(2, std::string(kMarker));
    marker.exec();
    marker.reset();
    transaction.commit();
    state.PauseTiming();
    bench.clear(kClearAccrual);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEmployees * kLeaveTypes);
}

BENCHMARK(BM_BulkAttendance)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawAttendanceRows)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LeaveAccrualPass)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawBalanceRows)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto marking = reporter.rate(kMarkingName);
    const auto raw_marking = reporter.rate(kRawMarkingName);
    const auto accrual = reporter.rate(kAccrualName);
    const auto raw_accrual = reporter.rate(kRawAccrualName);
    if (marking && raw_marking) {
      std::cout << fmt::format("\nmarking rows/s {:.0f}   raw rows/s {:.0f}   ratio marking/raw {:.2f}\n", *marking,
                               *raw_marking, *marking / *raw_marking);
    }
    if (accrual && raw_accrual) {
      std::cout << fmt::format("accrual rows/s {:.0f}   raw rows/s {:.0f}   ratio accrual/raw {:.2f}\n", *accrual,
                               *raw_accrual, *accrual / *raw_accrual);
    }
  });
}

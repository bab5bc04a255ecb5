// The employee list of a business with 20,000 employees: "/hr/employees" as it opens (the active employees) and
// searched for a family name one in ten of them has, each answered by the whole application (session, guards,
// the first 500 by name with their department, position and branch, template) for a signed-in owner, against the
// raw SELECT of the same 500 rows ordered by last name, then first name, by a statement prepared once, in the same
// run. The ratios page/raw are the figures to watch.
//
//   employee_list_bench [--benchmark_min_time=2]

#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "bench/bench_application.hpp"
#include "bench/rate_reporter.hpp"

namespace {

using namespace tavrio;

constexpr std::int64_t kBusiness = 1;
constexpr int kEmployees = 20'000;
// About one employee in ten is an Okello.
constexpr std::string_view kSearched = "kell";
constexpr std::string_view kPageName = "BM_EmployeeListPage";
constexpr std::string_view kSearchedPageName = "BM_EmployeeListPageSearched";
constexpr std::string_view kRawName = "BM_RawEmployeesByName";
constexpr std::string_view kRawSearchedName = "BM_RawEmployeesByNameSearched";

constexpr std::string_view kRawByName =
    "SELECT id, employee_number, first_name, last_name, phone, hire_date, status, department_id, position_id, "
    "branch_id FROM employees WHERE business_id = ?1 AND status = 'active' AND (?2 = '' OR employee_number LIKE ?2 "
    "OR first_name LIKE ?2 OR last_name LIKE ?2 OR phone LIKE ?2 OR national_id LIKE ?2) "
    "ORDER BY last_name, first_name LIMIT 500";

// The shop with the hr module on, two branches, four departments and positions, and 20,000 employees with names
// from a few given and family names, every one with a number, a phone and a national id; one in twenty has left.
void seed_people(db::Engine& engine) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  s.execute_script("INSERT INTO businesses (id, business_name, country) VALUES (1, 'Benchmark Hardware', 'Uganda');"
                   "INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) "
                   "VALUES (1, 1, 'HQ', 'Head Office', 1), (2, 1, 'WDG', 'Wandegeya', 0);"
                   "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'hr');"
                   "INSERT INTO roles (id, business_id, role_name, is_system_role) VALUES (1, 1, 'Owner', 1);"
                   "INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id) "
                   "VALUES (1, 1, 'Bench', 'Owner', 'owner', 'not a hash', 1);"
                   "INSERT INTO departments (id, business_id, name) VALUES (1, 1, 'Shop floor'), (2, 1, 'Stores'), "
                   "(3, 1, 'Office'), (4, 1, 'Deliveries');"
                   "INSERT INTO positions (id, business_id, title, department_id) VALUES (1, 1, 'Cashier', 1), "
                   "(2, 1, 'Storekeeper', 2), (3, 1, 'Accountant', 3), (4, 1, 'Driver', 4);");
  s.execute(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2),
    family(k, name) AS (VALUES (0, 'Acan'), (1, 'Okello'), (2, 'Namuli'), (3, 'Ssali'), (4, 'Auma'),
                               (5, 'Mugisha'), (6, 'Nakato'), (7, 'Wasswa'), (8, 'Kato'), (9, 'Opio')),
    given(k, name) AS (VALUES (0, 'Grace'), (1, 'Peter'), (2, 'Sarah'), (3, 'Joseph'), (4, 'Joan'),
                              (5, 'Brian'), (6, 'Esther'))
    INSERT INTO employees (business_id, branch_id, employee_number, first_name, last_name, national_id, phone,
                           department_id, position_id, employment_type, hire_date, status)
    SELECT ?1, 1 + i % 2, printf('EMP-2026-%04d', i), (SELECT name FROM given WHERE k = i % 7),
           (SELECT name FROM family WHERE k = (i * 7) % 10), printf('CM%012d', i * 7919),
           printf('+2567%d%07d', i % 10, (i * 104729) % 10000000), 1 + i % 4, 1 + i % 4, 'permanent',
           date('2020-01-01', '+' || (i % 2000) || ' days'), CASE WHEN i % 20 = 0 THEN 'terminated' ELSE 'active' END
    FROM n
  )sql",
            kBusiness, kEmployees);
  s.commit();
}

bench::BenchApplication& people() {
  static bench::BenchApplication instance("employee-list-bench", seed_people);
  return instance;
}

void measure_page(benchmark::State& state, const std::string& query) {
  if (const auto status = people().request("GET", "/hr/employees", query).status; status != 200) {
    state.SkipWithError(fmt::format("the employee list answered {}", status).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(people().request("GET", "/hr/employees", query));
  state.SetItemsProcessed(state.iterations());
}

void measure_raw(benchmark::State& state, std::string_view searched) {
  SQLite::Database connection(people().engine().file().string(), SQLite::OPEN_READONLY);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement by_name(connection, std::string(kRawByName));
  const auto pattern = searched.empty() ? std::string() : fmt::format("%{}%", searched);
  for (auto _ : state) {
    std::size_t read = 0;
    by_name.bind(1, kBusiness);
    by_name.bind(2, pattern);
    while (by_name.executeStep()) {
      for (int column = 0; column < by_name.getColumnCount(); ++column) {
        read += by_name.getColumn(column).getString().size();
      }
    }
    by_name.reset();
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EmployeeListPage(benchmark::State& state) { measure_page(state, ""); }
void BM_EmployeeListPageSearched(benchmark::State& state) { measure_page(state, fmt::format("q={}", kSearched)); }
void BM_RawEmployeesByName(benchmark::State& state) { measure_raw(state, ""); }
void BM_RawEmployeesByNameSearched(benchmark::State& state) { measure_raw(state, kSearched); }

BENCHMARK(BM_EmployeeListPage)->UseRealTime();
BENCHMARK(BM_EmployeeListPageSearched)->UseRealTime();
BENCHMARK(BM_RawEmployeesByName)->UseRealTime();
BENCHMARK(BM_RawEmployeesByNameSearched)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    const auto page = reporter.rate(kPageName);
    const auto searched = reporter.rate(kSearchedPageName);
    const auto raw = reporter.rate(kRawName);
    const auto raw_searched = reporter.rate(kRawSearchedName);
    if (page && searched && raw && raw_searched) {
      std::cout << fmt::format("\npages/s {:.1f}   raw selects/s {:.1f}   searched pages/s {:.1f}   raw searched "
                               "selects/s {:.1f}\n",
                               *page, *raw, *searched, *raw_searched);
      std::cout << fmt::format("ratio page/raw {:.3f}   ratio searched page/raw {:.3f}\n", *page / *raw,
                               *searched / *raw_searched);
    }
  });
}

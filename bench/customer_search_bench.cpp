// The till's customer type-ahead over a large register: search_customers for a typed phone start ("0772") and a
// typed name start ("Aca") over 50,000 customers of one business, against one plain LIKE query over the same rows
// with the same cap (the most the search gives, three times its limit) on a connection of its own. The plain
// query looks for the phone's digits as they are stored ("772": the number without its leading 0), so that both
// find customers rather than the plain one reading the whole table for nothing. Both run on one
// database file in the same run; the ratio search/raw for each text is the figure to watch, since it holds up
// across machines better than either rate.
//
//   customer_search_bench [--benchmark_min_time=2]

#include <chrono>
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/customers.hpp"
#include "app/modules/crm/tables.hpp"
#include "bench/rate_reporter.hpp"
#include "bench/scratch_database.hpp"

namespace {

using namespace tavrio;
using bench::kBusiness;

constexpr int kCustomers = 50'000;
constexpr std::int64_t kRawCap = 3 * static_cast<std::int64_t>(crm::CUSTOMER_SEARCH_LIMIT);

// The texts typed, each measured both ways under the name given; the plain query's text is the stored form.
struct Typed {
  std::string_view label;
  std::string_view text;
  std::string_view raw_text;
};
constexpr Typed kPhoneStart{"phone", "0772", "772"};
constexpr Typed kNameStart{"name", "Aca", "Aca"};

std::string search_name(const Typed& typed) { return fmt::format("BM_SearchCustomers/{}", typed.label); }
std::string raw_name(const Typed& typed) { return fmt::format("BM_RawLike/{}", typed.label); }

// 50,000 customers of one business: names from a few first and family names (about one in ten starts "Aca"),
// phones spread over the networks' prefixes (about one in eight on 772), one in four with a second phone and
// every one with a code. Written in one transaction by one statement, so the seeding stays short.
class CustomerRegister {
 public:
  CustomerRegister() {
    db::Session s(scratch_.engine());
    s.begin(db::TxMode::Write);
    s.execute(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2),
      family(k, name) AS (VALUES (0, 'Acan'), (1, 'Okello'), (2, 'Namuli'), (3, 'Ssali'), (4, 'Auma'),
                                 (5, 'Mugisha'), (6, 'Nakato'), (7, 'Wasswa'), (8, 'Kato'), (9, 'Opio')),
      given(k, name) AS (VALUES (0, 'Grace'), (1, 'Peter'), (2, 'Sarah'), (3, 'Joseph'), (4, 'Joan'),
                                (5, 'Brian'), (6, 'Esther'))
      INSERT INTO customers (business_id, customer_code, customer_type, business_name, phone, alt_phone)
      SELECT ?1, printf('C%06d', i), 'individual',
             (SELECT name FROM family WHERE k = i % 10) || ' ' || (SELECT name FROM given WHERE k = i % 7),
             printf('+2567%d%d%06d', (i / 3) % 8, (i * 7) % 10, (i * 7919) % 1000000),
             CASE WHEN i % 4 = 0 THEN printf('070%07d', (i * 104729) % 10000000) END
      FROM n
    )sql",
              kBusiness, kCustomers);
    s.commit();
  }

  [[nodiscard]] db::Engine& engine() { return scratch_.engine(); }

 private:
  bench::ScratchDatabase scratch_{"customer-search", std::chrono::year(2026) / std::chrono::January / 15};
};

CustomerRegister& customer_register() {
  static CustomerRegister instance;
  return instance;
}

void BM_SearchCustomers(benchmark::State& state, Typed typed) {
  db::Session s(customer_register().engine());
  s.begin(db::TxMode::Read);
  for (auto _ : state) benchmark::DoNotOptimize(crm::search_customers(s, typed.text, kBusiness));
  state.SetItemsProcessed(state.iterations());
}

// One LIKE over the name and the phone, capped like the whole search, read column by column into text.
void BM_RawLike(benchmark::State& state, Typed typed) {
  SQLite::Database connection(customer_register().engine().file().string(), SQLite::OPEN_READWRITE);
  db::apply_sqlite_pragmas(connection);
  SQLite::Statement query(connection,
                          fmt::format("SELECT {} FROM customers WHERE business_id = ?1 AND (business_name LIKE ?2 "
                                      "OR phone LIKE ?2) LIMIT ?3",
                                      crm::CUSTOMER_COLUMNS));
  const auto pattern = crm::contains_pattern(typed.raw_text);
  for (auto _ : state) {
    query.bind(1, kBusiness);
    query.bind(2, pattern);
    query.bind(3, kRawCap);
    std::size_t read = 0;
    while (query.executeStep()) {
      for (int column = 0; column < query.getColumnCount(); ++column) read += query.getColumn(column).getString().size();
    }
    query.reset();
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_SearchCustomers, phone, kPhoneStart)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawLike, phone, kPhoneStart)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchCustomers, name, kNameStart)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawLike, name, kNameStart)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::run_and_report(argc, argv, [](const bench::RateReporter& reporter) {
    for (const auto& typed : {kPhoneStart, kNameStart}) {
      const auto searched = reporter.rate(search_name(typed));
      const auto raw = reporter.rate(raw_name(typed));
      if (!searched || !raw) continue;
      std::cout << fmt::format("\"{}\": searches/s {:.0f}   raw queries/s {:.0f}   ratio search/raw {:.2f}\n",
                               typed.text, *searched, *raw, *searched / *raw);
    }
  });
}

// A throw-away database for a benchmark: a fresh folder in the temp folder holding a migrated database with one
// business whose books are seeded; the folder is removed when the database goes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::bench {

inline constexpr std::int64_t kBusiness = 1;

class ScratchDatabase {
 public:
  // `name` tells apart the folders of the benchmark programs; `today` places the seeded fiscal year.
  ScratchDatabase(std::string_view name, accounting::Date today)
      : folder_(fresh_folder(name)), engine_("sqlite:///" + (folder_ / "bench.db").generic_string()) {
    db::run_migrations(engine_, db::migrations_folder());
    db::Session s(engine_);
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (id, business_name) VALUES (?, ?)", kBusiness, "Bench shop");
    accounting::seed_accounting(s, kBusiness, today);
    s.commit();
  }
  ~ScratchDatabase() {
    engine_.close_all();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  [[nodiscard]] db::Engine& engine() { return engine_; }

 private:
  static std::filesystem::path fresh_folder(std::string_view name) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("tavrio-{}-{}", name, ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::filesystem::path folder_;
  db::Engine engine_;
};

// The lines of a sale of 118,000 with VAT, paid partly in cash and partly by mobile money.
inline std::vector<accounting::JournalLineEntry> four_line_sale(db::Engine& engine) {
  using accounting::SystemAccount;
  db::Session s(engine);
  s.begin(db::TxMode::Read);
  const auto account = [&s](SystemAccount role) { return accounting::resolve_system_account(s, kBusiness, role); };
  return {{.account_id = account(SystemAccount::CASH), .debit = 100'000},
          {.account_id = account(SystemAccount::MOBILE_MONEY), .debit = 18'000},
          {.account_id = account(SystemAccount::SALES_REVENUE), .credit = 100'000},
          {.account_id = account(SystemAccount::VAT_PAYABLE), .credit = 18'000}};
}

// Posts `entries` of those sales spread over `days` days from `first_day`, one a day in turn, in one transaction.
inline void post_daily_sales(db::Engine& engine, accounting::Date first_day, int entries, int days) {
  const auto lines = four_line_sale(engine);
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  for (int i = 0; i < entries; ++i) {
    const accounting::Date day{std::chrono::sys_days{first_day} + std::chrono::days{i % days}};
    (void)accounting::post(s, lines, {.source_module = "sales", .source_id = i + 1, .date = day, .description = "Sale"});
  }
  s.commit();
}

}  // namespace tavrio::bench

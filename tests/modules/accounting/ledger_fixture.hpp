#pragma once
// A real database file in a temporary data folder with the project's migrations applied, a write transaction
// open on it for the whole test, and a stopped clock. Business 1 ("Kato Hardware", financial year from July,
// one branch and one user) is seeded on 15 June 2026, so its periods run from 2025-07 to 2026-06; business 2
// has the default accounts and nothing else.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "tests/support/refusal.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::accounting {

using namespace std::chrono_literals;

inline constexpr std::int64_t kShop = 1;
inline constexpr std::int64_t kOtherShop = 2;
inline constexpr std::int64_t kBranch = 1;
inline constexpr std::int64_t kUser = 1;

// Noon UTC: the same calendar day in every zone the computer might be set to.
inline UtcTime noon_utc(Date day) { return std::chrono::sys_days{day} + 12h; }

using ::tavrio::testing::refusal_sentence;

class LedgerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock(clock_);
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
    db_ = std::make_unique<db::Session>(*engine_);
    db_->begin(db::TxMode::Write);
    db_->execute_script(R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Nakato Salon');
      INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office)
        VALUES (1, 1, 'HQ', 'Head office', 1);
      INSERT INTO users (id, business_id, first_name, last_name, username, password_hash)
        VALUES (1, 1, 'Grace', 'Kato', 'grace', 'x');
    )sql");
    seed_accounting(db(), kShop, 2026y / std::chrono::June / 15);
    ensure_system_accounts(db(), kOtherShop);
  }
  void TearDown() override { set_clock(nullptr); }

  [[nodiscard]] db::Session& db() { return *db_; }

  // The acting user: Grace Kato of business 1.
  [[nodiscard]] User grace() { return load_user(db(), kUser).value(); }

  [[nodiscard]] std::int64_t account(SystemAccount role, std::int64_t business_id = kShop) {
    return resolve_system_account(db(), business_id, role);
  }

  // The number of rows of a FROM clause: a table, maybe with a WHERE, or a sub-query.
  [[nodiscard]] std::int64_t count(const std::string& from) {
    return db().scalar_int64("SELECT count(*) FROM " + from).value_or(-1);
  }

  // The same origin for every entry that does not care about its own.
  static EntryDetails sale(Date date, std::int64_t source_id = 7) {
    return {.source_module = "sales", .source_id = source_id, .date = date, .description = "Sale"};
  }

  testing::TempHome home_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(noon_utc(2026y / std::chrono::June / 15));
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> db_;
};

}  // namespace tavrio::accounting

#pragma once
// A real database file in a temporary data folder with the project's migrations applied, with the clock standing at
// 09:00 UTC on 21 September 2026 (noon in Kampala). Business 1 ("Kato Hardware", district Kampala) has its head
// office in Kampala, a second branch in Wakiso and the payroll officer Grace Kato, who holds "payroll.manage_rates"
// and "payroll.approve"; business 2 ("Mbale Stores", no district) has its head office, with no district either, and
// Musa Wasswa. These records are committed; each test then works in a write transaction left open, as a request's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/payroll/statutory.hpp"
#include "main/catalogues.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/test_records.hpp"

namespace tavrio::payroll {

inline constexpr std::int64_t kShop = 1;
inline constexpr std::int64_t kOtherShop = 2;
inline constexpr std::int64_t kHeadOffice = 1;       // Kampala
inline constexpr std::int64_t kSecondBranch = 2;     // Wakiso
inline constexpr std::int64_t kOtherHeadOffice = 3;  // no district
inline constexpr std::int64_t kOfficerId = 1;
inline constexpr std::int64_t kOtherOfficerId = 2;

// The rate sets a payroll run references; none for a table the run does not name.
struct RunSets {
  std::optional<std::int64_t> paye{};
  std::optional<std::int64_t> nssf{};
  std::optional<std::int64_t> lst{};
};

class PayrollFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock(clock_);
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
    add_shops();
    install_permission_registry(build_permission_registry());
    add_users(testing::insert_role(*engine_, kShop, "Payroll officer", {"payroll.manage_rates", "payroll.approve"}));
    db_ = std::make_unique<db::Session>(*engine_);
    db_->begin(db::TxMode::Write);
    officer_ = load_user(db(), kOfficerId).value();
    other_officer_ = load_user(db(), kOtherOfficerId).value();
  }
  void TearDown() override { set_clock(nullptr); }

  [[nodiscard]] db::Session& db() { return *db_; }

  [[nodiscard]] std::int64_t count(const std::string& from) {
    return db().scalar_int64("SELECT count(*) FROM " + from).value_or(-1);
  }

  // A payroll run of the branch's business for the month, numbered "PR-0001", "PR-0002", … in the order added.
  std::int64_t posted_run(const RunSets& sets, int year, unsigned month, std::string_view status = "paid",
                          std::int64_t branch_id = kHeadOffice) {
    db().execute("INSERT INTO payroll_runs (business_id, branch_id, run_number, period_year, period_month, status, "
                 "paye_rate_set_id, nssf_rate_set_id, lst_rate_set_id) "
                 "SELECT business_id, id, printf('PR-%04d', (SELECT count(*) + 1 FROM payroll_runs)), ?, ?, ?, ?, ?, ? "
                 "FROM branches WHERE id = ?",
                 year, month, status, sets.paye, sets.nssf, sets.lst, branch_id);
    return db().last_insert_rowid();
  }

  static Date day(std::string_view text) { return parse_date(text).value(); }

  testing::TempHome home_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(parse_utc("2026-09-21 09:00:00").value());
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> db_;
  User officer_;
  User other_officer_;

 private:
  void add_shops() {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    s.execute_script(R"sql(
      INSERT INTO businesses (id, business_name, district) VALUES (1, 'Kato Hardware', 'Kampala'),
                                                                  (2, 'Mbale Stores', NULL);
      INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office, is_active, district)
        VALUES (1, 1, 'HQ', 'Kampala Road', 1, 1, 'Kampala'), (2, 1, 'WKS', 'Wakiso', 0, 1, 'Wakiso'),
               (3, 2, 'HQ', 'Mbale', 1, 1, NULL);
    )sql");
    s.commit();
  }

  void add_users(std::int64_t officer_role) {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO users (id, business_id, role_id, first_name, last_name, username, password_hash) "
              "VALUES (?, 1, ?, 'Grace', 'Kato', 'grace', 'x'), (?, 2, NULL, 'Musa', 'Wasswa', 'musa', 'x')",
              kOfficerId, officer_role, kOtherOfficerId);
    s.commit();
  }
};

}  // namespace tavrio::payroll

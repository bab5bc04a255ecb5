#pragma once
// A real database file in a temporary data folder with the project's migrations applied and a write transaction
// open on it for the whole test, as a request's, with the clock standing at 09:00 UTC on 15 June 2026 (noon in
// Kampala). Business 1 ("Kato Hardware") has its head office, a closed branch and the HR officer Grace Kato;
// business 2 ("Mbale Stores") has its head office and Musa Wasswa.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/employees.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::hr {

inline constexpr std::int64_t kShop = 1;
inline constexpr std::int64_t kOtherShop = 2;
inline constexpr std::int64_t kHeadOffice = 1;
inline constexpr std::int64_t kClosedBranch = 2;
inline constexpr std::int64_t kOtherHeadOffice = 3;

class HrFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock(clock_);
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
    db_ = std::make_unique<db::Session>(*engine_);
    db_->begin(db::TxMode::Write);
    db_->execute_script(R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Mbale Stores');
      INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office, is_active)
        VALUES (1, 1, 'HQ', 'Kampala Road', 1, 1), (2, 1, 'JNJ', 'Jinja (closed)', 0, 0),
               (3, 2, 'HQ', 'Mbale', 1, 1);
      INSERT INTO users (id, business_id, first_name, last_name, username, password_hash)
        VALUES (1, 1, 'Grace', 'Kato', 'grace', 'x'), (2, 2, 'Musa', 'Wasswa', 'musa', 'x');
    )sql");
    officer_ = load_user(db(), 1).value();
    other_officer_ = load_user(db(), 2).value();
  }
  void TearDown() override { set_clock(nullptr); }

  [[nodiscard]] db::Session& db() { return *db_; }

  [[nodiscard]] std::int64_t count(const std::string& from) {
    return db().scalar_int64("SELECT count(*) FROM " + from).value_or(-1);
  }

  // Only what a casual worker needs: names, a hire date, the type and the branch.
  static EmployeeCreate minimal(const std::string& first_name = "Peter", const std::string& last_name = "Okello") {
    EmployeeCreate input;
    input.first_name = first_name;
    input.last_name = last_name;
    input.hire_date = today();
    input.branch_id = kHeadOffice;
    return input;
  }

  Employee hire(const std::string& first_name = "Peter", const std::string& last_name = "Okello") {
    return create_employee(db(), minimal(first_name, last_name), officer_);
  }

  // The fields an edit sends when it changes nothing.
  static EmployeeUpdate unchanged(const Employee& employee) {
    EmployeeUpdate input;
    static_cast<EmployeeFields&>(input) = employee.fields;
    return input;
  }

  // A user of the business, active unless told otherwise.
  std::int64_t add_user(const std::string& username, std::int64_t business_id = kShop, bool active = true) {
    db().execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, is_active) "
                 "VALUES (?, 'Staff', 'Member', ?, 'x', ?)",
                 business_id, username, active);
    return db().last_insert_rowid();
  }

  // The audit rows about employees as action, record id and changes, oldest first.
  struct Audit {
    std::string action;
    std::int64_t record_id = 0;
    nlohmann::json changes;
  };
  std::vector<Audit> employee_audits() {
    std::vector<Audit> rows;
    auto query = db().query(
        "SELECT action, record_id, changes, branch_id FROM audit_log WHERE table_name = 'employees' ORDER BY id");
    while (query.next()) {
      EXPECT_TRUE(query.is_null(3)) << "an employee's audit row names no branch";
      rows.push_back({.action = query.text(0),
                      .record_id = query.int64(1),
                      .changes = query.is_null(2) ? nlohmann::json(nullptr) : nlohmann::json::parse(query.text(2))});
    }
    return rows;
  }

  static Date today() { return std::chrono::year_month_day{std::chrono::June / 15 / 2026}; }
  static Date days_after_today(int days) { return Date{std::chrono::sys_days{today()} + std::chrono::days{days}}; }

  testing::TempHome home_;
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(parse_utc("2026-06-15 09:00:00").value());
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> db_;
  User officer_;
  User other_officer_;
};

}  // namespace tavrio::hr

#pragma once
// A real database file in a temporary data folder with the project's migrations applied and a write transaction
// open on it for the whole test, as a request's. Business 1 ("Kato Hardware") has the user Grace Kato; business 2
// ("Mbale Stores") has Musa Wasswa.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/tables.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::crm {

inline constexpr std::int64_t kShop = 1;
inline constexpr std::int64_t kOtherShop = 2;

class CrmFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
    db_ = std::make_unique<db::Session>(*engine_);
    db_->begin(db::TxMode::Write);
    db_->execute_script(R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Mbale Stores');
      INSERT INTO users (id, business_id, first_name, last_name, username, password_hash)
        VALUES (1, 1, 'Grace', 'Kato', 'grace', 'x'), (2, 2, 'Musa', 'Wasswa', 'musa', 'x');
    )sql");
    clerk_ = load_user(db(), 1).value();
    other_clerk_ = load_user(db(), 2).value();
  }

  [[nodiscard]] db::Session& db() { return *db_; }

  // The number of rows of a table.
  [[nodiscard]] std::int64_t count(const std::string& table) {
    return db().scalar_int64("SELECT count(*) FROM " + table).value_or(-1);
  }

  // A customer written straight into the table; the phone as given.
  std::int64_t add_customer(const std::string& name, std::optional<std::string> phone, bool active = true,
                            std::int64_t business_id = kShop) {
    db().execute("INSERT INTO customers (business_id, business_name, phone, is_active) VALUES (?, ?, ?, ?)",
                 business_id, name, phone, active);
    return db().last_insert_rowid();
  }

  static std::vector<std::string> names(const std::vector<Customer>& customers) {
    std::vector<std::string> found;
    for (const auto& customer : customers) found.push_back(customer.business_name.value_or("(none)"));
    return found;
  }

  testing::TempHome home_;
  std::unique_ptr<db::Engine> engine_;
  std::unique_ptr<db::Session> db_;
  User clerk_;
  User other_clerk_;
};

}  // namespace tavrio::crm

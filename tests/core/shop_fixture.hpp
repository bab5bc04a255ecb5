/*
 * Starts a server beside a temporary home for each test and writes test data straight into the
 * server's own database. SetUp inserts in order of dependency: the business first, then the
 * branches, role and user that refer to ids already stored. The add_ helpers return the new row's
 * id and fall back to that first business, so they need SetUp to have stored it. signed_in turns a
 * user id into a client that already carries a session cookie.
 */
#pragma once
// A running application holding one shop: the business "Kato Hardware" with its head office and a second
// branch, the Owner role and its owner Amina Nakato, plus helpers for roles, users, modules and sign-in.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/core/base/log.hpp"
#include "app/core/permissions.hpp"
#include "app/core/security.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::testing {

class ShopFixture : public ::testing::Test {
 protected:
  explicit ShopFixture(std::size_t worker_threads = 8) : worker_threads_(worker_threads) {}

  void SetUp() override {
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    server_ = std::make_unique<TestServer>(ApplicationOptions{}, web::ServerOptions{.worker_threads = worker_threads_});
    // A failed ASSERT returns from SetUp and gtest then skips the test body, so nothing runs
    // against a server that did not start.
    ASSERT_TRUE(server_->started()) << server_->startup_error().value_or("did not start");
    business_id_ = insert("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    head_office_id_ = add_branch("HQ", "Head Office", true);
    second_branch_id_ = add_branch("WDG", "Wandegeya", false);
    owner_role_id_ = add_role("Owner", {}, /*system=*/true);
    owner_id_ = add_user("amina", "Amina", "Nakato", owner_role_id_);
  }

  db::Engine& engine() { return server_->app().engine(); }

  template <class... Args>
  std::int64_t insert(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute(sql, args...);
    // Read before the commit: the write runs on the engine's writer connection, and afterwards the
    // session is back on its own pooled one, which has a different last rowid.
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }

  std::int64_t add_branch(const std::string& code, const std::string& name, bool head_office,
                          std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (?, ?, ?, ?)",
                  business.value_or(business_id_), code, name, head_office);
  }

  std::int64_t add_role(const std::string& name, const std::vector<std::string>& codes, bool system = false,
                        std::optional<std::int64_t> business = std::nullopt) {
    db::Session s(engine());
    seed_permissions(s);
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO roles (business_id, role_name, is_system_role) VALUES (?, ?, ?)",
              business.value_or(business_id_), name, system);
    const auto role = s.last_insert_rowid();
    // Each code is split at its first dot: in sales.create the dot is at 5, giving module sales
    // and action create. The SELECT supplies the permission id, so a code with no matching row
    // grants nothing and raises no error.
    for (const auto& code : codes) {
      const auto dot = code.find('.');
      s.execute("INSERT INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions "
                "WHERE module = ? AND action = ?",
                role, code.substr(0, dot), code.substr(dot + 1));
    }
    s.commit();
    return role;
  }

  // The stored password_hash is a fixed text rather than the hash of a password; signed_in gives
  // such a user a session without one.
  std::int64_t add_user(const std::string& username, const std::string& first_name, const std::string& last_name,
                        std::optional<std::int64_t> role, std::optional<std::int64_t> branch = std::nullopt,
                        std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO users (business_id, branch_id, first_name, last_name, username, password_hash, role_id) "
                  "VALUES (?, ?, ?, ?, ?, 'not a hash', ?)",
                  business.value_or(business_id_), branch, first_name, last_name, username, role);
  }

  void enable_modules(const std::vector<std::string>& keys) {
    // OR IGNORE lets a key be enabled twice. The returned id is dropped because an ignored insert
    // leaves an earlier rowid in place.
    for (const auto& key : keys) {
      (void)insert("INSERT OR IGNORE INTO enabled_modules (business_id, key) VALUES (?, ?)", business_id_, key);
    }
  }

  [[nodiscard]] User user(std::int64_t id) {
    db::Session s(engine());
    return load_user(s, id).value();
  }

  // A browser signed in as the user (its session row made directly).
  std::unique_ptr<TestClient> signed_in(std::int64_t user_id) {
    db::Session s(engine());
    const auto token = create_session(s, *load_user(s, user_id), "127.0.0.1", "tests");
    auto client = std::make_unique<TestClient>(server_->port());
    client->set_cookie(SESSION_COOKIE_NAME, token);
    return client;
  }

  [[nodiscard]] std::string log_text() const { return read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  std::size_t worker_threads_;
  // Declared before server_ and so destroyed after it: the server goes first, then its folder.
  TempHome home_;
  std::unique_ptr<TestServer> server_;
  std::int64_t business_id_ = 0;
  std::int64_t head_office_id_ = 0;
  std::int64_t second_branch_id_ = 0;
  std::int64_t owner_role_id_ = 0;
  std::int64_t owner_id_ = 0;
};

}  // namespace tavrio::testing

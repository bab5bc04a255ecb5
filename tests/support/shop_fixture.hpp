#pragma once
// A running application holding two separate shops. The first, "Kato Hardware", has its head office and a second
// branch, the Owner role and its owner Amina Nakato; the second, "Mbale Stores", has its own head office, Owner role
// and owner Musa Wasswa, so that a test can check that one business never reaches another's records. Helpers for
// roles, users, modules, sign-in and the walks of a module's routes (tests/support/route_walk.hpp).
//
// Users are written straight into the table and signed in through a session row made directly: no password is
// hashed, which would be slow under the sanitizers.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/db/session.hpp"
#include "app/web/router.hpp"
#include "tests/support/route_walk.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::testing {

class ShopFixture : public ::testing::Test {
 protected:
  explicit ShopFixture(std::size_t worker_threads = 8) : worker_threads_(worker_threads) {}

  void SetUp() override;
  // Routers the server serves after the application's own (a test's probe routes).
  [[nodiscard]] virtual std::vector<web::Router> extra_routers() const { return {}; }
  // This machine's addresses on the shop network as the server finds them (a test gives its own).
  [[nodiscard]] virtual sharing::AddressSource lan_addresses() const { return sharing::lan_addresses; }

  db::Engine& engine() { return server_->app().engine(); }

  template <class... Args>
  std::int64_t insert(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute(sql, args...);
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }

  // One value read in a session of its own: nothing for no row or a null.
  template <class... Args>
  std::optional<std::int64_t> number(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    return s.scalar_int64(sql, args...);
  }
  template <class... Args>
  std::optional<std::string> text(const std::string& sql, const Args&... args) {
    db::Session s(engine());
    return s.scalar_text(sql, args...);
  }
  // The number of rows of a table, or of "table WHERE condition".
  std::int64_t count(const std::string& from) { return number("SELECT COUNT(*) FROM " + from).value(); }

  std::int64_t add_business(const std::string& name);
  // Of the first business unless another is named.
  std::int64_t add_branch(const std::string& code, const std::string& name, bool head_office,
                          std::optional<std::int64_t> business = std::nullopt);
  std::int64_t add_role(const std::string& name, const std::vector<std::string>& codes, bool system = false,
                        std::optional<std::int64_t> business = std::nullopt);
  std::int64_t add_user(const std::string& username, const std::string& first_name, const std::string& last_name,
                        std::optional<std::int64_t> role, std::optional<std::int64_t> branch = std::nullopt,
                        std::optional<std::int64_t> business = std::nullopt);

  // Switch the first business's modules on and off, one row each.
  void enable_modules(const std::vector<std::string>& keys);
  void disable_module(const std::string& key);
  // The first business's till: customers, stock, the ledger with its seeded chart, and sales.
  void enable_selling();

  [[nodiscard]] User user(std::int64_t id);

  // A new browser signed in as the user (its session row made directly), holding a CSRF cookie.
  std::unique_ptr<TestClient> signed_in(std::int64_t user_id);
  // One browser for each owner, signed in on first use.
  TestClient& owner_client();
  TestClient& other_owner_client();

  // The walks of a module's routes as the first business's owner; each answers the routes that did not answer 404
  // (see routes_not_answering_404), so that a module test reads
  //   EXPECT_THAT(routes_reaching_other_business("assets", routes, {.id = other_asset}), ::testing::IsEmpty());
  // With the module on: every route with a path parameter, given ids of the second business's records.
  [[nodiscard]] std::vector<std::string> routes_reaching_other_business(const std::string& module_key,
                                                                        const std::vector<web::Route>& routes,
                                                                        const RouteIds& other_business_ids);
  // With the module switched off: every route, given ids of the first business's own records.
  [[nodiscard]] std::vector<std::string> routes_open_while_switched_off(const std::string& module_key,
                                                                        const std::vector<web::Route>& routes,
                                                                        const RouteIds& own_ids);

  [[nodiscard]] std::string log_text() const { return read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  std::size_t worker_threads_;
  TempHome home_;
  std::unique_ptr<TestServer> server_;
  std::int64_t business_id_ = 0;
  std::int64_t head_office_id_ = 0;
  std::int64_t second_branch_id_ = 0;
  std::int64_t owner_role_id_ = 0;
  std::int64_t owner_id_ = 0;
  // The second business.
  std::int64_t other_business_id_ = 0;
  std::int64_t other_head_office_id_ = 0;
  std::int64_t other_owner_role_id_ = 0;
  std::int64_t other_owner_id_ = 0;

 private:
  std::unique_ptr<TestClient> owner_client_;
  std::unique_ptr<TestClient> other_owner_client_;
};

}  // namespace tavrio::testing

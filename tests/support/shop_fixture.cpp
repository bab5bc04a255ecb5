/*
 * Starts a real application server before each test and fills its database with two businesses,
 * writing rows through short committed sessions of its own. The first business's id is the default
 * for the helpers below, so SetUp has to store it before adding that business's branches, role or
 * user. Clients from signed_in talk to the server over HTTP, while the rows behind them are made
 * directly in the engine that the server uses. The two route walks join these parts: they set a
 * module's state, then send requests as the first owner.
 */
#include "tests/support/shop_fixture.hpp"

#include "tests/support/test_records.hpp"

#include <utility>

#include "app/modules/accounting/chart.hpp"

namespace tavrio::testing {

void ShopFixture::SetUp() {
  // home_ has already been built as a member and has installed settings for this test's own
  // folder, so the log goes where log_text reads it.
  log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
  ApplicationOptions options;
  options.extra_routers = extra_routers();
  options.lan_addresses = lan_addresses();
  server_ = std::make_unique<TestServer>(std::move(options), web::ServerOptions{.worker_threads = worker_threads_});
  // A failed assertion returns from SetUp at once, since every insert below needs the running
  // application's engine.
  ASSERT_TRUE(server_->started()) << server_->startup_error().value_or("did not start");
  business_id_ = add_business("Kato Hardware");
  head_office_id_ = add_branch("HQ", "Head Office", true);
  second_branch_id_ = add_branch("WDG", "Wandegeya", false);
  owner_role_id_ = add_role("Owner", {}, /*system=*/true);
  owner_id_ = add_user("amina", "Amina", "Nakato", owner_role_id_);

  // From here each call passes other_business_id_ explicitly; a call without it would put the row
  // in the first business.
  other_business_id_ = add_business("Mbale Stores");
  other_head_office_id_ = add_branch("HQ", "Mbale Head Office", true, other_business_id_);
  other_owner_role_id_ = add_role("Owner", {}, /*system=*/true, other_business_id_);
  other_owner_id_ = add_user("musa", "Musa", "Wasswa", other_owner_role_id_, std::nullopt, other_business_id_);
}

std::int64_t ShopFixture::add_business(const std::string& name) {
  return insert("INSERT INTO businesses (business_name, country) VALUES (?, 'Uganda')", name);
}

std::int64_t ShopFixture::add_branch(const std::string& code, const std::string& name, bool head_office,
                                     std::optional<std::int64_t> business) {
  return insert("INSERT INTO branches (business_id, branch_code, branch_name, is_head_office) VALUES (?, ?, ?, ?)",
                business.value_or(business_id_), code, name, head_office);
}

std::int64_t ShopFixture::add_role(const std::string& name, const std::vector<std::string>& codes, bool system,
                                   std::optional<std::int64_t> business) {
  return insert_role(engine(), business.value_or(business_id_), name, codes, system);
}

// The stored password text is no real hash, so tests get a user in through signed_in. In the call
// from SetUp, std::nullopt stands in the branch position so that the business can follow it.
std::int64_t ShopFixture::add_user(const std::string& username, const std::string& first_name,
                                   const std::string& last_name, std::optional<std::int64_t> role,
                                   std::optional<std::int64_t> branch, std::optional<std::int64_t> business) {
  return insert("INSERT INTO users (business_id, branch_id, first_name, last_name, username, password_hash, role_id) "
                "VALUES (?, ?, ?, ?, ?, 'not a hash', ?)",
                business.value_or(business_id_), branch, first_name, last_name, username, role);
}

// Each key is committed on its own. OR IGNORE passes over a row that breaks a uniqueness rule, and
// the row id is discarded because an ignored insert makes none.
void ShopFixture::enable_modules(const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    (void)insert("INSERT OR IGNORE INTO enabled_modules (business_id, key) VALUES (?, ?)", business_id_, key);
  }
}

void ShopFixture::enable_selling() {
  // This comes before the session below begins writing, because each insert opens a write
  // transaction of its own and SQLite admits one writer at a time.
  enable_modules({"crm", "inventory", "accounting", "sales"});
  db::Session s(engine());
  s.begin(db::TxMode::Write);
  accounting::seed_accounting(s, business_id_);
  s.commit();
}

void ShopFixture::disable_module(const std::string& key) {
  (void)insert("DELETE FROM enabled_modules WHERE business_id = ? AND key = ?", business_id_, key);
}

// An id without a user makes value() throw, which fails the test.
User ShopFixture::user(std::int64_t id) {
  db::Session s(engine());
  return load_user(s, id).value();
}

// The id must belong to an existing user, as the loaded user is dereferenced unchecked. The CSRF
// cookie is set here so that submit_form has a token to copy into its form field.
std::unique_ptr<TestClient> ShopFixture::signed_in(std::int64_t user_id) {
  db::Session s(engine());
  const auto token = create_session(s, *load_user(s, user_id), "127.0.0.1", "tests");
  auto client = std::make_unique<TestClient>(server_->port());
  client->set_cookie(SESSION_COOKIE_NAME, token);
  client->set_cookie(CSRF_COOKIE_NAME, generate_csrf_token());
  return client;
}

// The client is kept for the rest of the test, so cookies changed by one request, a sign-out for
// instance, still apply at the next call.
TestClient& ShopFixture::owner_client() {
  if (!owner_client_) owner_client_ = signed_in(owner_id_);
  return *owner_client_;
}

TestClient& ShopFixture::other_owner_client() {
  if (!other_owner_client_) other_owner_client_ = signed_in(other_owner_id_);
  return *other_owner_client_;
}

std::vector<std::string> ShopFixture::routes_reaching_other_business(const std::string& module_key,
                                                                     const std::vector<web::Route>& routes,
                                                                     const RouteIds& other_business_ids) {
  // A switched-off module is expected to answer 404 as well, so with the module off the walk would
  // pass without testing the ids. The module stays on afterwards.
  enable_modules({module_key});
  return routes_not_answering_404(owner_client(), routes_with_parameters(routes), other_business_ids);
}

std::vector<std::string> ShopFixture::routes_open_while_switched_off(const std::string& module_key,
                                                                     const std::vector<web::Route>& routes,
                                                                     const RouteIds& own_ids) {
  // The ids are the business's own, so a 404 cannot be put down to another business's record. The
  // module stays off afterwards.
  disable_module(module_key);
  return routes_not_answering_404(owner_client(), routes, own_ids);
}

}  // namespace tavrio::testing

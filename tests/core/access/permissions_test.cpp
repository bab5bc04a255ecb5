// Permission checks, catalogue seeding and the branch a page shows.
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"

#include <gtest/gtest.h>

#include "app/base/log.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/rate_limiter.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/test_records.hpp"

namespace tavrio {
namespace {

// Three of these routes are guarded by one code each. /held has no guard, so a test can read a
// role's codes through it without a 403 getting in the way.
web::Router guarded_routes() {
  web::Router router("/test");
  router.get("/sales-view", [](web::Request&) { return web::Response::text("viewed"); }, {require("sales.view")});
  router.get("/sales-create", [](web::Request&) { return web::Response::text("created"); }, {require("sales.create")});
  router.get("/future", [](web::Request&) { return web::Response::text("future"); }, {require("future.code")});
  router.get("/held", [](web::Request& request) {
    // A user without a role passes an empty role_id here. The answer comes from `granted`, while
    // the tests that read rows directly look at `own`.
    const auto codes = held_codes(request.db(), get_current_user(request).role_id);
    return web::Response::text(codes->granted.contains("sales.create") ? "held" : "not held");
  });
  return router;
}

class Permissions : public ::testing::Test {
 protected:
  // The order matters. Logging is configured before the server starts, so that refusals reach the
  // file a test reads back, and the business is committed before any role or user refers to it.
  void SetUp() override {
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, true);
    // The sign-in limiter is one object for the whole process, so attempts from earlier tests
    // would otherwise count towards this test's limit.
    login_rate_limiter().clear();
    ApplicationOptions options;
    options.extra_routers.push_back(guarded_routes());
    server_ = std::make_unique<testing::TestServer>(std::move(options));
    ASSERT_TRUE(server_->started());
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    business_ = s.last_insert_rowid();
    // The commit comes before seed(), which opens a session of its own: SQLite allows one write
    // transaction at a time.
    s.commit();
    seed();
  }

  db::Engine& engine() { return server_->app().engine(); }
  void seed() {
    db::Session s(engine());
    seed_permissions(s);
  }
  std::int64_t add_role(const std::string& name, const std::vector<std::string>& codes, bool system = false) {
    return testing::insert_role(engine(), business_, name, codes, system);
  }
  std::int64_t add_branch(const std::string& code, const std::string& name, bool head_office = false,
                          bool active = true) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO branches (business_id, branch_code, branch_name, is_head_office, is_active) "
              "VALUES (?, ?, ?, ?, ?)",
              business_, code, name, head_office, active);
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }
  // A missing role or branch is stored as NULL. The user is read back after the commit, so the
  // returned User holds what the database holds.
  User add_user(const std::string& username, std::optional<std::int64_t> role,
                std::optional<std::int64_t> branch = std::nullopt) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // The password must stay the one signed_in_as() posts. Cost 4 keeps the hashing quick, since
    // most tests here create users.
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id, branch_id) "
              "VALUES (?, 'Test', 'User', ?, ?, ?, ?)",
              business_, username, hash_password_with_cost("password1", 4), role, branch);
    const auto id = s.last_insert_rowid();
    s.commit();
    return *load_user(s, id);
  }
  // The GET has to come first, because it brings the CSRF cookie whose value is sent back as a
  // form field. Without it the cookie lookup would have nothing to dereference.
  std::unique_ptr<testing::TestClient> signed_in_as(const std::string& username) {
    auto client = std::make_unique<testing::TestClient>(server_->port());
    (void)client->get("/login");
    const auto r = client->post_form("/login", {{"username", username}, {"password", "password1"},
                                                {"csrf_token", *client->cookie(CSRF_COOKIE_NAME)}});
    // A successful sign-in answers with a redirect. A failure is reported here, but the client is
    // still returned, so later checks in the test may fail as a consequence.
    EXPECT_EQ(r.status, 303);
    return client;
  }

  // Members are destroyed in reverse order, so the server goes before the temporary home it writes
  // its database and logs into. Keep home_ declared first.
  testing::TempHome home_;
  std::unique_ptr<testing::TestServer> server_;
  std::int64_t business_ = 0;
};

TEST_F(Permissions, AnImpliedCodePassesButNotTheReverse) {
  (void)add_user("cashier", add_role("Cashier", {"sales.create"}));
  (void)add_user("viewer", add_role("Viewer", {"sales.view"}));
  // Each role holds a single row. The cashier's sales.create opens the sales.view route, while the
  // viewer's sales.view does not open the sales.create one.
  auto cashier = signed_in_as("cashier");
  EXPECT_EQ(cashier->get("/test/sales-view").body, "viewed");
  auto viewer = signed_in_as("viewer");
  EXPECT_EQ(viewer->get("/test/sales-view").status, 200);
  EXPECT_EQ(viewer->get("/test/sales-create", {{"Accept", "application/json"}}).status, 403);
  // The log names the code the route required, not the codes the user holds, which tells a
  // maintainer what to grant.
  EXPECT_NE(testing::read_file(home_.data_dir() / "logs" / "tavrio.log").find("Missing permission: sales.create"),
            std::string::npos);
}

// The role is added without codes after SetUp has seeded, so it has no rows of its own and passes
// by its system flag alone.
TEST_F(Permissions, TheOwnerPassesEveryCodeEvenOneNotSeededYet) {
  (void)add_user("owner", add_role("Owner", {}, /*system=*/true));
  auto owner = signed_in_as("owner");
  EXPECT_EQ(owner->get("/test/sales-create").status, 200);
  EXPECT_EQ(owner->get("/test/future").status, 403) << "a code nobody declared is no code";
  // This copies the installed registry, extends the copy and installs it. seed_permissions() is
  // not called afterwards, so future.code has no row when the last request passes.
  PermissionRegistry with_future = *PERMISSIONS();
  with_future.add({{"future", "code", "Added by an upgrade"}});
  install_permission_registry(with_future);
  EXPECT_EQ(owner->get("/test/future").status, 200) << "before any seeding wrote its row";
}

// Grants or revokes one code in a transaction of its own. The code is split at its first dot, so
// "sales.create" becomes module "sales" and action "create". A code without a row in permissions
// inserts nothing, and the check below then fails.
void set_row(db::Engine& engine, std::int64_t role, const std::string& code, bool granted, bool commit = true) {
  db::Session s(engine);
  s.begin(db::TxMode::Write);
  const auto dot = code.find('.');
  if (granted) {
    s.execute("INSERT INTO role_permissions (role_id, permission_id) "
              "SELECT ?, id FROM permissions WHERE module = ? AND action = ?",
              role, code.substr(0, dot), code.substr(dot + 1));
  } else {
    s.execute("DELETE FROM role_permissions WHERE role_id = ? AND permission_id = "
              "(SELECT id FROM permissions WHERE module = ? AND action = ?)",
              role, code.substr(0, dot), code.substr(dot + 1));
  }
  // Reading before the end of the transaction also makes held_codes() work out a set from
  // uncommitted rows, which is what the rollback test depends on.
  EXPECT_TRUE(held_codes(s, role)->own.contains(code) == granted) << "its own transaction sees the change";
  if (commit) {
    s.commit();
  } else {
    s.rollback();
  }
}

TEST_F(Permissions, AGrantOrARevokeIsSeenByTheVeryNextRequest) {
  const auto role = add_role("Clerk", {"sales.view"});
  (void)add_user("clerk", role);
  auto clerk = signed_in_as("clerk");
  EXPECT_EQ(clerk->get("/test/held").body, "not held");
  struct Step {
    bool granted;
    const char* seen;
  };
  // The third step returns to a state seen before, so an answer remembered from the first grant or
  // from the revoke would show. Two requests per step check both the first reading after a change
  // and a repeated one.
  for (const auto& step : {Step{true, "held"}, Step{false, "not held"}, Step{true, "held"}}) {
    set_row(engine(), role, "sales.create", step.granted);
    EXPECT_EQ(clerk->get("/test/held").body, step.seen) << "granted: " << step.granted;
    EXPECT_EQ(clerk->get("/test/held").body, step.seen) << "kept, granted: " << step.granted;
  }
}

TEST_F(Permissions, AChangeRolledBackIsNeverKeptForTheNextOne) {
  const auto role = add_role("Clerk", {"sales.view"});
  db::Session reader(engine());
  EXPECT_FALSE(held_codes(reader, role)->own.contains("sales.create"));
  // Inside set_row() the set with sales.create has been read once, then the grant is undone. If
  // that set were kept, the reads below would return it.
  set_row(engine(), role, "sales.create", true, /*commit=*/false);
  EXPECT_FALSE(held_codes(reader, role)->own.contains("sales.create"));
  set_row(engine(), role, "sales.void", true);  // the version the rolled-back change had reached
  const auto held = held_codes(reader, role);
  // The expected set is the original sales.view plus the committed sales.void. A set kept from the
  // rolled-back grant would hold sales.create instead of sales.void.
  EXPECT_EQ(held->own, (std::set<std::string>{"sales.view", "sales.void"}));
  EXPECT_FALSE(held->granted.contains("sales.create"));
}

TEST_F(Permissions, NoSessionIs401BeforeANoRoleUserIs403) {
  (void)add_user("nobody", std::nullopt);
  testing::TestClient anonymous(server_->port());
  // Without a session there is no user whose codes could be checked, so the answer is 401. A
  // signed-in user without a role is known but holds nothing, hence 403.
  EXPECT_EQ(anonymous.get("/test/sales-view").status, 401);
  EXPECT_EQ(signed_in_as("nobody")->get("/test/sales-view").status, 403);
}

TEST_F(Permissions, SeedingTwiceAddsNothingKeepsDescriptionsAndFillsTheOwner) {
  // SetUp has already seeded, so this role starts with one row and the seeding below is the
  // second.
  const auto owner_role = add_role("Owner", {"sales.view"}, /*system=*/true);
  db::Session s(engine());
  const auto rows = s.scalar_int64("SELECT count(*) FROM permissions");
  EXPECT_EQ(rows, static_cast<std::int64_t>(PERMISSIONS()->all().size()));
  PermissionRegistry changed = *PERMISSIONS();
  // core.manage_users is declared already. Adding it again changes the wording in the registry,
  // but the stored row must keep the first description.
  changed.add({{"core", "manage_users", "A new wording"}});
  install_permission_registry(changed);
  seed_permissions(s);
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM permissions"), rows);
  EXPECT_EQ(s.scalar_text("SELECT description FROM permissions WHERE module = 'core' AND action = 'manage_users'"),
            "Create, edit, and deactivate user accounts");
  // One row per permission, with the sales.view row from the start counted once, shows that
  // seeding fills gaps and does not duplicate.
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM role_permissions WHERE role_id = ?", owner_role), rows);
}

TEST_F(Permissions, ABranchTiedCashierSeesOnlyTheirBranchWhateverTheCookieSays) {
  const auto head = add_branch("HQ", "Head office", true);
  const auto kireka = add_branch("KRK", "Kireka");
  const auto cashier = add_user("cashier", add_role("Cashier", {"sales.create"}), kireka);
  db::Session s(engine());
  const auto branches = accessible_branches(s, cashier);
  ASSERT_EQ(branches.size(), 1u);
  EXPECT_EQ(branches[0].id, kireka);
  web::Request request;
  // The head office exists and belongs to the same business, so it is the user's tie to Kireka
  // that overrules the choice, not an invalid id.
  set_active_branch(request, head);
  EXPECT_EQ(get_active_branch(s, request, cashier)->id, kireka);
  EXPECT_FALSE(has_multi_branch_access(s, cashier));
}

TEST_F(Permissions, AnAllBranchUserGetsHeadOfficeFirstThenByNameInactiveIncluded) {
  const auto zana = add_branch("ZAN", "Zana");
  const auto head = add_branch("HQ", "Head office", true);
  const auto closed = add_branch("BWE", "Bweyogerere", false, /*active=*/false);
  const auto manager = add_user("manager", add_role("Manager", {"sales.view"}));
  db::Session s(engine());
  std::vector<std::int64_t> ids;
  for (const auto& b : accessible_branches(s, manager)) ids.push_back(b.id);
  // The branches were inserted as Zana, head office, Bweyogerere, so neither insertion order nor
  // plain name order would give this list.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{head, closed, zana}));
  web::Request request;
  // With no branch chosen yet, the first accessible one is used, which is the head office.
  EXPECT_EQ(get_active_branch(s, request, manager)->id, head);
  set_active_branch(request, zana);
  EXPECT_EQ(get_active_branch(s, request, manager)->id, zana);
  set_active_branch(request, 9999);
  EXPECT_EQ(get_active_branch(s, request, manager)->id, head) << "a tampered id falls back";
}

TEST_F(Permissions, OnlyARowForViewAllBranchesMakesABranchUserMultiBranch) {
  const auto kireka = add_branch("KRK", "Kireka");
  (void)add_branch("HQ", "Head office", true);
  db::Session s(engine());
  // The auditor is tied to Kireka like the boss below, so the reports.view_all_branches row is
  // what makes the difference.
  EXPECT_TRUE(has_multi_branch_access(s, add_user("auditor", add_role("Auditor", {"reports.view_all_branches"}), kireka)));
  EXPECT_FALSE(has_multi_branch_access(s, add_user("boss", add_role("Boss", {}, /*system=*/true), kireka)))
      << "the Owner's shortcut does not count here, only the row";
}

}  // namespace
}  // namespace tavrio

// Switching modules on and off for the business, the router guard that hides a switched-off module, and
// which modules and rail a user's role may see.
#include "app/config.hpp"
#include "app/core/modules/service.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/db/session.hpp"
#include "main/catalogues.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/test_records.hpp"

namespace tavrio::modules {
namespace {

// Routers of two modules for the guard: one that can be switched off, one that is always on.
web::Router probe_router(const std::string& module_key) {
  // The key goes into the prefix, so probe_router("fleet") answers at /probe/fleet/ping and
  // /probe/fleet/save, and the two probes can't clash with each other.
  web::Router router("/probe/" + module_key);
  // The guard is set on the router, so it stands before both routes below. module_enabled checks
  // the key as it is called, so a wrong key throws here and not at the first request.
  router.guard(module_enabled(module_key));
  router.get("/ping", [](web::Request&) { return web::Response::text("pong"); });
  // A POST route beside the GET one lets the tests see that the guard covers writing as well as
  // reading.
  router.post("/save", [](web::Request&) { return web::Response::text("saved"); });
  return router;
}

// Gives the message of the ValueError the operation throws. A normal return gives "(not refused)",
// so a missing refusal shows up as a readable mismatch; an exception of another type passes
// through and fails the test.
template <class Operation>
std::string refusal_of(Operation&& operation) {
  try {
    operation();
  } catch (const ValueError& error) {
    return error.what();
  }
  return "(not refused)";
}

// Runs a real server and lets each test work on the same database directly, so a switch made
// through a session can be seen through a request. The helpers open a session of their own and
// commit before returning, which makes their rows visible to later sessions.
class ModulesDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    ApplicationOptions options;
    // The probe routers must be in the options before the server is built, since the options are
    // moved into it.
    options.extra_routers.push_back(probe_router("fleet"));
    options.extra_routers.push_back(probe_router("documents"));
    server_ = std::make_unique<testing::TestServer>(std::move(options));
    // The startup error is added to the failure, as a server that didn't start leaves no other
    // trace in the test's output.
    ASSERT_TRUE(server_->started()) << server_->startup_error().value_or("did not start");
  }
  // Hooks are registered through a free function and outlive the fixture. Some capture locals of a
  // test by reference, so one left behind would write into a dead object in a later test.
  void TearDown() override { clear_module_enabled_hooks(); }

  db::Engine& engine() { return server_->app().engine(); }

  std::int64_t add_business() {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
    // The id is read in the inserting session before anything else is inserted, because
    // last_insert_rowid speaks of that connection's latest insert.
    const auto id = s.last_insert_rowid();
    s.commit();
    return id;
  }
  std::int64_t add_role(std::int64_t business, const std::vector<std::string>& codes, bool system = false) {
    // Roles and users draw on one counter, so a role and then a user become "Role 1" and "user2".
    return testing::insert_role(engine(), business, "Role " + std::to_string(++names_), codes, system);
  }
  // Without a role, role_id is stored as NULL. The user is read back through load_user after the
  // commit, so tests hold the record as the application loads it; the row was just written, so the
  // result is dereferenced unchecked.
  User add_user(std::int64_t business, std::optional<std::int64_t> role = std::nullopt) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id) "
              "VALUES (?, 'Sarah', 'Nambi', ?, 'not-a-hash', ?)",
              business, "user" + std::to_string(++names_), role);
    const auto id = s.last_insert_rowid();
    s.commit();
    return *load_user(s, id);
  }

  // The stored rows of the business: key → enabled_by.
  std::map<std::string, std::optional<std::int64_t>> stored_rows(std::int64_t business) {
    db::Session s(engine());
    std::map<std::string, std::optional<std::int64_t>> rows;
    auto q = s.query("SELECT key, enabled_by FROM enabled_modules WHERE business_id = ?", business);
    while (q.next()) rows.emplace(q.text(0), q.optional_int64(1));
    return rows;
  }
  KeySet stored_keys(std::int64_t business) {
    KeySet keys;
    // Drops enabled_by and keeps the keys, for tests that ask only which modules have a row.
    for (const auto& [key, by] : stored_rows(business)) keys.insert(key);
    return keys;
  }
  // The `changes` of the module-switching audit rows, oldest first.
  std::vector<nlohmann::json> switch_audits() {
    db::Session s(engine());
    std::vector<nlohmann::json> changes;
    auto q = s.query(
        "SELECT changes, record_id, action FROM audit_log WHERE table_name = 'enabled_modules' ORDER BY id");
    while (q.next()) {
      // These two checks run for every audit row, so each test that reads the audits also checks
      // that enabling, disabling and applying a preset are all recorded as an "update" of record
      // 0.
      EXPECT_EQ(q.int64(1), 0);
      EXPECT_EQ(q.text(2), "update");
      changes.push_back(nlohmann::json::parse(q.text(0)));
    }
    return changes;
  }

  // Declared before the server, so it is destroyed after it: the home directory must outlast the
  // server that runs in it.
  testing::TempHome home_;
  std::unique_ptr<testing::TestServer> server_;
  int names_ = 0;  // numbers unique role and user names
};

// A business and its owner, the one acting in every switch.
class ModulesSwitching : public ModulesDatabase {
 protected:
  void SetUp() override {
    // The base must come first: add_business needs the engine of the running server.
    ModulesDatabase::SetUp();
    business_ = add_business();
    owner_ = add_user(business_);
  }
  // The session has no open transaction, so enable has to begin and commit its own; stored_keys
  // then sees the result from another session. The answer is the closure of the key, whether or
  // not its modules were on before.
  KeySet enable_as_owner(std::string_view key) {
    db::Session s(engine());
    return enable(s, key, owner_);
  }
  // An empty answer means the module is now off. Otherwise the answer names the running modules
  // that need it, and nothing has changed.
  KeySet disable_as_owner(std::string_view key) {
    db::Session s(engine());
    return disable(s, key, owner_);
  }

  std::int64_t business_ = 0;
  User owner_;
};

TEST_F(ModulesSwitching, WithoutRowsCoreAndTheSharedInfrastructureAreOn) {
  db::Session s(engine());
  // The business has no row in enabled_modules, so these four come from the registry's core and
  // always-on marks and not from the table.
  EXPECT_EQ(enabled_keys(s), (KeySet{"approvals", "core", "documents", "notifications"}));
}

TEST_F(ModulesSwitching, EnablingSalesWritesItsWholeClosure) {
  // Sales names crm, inventory and accounting as its dependencies, and core is added to every
  // closure, which makes five rows.
  const KeySet closure = {"accounting", "core", "crm", "inventory", "sales"};
  EXPECT_EQ(enable_as_owner("sales"), closure);
  const auto rows = stored_rows(business_);
  EXPECT_EQ(stored_keys(business_), closure);
  // Modules pulled in as dependencies carry the same enabled_by as the one asked for.
  for (const auto& [key, by] : rows) EXPECT_EQ(by, owner_.id) << key;
  // One switch makes one audit row, however many keys it turns on.
  ASSERT_EQ(switch_audits().size(), 1U);
  // The change is a pair of before and after: null and the new keys for enabling, the key and null
  // for disabling.
  EXPECT_EQ(switch_audits()[0],
            (nlohmann::json{{"enabled", {nullptr, {"accounting", "core", "crm", "inventory", "sales"}}}}));
}

TEST_F(ModulesSwitching, EnablingAModuleAlreadyOnWritesNoRowAndStillAnswersItsClosure) {
  (void)enable_as_owner("projects");
  // The closure of projects already holds sales and all that sales needs, so the next enable finds
  // nothing to add.
  const auto before = stored_keys(business_);
  EXPECT_EQ(enable_as_owner("sales"), (KeySet{"accounting", "core", "crm", "inventory", "sales"}));
  EXPECT_EQ(stored_keys(business_), before);
  // One audit row for projects and one for sales: enabling is audited even when it adds no row.
  EXPECT_EQ(switch_audits().size(), 2U);
}

TEST_F(ModulesSwitching, InventoryIsBlockedWhileSalesAndProjectsNeedItThenGoesStepByStep) {
  (void)enable_as_owner("projects");
  const auto before = stored_keys(business_);
  {
    db::Session s(engine());
    // A block is an answer, not an exception: the set names what must go off first.
    EXPECT_EQ(disable(s, "inventory", owner_), (KeySet{"projects", "sales"}));
    EXPECT_FALSE(s.in_transaction()) << "a refused switch leaves no transaction of its own open";
  }
  EXPECT_EQ(stored_keys(business_), before);
  EXPECT_EQ(switch_audits().size(), 1U) << "a blocked disable is not audited";

  // The order matters. Projects needs sales and sales needs inventory, so each key is free only
  // after the one before it is off.
  for (const auto* key : {"projects", "sales", "inventory"}) EXPECT_EQ(disable_as_owner(key), KeySet{}) << key;
  // Enabling projects wrote eight rows; the three switched off are gone, and the five dependencies
  // stay even where nothing running needs them now.
  EXPECT_EQ(stored_keys(business_), (KeySet{"accounting", "core", "crm", "hr", "payroll"}))
      << "switching off never cascades";
  EXPECT_EQ(switch_audits().back(), (nlohmann::json{{"disabled", {"inventory", nullptr}}}));
}

TEST_F(ModulesSwitching, CrmIsBlockedByCostingThroughJobsAndQuotations) {
  (void)enable_as_owner("costing");
  // The closure of costing also holds inventory and core, but they don't need crm and so aren't
  // named as blockers.
  EXPECT_EQ(disable_as_owner("crm"), (KeySet{"costing", "jobs", "quotations"}));
}

// Crm is switched on first, so that a refused switch would have rows to damage and the audit count
// has a known start of one.
TEST_F(ModulesSwitching, RefusalsChangeNothing) {
  struct Case {
    std::string key;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"core", "core is always enabled and cannot be disabled"},
      {"approvals", "approvals is shared infrastructure other modules call directly and cannot be disabled"},
      {"notifications", "notifications is shared infrastructure other modules call directly and cannot be disabled"},
      {"documents", "documents is shared infrastructure other modules call directly and cannot be disabled"},
      {"bakery", "unknown module: bakery"},
  };
  (void)enable_as_owner("crm");
  // Each key is refused with its own message, which tells core, the shared infrastructure and an
  // unknown key apart.
  for (const auto& [key, refusal] : cases) EXPECT_EQ(refusal_of([&] { (void)disable_as_owner(key); }), refusal);
  EXPECT_EQ(refusal_of([&] { (void)enable_as_owner("bakery"); }), "unknown module: bakery");
  // A preset is looked up by business category, so the same wrong word gets another message here
  // than from enable.
  EXPECT_EQ(refusal_of([&] {
              db::Session s(engine());
              (void)apply_preset(s, "bakery", owner_);
            }),
            "unknown business category: bakery");
  // Core has a row because enabling crm writes its whole closure, not because any refused call
  // touched it.
  EXPECT_EQ(stored_keys(business_), (KeySet{"core", "crm"}));
  EXPECT_EQ(switch_audits().size(), 1U);
}

TEST_F(ModulesSwitching, DisablingAModuleWithoutARowSucceeds) {
  // Nothing was stored for ai, yet the call reports no blockers and is audited like a real switch.
  EXPECT_EQ(disable_as_owner("ai"), KeySet{});
  EXPECT_EQ(switch_audits(), std::vector<nlohmann::json>{(nlohmann::json{{"disabled", {"ai", nullptr}}})});
}

TEST_F(ModulesSwitching, TheTransportPresetSwitchesOnItsElevenKeys) {
  (void)enable_as_owner("hr");
  // The preset lists hr, projects, fleet and reports; their closure adds crm, inventory, sales,
  // accounting, payroll, assets and core, which makes eleven.
  const KeySet eleven = {"accounting", "assets", "core", "crm", "fleet", "hr",
                         "inventory",  "payroll", "projects", "reports", "sales"};
  {
    db::Session s(engine());
    EXPECT_EQ(apply_preset(s, "transport", owner_), eleven);
  }
  EXPECT_EQ(stored_keys(business_), eleven);
  // Enabling hr beforehand stored hr and core, so nine of the eleven are new. The return value
  // above still holds all eleven.
  EXPECT_EQ(switch_audits().back(),
            (nlohmann::json{{"preset_applied",
                             {"transport",
                              {"accounting", "assets", "crm", "fleet", "inventory", "payroll", "projects", "reports",
                               "sales"}}}}))
      << "the audit names only the keys newly switched on";
}

TEST_F(ModulesSwitching, AStaleStoredKeyCountsAsEnabledButBlocksNothing) {
  (void)enable_as_owner("crm");
  {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // Written by hand, since enable refuses a key the registry doesn't know.
    s.execute("INSERT INTO enabled_modules (business_id, key) VALUES (?, 'legacy')", business_);
    s.commit();
    EXPECT_TRUE(enabled_keys(s).contains("legacy"));
  }
  // The search for dependents has to pass over "legacy": looking it up in the registry would
  // throw, and one stale row would then stop every switch.
  EXPECT_EQ(disable_as_owner("crm"), KeySet{});
  EXPECT_EQ(stored_keys(business_), (KeySet{"core", "legacy"}));
}

// The caller never commits here, so the new name can only be seen through the fresh session if
// enable committed the caller's transaction along with its own rows.
TEST_F(ModulesSwitching, WhatTheCallerHadPendingCommitsWithTheSwitchAndItGoesOnWriting) {
  {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute("UPDATE businesses SET business_name = 'Kato Traders' WHERE id = ?", business_);
    (void)enable(s, "crm", owner_);
    EXPECT_EQ(s.transaction_mode(), db::TxMode::Write) << "the caller goes on in a transaction of its kind";
  }
  db::Session fresh(engine());
  EXPECT_EQ(fresh.scalar_text("SELECT business_name FROM businesses WHERE id = ?", business_), "Kato Traders");
  EXPECT_EQ(stored_keys(business_), (KeySet{"core", "crm"}));
}

TEST_F(ModulesSwitching, HooksOfNewlyEnabledModulesRunAfterThoseOfTheirDependencies) {
  std::vector<std::string> calls;
  // Sales is registered first on purpose: if hooks ran in the order of registration, it couldn't
  // come last below.
  for (const auto* key : {"sales", "crm", "accounting", "inventory"}) {
    // The key is captured by value because the loop variable is gone when the hook runs; calls is
    // captured by reference so that the test sees what the hooks add.
    on_module_enabled(key, [&calls, key, this](db::Session& db, std::int64_t business) {
      EXPECT_EQ(business, business_);
      // A hook works inside the switch's own transaction, so what it writes is kept or undone
      // together with the switch.
      EXPECT_TRUE(db.in_transaction());
      calls.emplace_back(key);
    });
  }
  (void)enable_as_owner("crm");
  EXPECT_EQ(calls, std::vector<std::string>{"crm"});
  (void)enable_as_owner("sales");
  // One call from before plus accounting, inventory and sales makes four. Only sales has a fixed
  // place; the order of the other two isn't checked.
  ASSERT_EQ(calls.size(), 4U) << "crm was already on";
  EXPECT_EQ(calls.back(), "sales");
  (void)enable_as_owner("sales");
  EXPECT_EQ(calls.size(), 4U) << "nothing newly switched on, no hook";
}

TEST_F(ModulesSwitching, AFailingHookUndoesTheWholeSwitch) {
  // The hook hangs on assets, which fleet needs, so the failure comes from a dependency and not
  // from the module asked for.
  on_module_enabled("assets", [](db::Session&, std::int64_t) { throw std::runtime_error("no asset register"); });
  db::Session s(engine());
  EXPECT_THROW((void)enable(s, "fleet", owner_), std::runtime_error);
  EXPECT_FALSE(s.in_transaction());
  // No row is left for fleet, for assets or for the rest of the closure, and the exception has
  // reached the caller unchanged.
  EXPECT_EQ(stored_keys(business_), KeySet{});
  EXPECT_TRUE(switch_audits().empty());
}

// Which enabled modules a role may see, and its rail.
class ModulesVisibility : public ModulesSwitching {
 protected:
  // Makes a new role and user on each call and passes the enabled set in, so the switches stored
  // for the business play no part.
  KeySet visible_for(const std::vector<std::string>& codes, bool system_role = false) {
    const auto user = add_user(business_, add_role(business_, codes, system_role));
    db::Session s(engine());
    return visible_module_keys(s, user, everything_);
  }
  // Resolves to all 23 modules. The three always-on ones are named because resolve adds only core
  // and dependencies, so it would leave them out.
  const KeySet everything_ = resolve(KeySet{"ai",    "integrations", "costing", "deliveries", "procurement",
                                            "fleet", "manufacturing", "purchasing", "projects", "reports",
                                            "approvals", "notifications", "documents"});
};

TEST_F(ModulesVisibility, AModuleIsVisibleToARoleHoldingAnyOfItsCodes) {
  struct Case {
    std::vector<std::string> codes;
    KeySet visible;
  };
  // The first case shows that no module is visible without a code. Integrations appears for
  // core.manage_settings, its navigation permission, though the code belongs to core.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"ai.manage_rules"}, {"ai"}},
      {{"sales.create"}, {"sales"}},  // and the implied sales.view
      {{"core.manage_settings"}, {"integrations"}},
      {{"crm.view", "reports.view", "documents.view"}, {"crm", "documents", "reports"}},
  };
  for (const auto& [codes, visible] : cases) EXPECT_EQ(visible_for(codes), visible) << ::testing::PrintToString(codes);
}

TEST_F(ModulesVisibility, TheOwnerSeesEveryEnabledModuleButCore) {
  auto expected = everything_;
  expected.erase("core");
  // A system role with no codes at all sees 22 of the 23 modules, so its sight doesn't rest on the
  // codes stored for the role.
  EXPECT_EQ(visible_for({}, /*system_role=*/true), expected);
}

TEST_F(ModulesVisibility, AModuleOwningNoCatalogueCodeIsVisibleToEveryone) {
  PermissionRegistry core_only;
  core_only.add(CORE_PERMISSIONS);
  // The registry is shared by the whole process, so the full one must be put back at the end. The
  // check between them is an EXPECT, which doesn't return early and skip that.
  install_permission_registry(core_only);
  // Fleet owns no code in this small catalogue and is shown. Integrations stays hidden because its
  // navigation permission isn't held, and core is never listed.
  EXPECT_EQ(visible_modules({"core", "fleet", "integrations"}, {}), KeySet{"fleet"});
  install_permission_registry(build_permission_registry());
}

TEST_F(ModulesVisibility, WithoutASetBothReadTheBusinessesSwitches) {
  (void)enable_as_owner("sales");
  // The clerk also holds fleet.view, but fleet is off for the business, so both the keys and the
  // rail must leave it out.
  const auto clerk = add_user(business_, add_role(business_, {"sales.view", "fleet.view"}));
  db::Session s(engine());
  EXPECT_EQ(visible_module_keys(s, clerk), KeySet{"sales"});
  const auto rail = build_nav(s, clerk);
  ASSERT_EQ(rail.size(), 1U);
  EXPECT_EQ(rail[0].url, "/sales/invoices");
}

using ModulesGuard = ModulesDatabase;

TEST_F(ModulesGuard, ASwitchedOffModuleAnswersNotFoundOnEveryRoute) {
  const auto owner = add_user(add_business());
  testing::TestClient client(server_->port());
  // Sends both requests anew at each call, so the same pair can be compared before, during and
  // after the switch.
  const auto answers = [&] {
    return std::vector<int>{client.get("/probe/fleet/ping").status, client.post_form("/probe/fleet/save", {}).status};
  };
  EXPECT_EQ(answers(), (std::vector<int>{404, 404}));
  EXPECT_NE(testing::html_text(client.get("/probe/fleet/ping", {{"Accept", "text/html"}}).body)
                .find("That page doesn't exist."),
            std::string::npos)
      << "the ordinary not-found answer";
  {
    db::Session s(engine());
    (void)enable(s, "fleet", owner);
  }
  // The server wasn't restarted: the guard has to read the switches again for each request.
  EXPECT_EQ(answers(), (std::vector<int>{200, 200}));
  {
    db::Session s(engine());
    EXPECT_EQ(disable(s, "fleet", owner), KeySet{});
  }
  EXPECT_EQ(answers(), (std::vector<int>{404, 404}));
}

TEST_F(ModulesGuard, BeforeAnyBusinessOnlyTheAlwaysOnModulesPass) {
  // Through the server the setup gate answers every request before any business exists: ask the guards.
  web::Request request;
  request.method = "GET";
  request.attach_engine(&engine());
  try {
    // The guard is called directly with a request that holds only what it needs here, so its
    // HttpError arrives as an exception and not as a response.
    module_enabled("fleet")(request);
    ADD_FAILURE() << "fleet passed without a business";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.status(), 404);
  }
  // Documents is always on, so its guard passes even where there is no business to ask about.
  EXPECT_NO_THROW(module_enabled("documents")(request));
  db::Session s(engine());
  // The same state is an error of its own here, while the guard above turns it into a plain 404.
  try {
    (void)enabled_keys(s);
    FAIL() << "enabled keys without a business";
  } catch (const NoBusinessError& error) {
    EXPECT_STREQ(error.what(), "no business exists yet — run the setup wizard first");
  }
}

TEST_F(ModulesGuard, AnUnknownModuleIsRefusedWhenTheRouterIsBuilt) {
  EXPECT_EQ(refusal_of([] { (void)module_enabled("bakery"); }), "unknown module: bakery");
}

}  // namespace
}  // namespace tavrio::modules

// The page frame: where a page belongs (area, group, current link and rail item, back link), the badge
// counts of the rail, the context step every render runs and the dashboard inside the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/scope_exit.hpp"
#include "app/config.hpp"
#include "app/core/modules/navigation.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/navigation_counts.hpp"
#include "app/core/shell/page_context.hpp"
#include "app/db/migrations.hpp"
#include "app/updater/state.hpp"
#include "main/catalogues.hpp"
#include "main/modules.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using Codes = std::set<std::string>;

// ---- navigation_context -----------------------------------------------------------------------------------

const Codes& every_code() {
  // Built on the first call and kept for the rest of the run, so the many place cases share one
  // registry build; callers hold a reference into this static.
  static const Codes codes = [] {
    const auto registry = build_permission_registry();
    Codes all;
    for (const auto& def : registry.all()) all.insert(def.key());
    return all;
  }();
  return codes;
}

// Passed to build_rail as the set of switched-on modules, so that an item missing from a test rail
// is down to the user's codes and not to a disabled module.
modules::KeySet every_module() {
  modules::KeySet keys;
  for (const auto& module : modules::REGISTRY()) keys.insert(module.key);
  return keys;
}

// The order counts: place_case_name uses the enumerator as an index into kWho, so a new user kind
// needs its name at the same position there, and its codes in codes_of.
enum class Who { Owner, UserManager, SalesViewer };

Codes codes_of(Who who) {
  switch (who) {
    case Who::Owner: return every_code();
    case Who::UserManager: return {"core.manage_users"};
    case Who::SalesViewer: return {"sales.view"};
  }
  // An enum class can hold a value outside its enumerators, so the function needs a return after
  // the switch; such a user would hold no code.
  return {};
}

// The rail is built from all modules whatever is passed as visible. By default a case therefore
// runs with every rail item the user's codes allow and an empty set of visible modules.
NavigationContext navigate(std::string_view path, Who who, const modules::KeySet& visible = {}) {
  const auto granted = codes_of(who);
  return navigation_context(path, granted, modules::build_rail(every_module(), granted), visible);
}

// Looks through the system links first, then the settings links, and returns the first one marked
// current. The empty string stands for no marked link, which the place cases expect for pages
// outside both areas.
std::string current_link(const NavigationContext& context) {
  // The braces make a list of pointers, so neither link list is copied.
  for (const auto* links : {&context.system_links, &context.settings_links}) {
    for (const auto& link : *links) {
      if (link.current) return link.name;
    }
  }
  return "";
}

// Gathers all marked items instead of stopping at the first, so a rail that marks two entries
// fails the comparison with a list of one name.
std::vector<std::string> current_rail_items(const NavigationContext& context) {
  std::vector<std::string> names;
  for (const auto& group : context.rail_groups) {
    for (const auto& section : group["sections"]) {
      for (const auto& item : section["items"]) {
        // get<bool>() throws when the value is not a boolean, so a malformed flag fails the test
        // instead of passing as not current.
        if (item["current"].get<bool>()) names.push_back(item["name"]);
      }
    }
  }
  return names;
}

// What one user should see on one path. An empty string means no area, no group or no marked
// entry, and a missing back link means the page has none.
struct PlaceCase {
  std::string path;
  Who who;
  std::string area;
  std::string group;
  std::optional<BackLink> back;
  std::string current_link;
  std::string current_item;
};

// The expected way back where the page has no closer parent that this user can go to.
const BackLink kToDashboard{"/dashboard", "Back to dashboard"};

// "core_users_5_edit_Owner".
std::string place_case_name(const ::testing::TestParamInfo<PlaceCase>& param_info) {
  // The leading slash is replaced as well: "/core/users/5/edit" for the owner gives
  // "_core_users_5_edit_Owner". "/core/users" and "/core/users/" stay apart through one extra
  // underscore, which matters because GoogleTest refuses duplicate names.
  std::string name = param_info.param.path;
  // GoogleTest accepts letters, digits and underscores in a parameter name. The parameter is an
  // unsigned char because std::isalnum is undefined for negative values.
  std::replace_if(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  constexpr std::array<const char*, 3> kWho = {"Owner", "UserManager", "SalesViewer"};
  // at() throws for an enumerator without a name in kWho, where a plain index would read past the
  // array.
  return name + "_" + kWho.at(static_cast<std::size_t>(param_info.param.who));
}

class NavigationContextPlaces : public ::testing::TestWithParam<PlaceCase> {};

// The checks are all EXPECT, so a case that is wrong in several places reports each of them in one
// run.
TEST_P(NavigationContextPlaces, AreaGroupBackLinkAndCurrentEntries) {
  const auto& c = GetParam();
  const auto context = navigate(c.path, c.who);
  EXPECT_EQ(context.administration_area, c.area);
  EXPECT_EQ(context.workspace_group, c.group);
  EXPECT_EQ(context.page_back, c.back);
  EXPECT_EQ(current_link(context), c.current_link);
  const auto items = current_rail_items(context);
  // The whole list is compared: an empty expectation asks for no marked item, and a name asks for
  // exactly that one.
  EXPECT_EQ(items, c.current_item.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.current_item});
}

// The same path can lead back to different places: from "/core/users" the owner returns to
// "/core", but the user manager, who has no link to "/core", returns to the dashboard. An unknown
// page below "/core" still belongs to the System group, though to no area, while an unknown first
// segment gets no group and no back link.
INSTANTIATE_TEST_SUITE_P(
    NavigationContext, NavigationContextPlaces,
    ::testing::Values(
        PlaceCase{"/core/users/5/edit", Who::Owner, "System", "System", BackLink{"/core/users", "Back to users"},
                  "Users", ""},
        PlaceCase{"/core/users", Who::Owner, "System", "System", BackLink{"/core", "Back to System"}, "Users", ""},
        PlaceCase{"/core/users/", Who::Owner, "System", "System", BackLink{"/core", "Back to System"}, "Users", ""},
        PlaceCase{"/core/users", Who::UserManager, "System", "System", kToDashboard, "Users", ""},
        PlaceCase{"/core", Who::Owner, "System", "System", kToDashboard, "Business", ""},
        PlaceCase{"/core/sessions/3", Who::Owner, "System", "System", BackLink{"/core/sessions", "Back to signed in"},
                  "Signed in", ""},
        PlaceCase{"/core/modules", Who::Owner, "Settings", "Settings", kToDashboard, "Modules", ""},
        PlaceCase{"/core/backup", Who::Owner, "Settings", "Settings", BackLink{"/core/modules", "Back to Settings"},
                  "Backup", ""},
        PlaceCase{"/core/whatever-else", Who::Owner, "", "System", kToDashboard, "", ""},
        PlaceCase{"/crm/customers/12", Who::Owner, "", "Sales", BackLink{"/crm/customers", "Back to Customers"}, "",
                  "Customers"},
        PlaceCase{"/crm/customers", Who::Owner, "", "Sales", kToDashboard, "", "Customers"},
        PlaceCase{"/crm/suppliers/4/edit", Who::Owner, "", "Stock", BackLink{"/crm/suppliers", "Back to Suppliers"}, "",
                  "Suppliers"},
        PlaceCase{"/crm/suppliers", Who::Owner, "", "Stock", kToDashboard, "", "Suppliers"},
        PlaceCase{"/accounting/reconciliation", Who::Owner, "", "Finance",
                  BackLink{"/accounting/chart", "Back to Accounting"}, "", "Reconcile bank"},
        PlaceCase{"/payroll/runs", Who::Owner, "", "People", kToDashboard, "", "Payroll runs"},
        PlaceCase{"/sales/invoices/3", Who::SalesViewer, "", "Sales", BackLink{"/sales/invoices", "Back to Sales"}, "",
                  "Invoices"},
        PlaceCase{"/dashboard", Who::Owner, "", "Overview", std::nullopt, "", ""},
        PlaceCase{"/", Who::Owner, "", "Overview", std::nullopt, "", ""},
        PlaceCase{"/setup/owner", Who::Owner, "", "", std::nullopt, "", ""},
        PlaceCase{"/change-password", Who::Owner, "", "", std::nullopt, "", ""},
        PlaceCase{"/no-such-area/page", Who::Owner, "", "", std::nullopt, "", ""}),
    place_case_name);

// With sales.view alone the Sales entry points to "/sales/invoices", the first rail item this user
// has, and it is marked current because that is also the page being shown.
TEST(NavigationContext, AModuleHomeTheUserMayNotOpenIsReplacedByTheFirstRailItemOfTheModule) {
  const auto context = navigate("/sales/invoices", Who::SalesViewer, {"sales", "crm"});
  // ASSERT and not EXPECT, because the next line reads element 0.
  ASSERT_EQ(context.workspace_modules.size(), 1u) << "crm has no rail item for this user, so no entry";
  EXPECT_EQ(context.workspace_modules[0], (PageLink{"sales", "Sales", "/sales/invoices", "ph-cash-register", true}));
  EXPECT_EQ(context.workspace_navigation_label, "Sales modules");
}

// The same page is asked for twice. With no visible module the list starts at Modules; once
// "integrations" is among the visible ones, Integrations comes first and the list is complete.
// Inside this area the workspace entries are the settings links themselves.
TEST(NavigationContext, TheSettingsAreaListsItsScreensAndIntegrationsOnlyWhileVisible) {
  const auto hidden = navigate("/core/backup", Who::Owner);
  EXPECT_EQ(hidden.settings_links.front().name, "Modules");
  EXPECT_EQ(hidden.workspace_modules, hidden.settings_links);
  EXPECT_EQ(hidden.workspace_navigation_label, "Settings screens");
  EXPECT_TRUE(hidden.is_settings_area);

  const auto shown = navigate("/core/backup", Who::Owner, {"integrations", "sales"});
  EXPECT_EQ(shown.settings_links.front().name, "Integrations");
  // The size is taken from the table, so a page added to SETTINGS_PAGES keeps this valid as long
  // as the owner can see it.
  EXPECT_EQ(shown.settings_links.size(), SETTINGS_PAGES.size());
}

// core.manage_users opens two system screens and no settings screen. The names are compared as a
// vector, so their order is part of the expectation.
TEST(NavigationContext, SystemLinksFollowTheirCodesAndSettingsLinksNeedTheSettingsCode) {
  const auto context = navigate("/core/users", Who::UserManager);
  std::vector<std::string> names;
  for (const auto& link : context.system_links) names.push_back(link.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Users", "Signed in"}));
  EXPECT_TRUE(context.settings_links.empty());
  EXPECT_EQ(context.workspace_navigation_label, "System screens");
}

// Customer 12 lies in the Sales group, so that group's flag is true and the flags of the others
// must be false.
TEST(NavigationContext, OnlyTheCurrentGroupOfTheRailIsOpen) {
  const auto context = navigate("/crm/customers/12", Who::Owner);
  std::vector<std::string> open;
  for (const auto& group : context.rail_groups) {
    if (group["open"].get<bool>()) open.push_back(group["name"]);
  }
  EXPECT_EQ(open, std::vector<std::string>{"Sales"});
  EXPECT_EQ(context.rail_groups.front()["icon"], "ph-shopping-cart-simple");
}

// ---- Badge counts -----------------------------------------------------------------------------------------

json rail_of(const std::vector<std::pair<std::string, bool>>& watched_items) {
  // The smallest rail that attach_watch_counts can walk: one group with one section. The name of
  // an item doubles as its watch key, so a case can address it as "a" or "b".
  auto items = json::array();
  for (const auto& [key, danger] : watched_items) items.push_back({{"name", key}, {"watch_key", key}, {"danger", danger}});
  // An item with a null watch key takes part in each case and must come out with the label "0" and
  // no count.
  items.push_back({{"name", "Plain"}, {"watch_key", nullptr}, {"danger", false}});
  // json::array is spelled out because nlohmann reads a brace list of pairs that start with a
  // string as an object.
  return json::array({{{"name", "Group"}, {"sections", json::array({{{"name", "Needs attention"}, {"items", items}}})}}});
}

struct BadgeCase {
  std::string name;
  WatchCounts counts;
  // Held as json and not as a number so that a case can expect null, which means the group has no
  // total and is different from a count of 0.
  json group_count;
  std::string group_label;
  // Item b is the one flagged as danger, so this is true where b counts 500 and false where b is 0
  // or was not counted: the flag alone does not colour the group.
  bool group_danger;
  std::vector<std::string> item_labels;  // a, b, and the item without a watch key
};

class PageShellBadges : public ::testing::TestWithParam<BadgeCase> {};

// The rail is changed in place by attach_watch_counts, so group and item values are read from the
// same object after the call.
TEST_P(PageShellBadges, ItemsAndGroupTotals) {
  const auto& c = GetParam();
  auto rail = rail_of({{"a", false}, {"b", true}});
  attach_watch_counts(rail, c.counts);
  const auto& group = rail[0];
  EXPECT_EQ(group["count"], c.group_count);
  EXPECT_EQ(group["count_label"], c.group_label);
  EXPECT_EQ(group["danger"], c.group_danger);
  std::vector<std::string> labels;
  for (const auto& item : group["sections"][0]["items"]) {
    labels.push_back(item["count_label"]);
    // A null count and the label "0" must go together, for an item counted as zero as well as for
    // one without any count.
    EXPECT_EQ(item["count"].is_null(), item["count_label"] == "0") << item.dump();
  }
  EXPECT_EQ(labels, c.item_labels);
}

// 600 and 500 add up to 1100, shown in full although it is above 999. A single item at 999 is
// labelled "999+", and the group takes over the plus sign while its count stays 999. Where b has
// no count, the group's count is null although its label still says "4", the sum of what is known.
INSTANTIATE_TEST_SUITE_P(
    PageShell, PageShellBadges,
    ::testing::Values(BadgeCase{"TotalsAreNotCapped", {{"a", 600}, {"b", 500}}, 1100, "1100", true, {"600", "500", "0"}},
                      BadgeCase{"ACappedItemCapsTheGroupLabel", {{"a", 999}, {"b", 0}}, 999, "999+", false,
                                {"999+", "0", "0"}},
                      BadgeCase{"AllZeroShowsNoBadge", {{"a", 0}, {"b", 0}}, nullptr, "0", false, {"0", "0", "0"}},
                      BadgeCase{"AnUncountedKeyLeavesNoGroupTotal", {{"a", 4}}, nullptr, "4", false, {"4", "0", "0"}}),
    [](const ::testing::TestParamInfo<BadgeCase>& param_info) { return param_info.param.name; });

struct BoundedCase {
  std::string count_sql;
  std::string bounded;
};

class PageShellBoundedCounts : public ::testing::TestWithParam<BoundedCase> {};

// The limit sits in an inner query, so SQLite can stop after 999 matching rows instead of walking
// the whole table.
TEST_P(PageShellBoundedCounts, StopAtTheCapInsideTheDatabase) {
  EXPECT_EQ(bounded_count_sql(GetParam().count_sql, 999), GetParam().bounded);
}

// The statements are compared as exact text. A plain head becomes SELECT 1, a DISTINCT head keeps
// its column so that a customer with several invoices counts once, and a COUNT(*) deeper in the
// statement stays as it is. The placeholders keep their number and order, so the same values can
// be bound.
INSTANTIATE_TEST_SUITE_P(
    PageShell, PageShellBoundedCounts,
    ::testing::Values(
        BoundedCase{"SELECT COUNT(*) FROM t WHERE a = ?", "SELECT COUNT(*) FROM (SELECT 1 FROM t WHERE a = ? LIMIT 999)"},
        BoundedCase{"SELECT COUNT(DISTINCT i.customer_id) FROM sales_invoices i WHERE i.business_id = ?",
                    "SELECT COUNT(*) FROM (SELECT DISTINCT i.customer_id FROM sales_invoices i WHERE i.business_id = ? "
                    "LIMIT 999)"},
        BoundedCase{"SELECT COUNT(*) FROM a WHERE EXISTS (SELECT COUNT(*) FROM b)",
                    "SELECT COUNT(*) FROM (SELECT 1 FROM a WHERE EXISTS (SELECT COUNT(*) FROM b) LIMIT 999)"}));

// COUNT(id) is refused along with a plain column: it skips rows where id is NULL, and counting
// rows of an inner SELECT 1 would include them.
TEST(PageShellBoundedCounts, AStatementWithoutACountHeadIsRefused) {
  EXPECT_THROW((void)bounded_count_sql("SELECT id FROM t", 999), std::logic_error);
  EXPECT_THROW((void)bounded_count_sql("SELECT COUNT(id) FROM t", 999), std::logic_error);
}

// Each test has its own home folder and engine, and the database has no tables until migrate() is
// called. That lets a test watch the counting on an empty database too.
class PageShellCountPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // Logging is pointed at this test's own logs folder, because log_text() reads the warnings
    // back from there. It is forced since each test comes with a new home.
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    // watch_counts is not handed any runners by count(), so they have to be installed before the
    // first call.
    install_count_runners(module_catalogue().count_runners());
  }
  // Business 1 gets two open periods and a closed one, 1000 unreconciled bank lines and a
  // reconciled one. Business 2 gets an open period and an unreconciled line, which must not turn
  // up in the counts of business 1. The recursive query writes enough lines to reach the cap.
  void migrate() {
    db::run_migrations(*engine_, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
    script("INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Other');"
           "INSERT INTO fiscal_periods (business_id, period_name, status) VALUES (1, 'July', 'open'), "
           "(1, 'August', 'open'), (1, 'June', 'closed'), (2, 'July', 'open');"
           "INSERT INTO bank_accounts (id, business_id, account_name, currency, is_active) VALUES (1, 1, 'Stanbic', "
           "'UGX', 1), (2, 2, 'Other', 'UGX', 1);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
           "INSERT INTO bank_transactions (bank_account_id, is_reconciled) SELECT 1, 0 FROM n;"
           "INSERT INTO bank_transactions (bank_account_id, is_reconciled) VALUES (1, 1), (2, 0);");
  }
  // Runs in a write transaction of its own and commits before returning, so the separate session
  // that count() opens sees the change.
  void script(const std::string& sql) {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    s.execute_script(sql);
    s.commit();
  }
  // The set sorts bank_items_not_matched before period_still_open, yet the tests below expect
  // period_still_open to survive when the bank count fails. The order of counting therefore comes
  // from the pass and not from the order of these keys.
  WatchCounts count(const std::set<std::string, std::less<>>& keys,
                    std::chrono::duration<double> budget = std::chrono::duration<double>(0.2)) {
    db::Session s(*engine_);
    s.begin(db::TxMode::Read);
    return watch_counts(s, {1, 1, std::nullopt, std::nullopt}, keys, budget);
  }
  [[nodiscard]] std::string log_text() const { return testing::read_file(home_.data_dir() / "logs" / "tavrio.log"); }

  // Declared before the engine on purpose: members are destroyed in reverse order, so the engine
  // is gone before its home folder is given up.
  testing::TempHome home_;
  std::unique_ptr<db::Engine> engine_;
};

// migrate() is left out here, so a query would hit a missing table and leave the warning in the
// log. An empty result together with a log without it shows that nothing was asked of the
// database.
TEST_F(PageShellCountPass, NoWatchKeysMeansNoQueryEvenWithoutTables) {
  EXPECT_TRUE(count({}).empty());
  EXPECT_EQ(log_text().find("Navigation counts omitted"), std::string::npos);
}

// Of the four periods, June is closed and one July belongs to business 2, which leaves 2. The 1000
// open bank lines come back as the cap. The timesheet key has no count behind it, so it must be
// absent from the map.
TEST_F(PageShellCountPass, CountsTheBusinessOnlyAndStopsAtTheCap) {
  migrate();
  const auto counts = count({"period_still_open", "bank_items_not_matched", "timesheets_to_approve"});
  EXPECT_EQ(counts, (WatchCounts{{"period_still_open", 2}, {"bank_items_not_matched", WATCH_COUNT_CAP}}))
      << "a key without its count yet is left out, not 0";
}

// The failure must not throw out of the pass or cost the count already made: the periods are
// counted first and stay in the result, and the log names the exception and the missing table.
TEST_F(PageShellCountPass, AMissingTableEndsThePassWithOneWarningAndKeepsEarlierCounts) {
  migrate();
  script("DROP TABLE bank_transactions;");
  EXPECT_EQ(count({"period_still_open", "bank_items_not_matched"}), (WatchCounts{{"period_still_open", 2}}));
  EXPECT_NE(log_text().find("Navigation counts omitted after SQLite::Exception: no such table: bank_transactions"),
            std::string::npos)
      << log_text();
}

// In the view, min(i, 1) is 1 for each i from 1 up, so every line looks reconciled and none
// matches. The row limit of the bounded count is then never reached, and the statement can end
// early only by being interrupted.
TEST_F(PageShellCountPass, TheDeadlineInterruptsAStatementAndLaterCountsAreAbsent) {
  migrate();
  // Statement lines that never match, without end: only the deadline stops the count.
  script("DROP TABLE bank_transactions;"
         "CREATE VIEW bank_transactions AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
         "WHERE i < 1000000000000) SELECT i AS id, 1 AS bank_account_id, min(i, 1) AS is_reconciled FROM n;");
  // The budget is 0.2 s; the bound is generous so that only a count that ran on (for hours) fails it.
  const auto started = std::chrono::steady_clock::now();
  // The period count finishes well within the budget and is kept; the bank count then uses up the
  // rest of it.
  const auto counts = count({"period_still_open", "bank_items_not_matched"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_EQ(counts, (WatchCounts{{"period_still_open", 2}}));
  EXPECT_NE(log_text().find("Navigation counts omitted after SQLite::Exception: interrupted"), std::string::npos)
      << log_text();

  // A new session on the same engine runs a query of 300000 steps. If the expired deadline were
  // still attached to the connection, this query would be interrupted as well.
  db::Session s(*engine_);
  EXPECT_EQ(s.scalar_int64("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                           "SELECT count(*) FROM n"),
            300000)
      << "the connection carries no deadline afterwards";
}

// ---- The context step and the dashboard ---------------------------------------------------------------------

class PageShell : public testing::ShopFixture {
 protected:
  // The result of the update check lives outside the fixture's database, so without this reset a
  // banner stored by one test would show up in the next.
  void TearDown() override { updater::store_latest_check(std::nullopt); }

  // The request for the page as a user guard leaves it: resolved to the user of that id, or to nobody.
  void prepare(web::Request& request, const std::string& path, std::optional<std::int64_t> user_id) {
    request.attach_engine(&engine());
    request.path = path;
    // The first field is true for nobody as well: it says that the user has been looked up, so the
    // null pointer means signed out and not undecided.
    request.user_marker = {true, user_id ? std::make_shared<const User>(user(*user_id)) : nullptr};
  }
  // Builds a new request on each call, so nothing kept on a request can carry over from one
  // context to the next.
  json context_for(const std::string& path, std::optional<std::int64_t> user_id) {
    web::Request request;
    prepare(request, path, user_id);
    return _nav_context(request);
  }
  // Writes the path straight into the row, without an upload, so a test can remove the file while
  // the row still points to it.
  void set_logo(const std::string& path) {
    (void)insert("UPDATE businesses SET logo_path = ? WHERE id = ?", path, business_id_);
  }
};

// Goes through the real server. Accounting is switched on and given an open period so that the
// rail has a Finance group with something to count. Words are looked up in the visible text,
// attributes such as the form action in the raw body.
TEST_F(PageShell, TheDashboardShowsTheFrameAndAWelcomeForTheBusiness) {
  enable_modules({"accounting"});
  (void)insert("INSERT INTO fiscal_periods (business_id, period_name, status) VALUES (?, 'July', 'open')",
               business_id_);
  const auto page = signed_in(owner_id_)->get("/dashboard");
  ASSERT_EQ(page.status, 200) << page.body;
  const auto text = testing::html_text(page.body);
  for (const auto* expected : {"Welcome, Amina", "Kato Hardware", "Amina Nakato", "Owner", "Finance",
                               "Period still open", "Head Office", "Wandegeya"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(page.body.find("name=\"q\""), std::string::npos) << "the search box";
  EXPECT_NE(page.body.find("action=\"/branch/switch\""), std::string::npos) << "two branches: the switcher";
  EXPECT_EQ(text.find("Back to"), std::string::npos) << "the dashboard has no back link";
}

// The migration failure is recorded first, so its absence from the signed-out context is a
// decision and not a lack of anything to show. The other keys are present but null or empty, while
// the warning's key is left out altogether.
TEST_F(PageShell, ASignedOutPageGetsTheSignedOutKeysAndNoMigrationWarning) {
  updater::mark_migration_failed("no such column", "/tmp/backup.db");
  const auto context = context_for("/login", std::nullopt);
  EXPECT_TRUE(context["current_user"].is_null());
  EXPECT_TRUE(context["rail_groups"].empty());
  EXPECT_TRUE(context["page_back"].is_null());
  EXPECT_EQ(context["company_name"], "");
  EXPECT_FALSE(context.contains("migration_warning"));
  // A new client without a session asks for the real login page, which must carry no link text of
  // the frame.
  EXPECT_EQ(testing::html_text(testing::TestClient(server_->port()).get("/login").body).find("Dashboard"),
            std::string::npos);
}

// Both banners are given something to say before the context is built. The owner's two branches
// are both offered, and the back link has the same value that navigate() yields for this path.
TEST_F(PageShell, ASignedInPageGetsTheUserTheBranchesTheNavigationAndTheBanners) {
  updater::mark_migration_failed("no such column", "/tmp/backup.db");
  updater::store_latest_check(updater::UpdateInfo{"9.9.0", "", "", "Faster reports", std::nullopt, true});
  const auto context = context_for("/core/users/5/edit", owner_id_);
  EXPECT_EQ(context["current_user_name"], "Amina Nakato");
  EXPECT_EQ(context["current_user_initials"], "AN");
  EXPECT_EQ(context["current_user_role"], "Owner");
  EXPECT_EQ(context["company_name"], "Kato Hardware");
  EXPECT_EQ(context["active_branch"]["branch_name"], "Head Office");
  EXPECT_EQ(context["switchable_branches"].size(), 2u);
  EXPECT_EQ(context["page_back"], (json{{"url", "/core/users"}, {"label", "Back to users"}}));
  EXPECT_EQ(context["administration_area"], "System");
  EXPECT_EQ(context["settings_navigation"]["url"], "/core/modules");
  EXPECT_EQ(context["migration_warning"], updater::MIGRATION_WARNING_TEXT);
  EXPECT_EQ(context["update_info"]["version"], "9.9.0");
  EXPECT_TRUE(context["company_logo_url"].is_null());
  // nav_groups holds the rail's groups by name; for the owner, System is the last of them.
  EXPECT_EQ(context["nav_groups"]["System"]["heading"], context["rail_groups"].back()["heading"]);
}

// The rail is drawn into HTML once per kept rail, so its text must depend on the rail's groups alone: every name
// the rail's template reads is found on the rail's own groups, sections and items before any outer value.
TEST_F(PageShell, TheRailsHtmlReadsNothingButTheRail) {
  enable_modules({"accounting"});
  (void)insert("INSERT INTO fiscal_periods (business_id, period_name, status) VALUES (?, 'July', 'open')",
               business_id_);
  const auto context = context_for("/accounting/periods", owner_id_);
  const json rail = {{"rail_groups", context["rail_groups"]}};
  // Each of these names is one the rail could use itself, and each holds a value that would change
  // the HTML if the template fell through to the outer frame, for instance for an item that has no
  // count of its own.
  const json outer = {{"count", 77},        {"count_label", "seventy-seven"}, {"danger", true}, {"current", true},
                      {"open", true},       {"url", "/elsewhere"},          {"name", "Stranger"}, {"icon", "x"},
                      {"heading", "Other"}, {"sections", json::array({{{"name", "Other section"}}})},
                      {"items", json::array({{{"name", "Other item"}}})}};
  const auto& engine = templates()->engine();
  const auto alone = engine.render("_rail.html", rail);
  // The rail comes last and so is searched before the outer values. ViewFrames holds pointers, so
  // both objects must live until the render returns.
  EXPECT_EQ(engine.render("_rail.html", ViewFrames{&outer, &rail}), alone);
  // The HTML handed to the page must equal a new drawing of the same groups, or a kept rail could
  // differ from the groups beside it.
  EXPECT_EQ(context["rail_html"], alone);
  const auto text = testing::html_text(alone);
  for (const auto* expected : {"Finance", "Period still open"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  for (const auto* stranger : {"Stranger", "seventy-seven", "/elsewhere", "Other"}) {
    EXPECT_EQ(alone.find(stranger), std::string::npos) << stranger;
  }
  // The current mark is part of the rail's groups, so rails for different pages are different
  // inputs and cannot share one text.
  EXPECT_NE(alone.find("aria-current=\"page\""), std::string::npos) << "the page's own item is current";
}

// The empty last name must leave neither a trailing space in "Okello" nor a second initial. The
// clerk belongs to one branch, so the list for switching is empty instead of holding that single
// branch.
TEST_F(PageShell, AUserWithoutTheSettingsCodeHasNoSettingsEntryAndOneBranch) {
  const auto clerk = add_user("okello", "Okello", "", add_role("Clerk", {"core.manage_users"}), head_office_id_);
  const auto context = context_for("/core/users", clerk);
  EXPECT_TRUE(context["settings_navigation"].is_null());
  EXPECT_EQ(context["current_user_name"], "Okello");
  EXPECT_EQ(context["current_user_initials"], "O");
  EXPECT_TRUE(context["switchable_branches"].empty()) << "tied to the head office only";
  EXPECT_EQ(context["page_back"]["label"], "Back to dashboard");
}

// Three outcomes hang on the codes: the clerk gets the system block without the settings block,
// and the seller, whose crm.view opens neither, gets no menu.
TEST_F(PageShell, TheSettingsMenuShowsOnlyTheBlocksThatHaveLinks) {
  const auto clerk = add_user("okello", "Okello", "", add_role("Clerk", {"core.manage_users"}), head_office_id_);
  const auto seller = add_user("sara", "Sara", "", add_role("Seller", {"crm.view"}), head_office_id_);
  const auto clerk_page = signed_in(clerk)->get("/dashboard");
  ASSERT_EQ(clerk_page.status, 200);
  // Searched with its closing tag, because a system link is called Business too and the bare word
  // would not prove that the heading is there.
  EXPECT_NE(clerk_page.body.find(">Business</p>"), std::string::npos) << "the clerk has system links";
  EXPECT_EQ(clerk_page.body.find(">Installation</p>"), std::string::npos) << "but no settings links";
  const auto seller_page = signed_in(seller)->get("/dashboard");
  ASSERT_EQ(seller_page.status, 200);
  EXPECT_EQ(seller_page.body.find("rail-admin"), std::string::npos) << "no admin links: no Settings menu at all";
  EXPECT_EQ(seller_page.body.find("action=\"/branch/switch\""), std::string::npos) << "one branch: no switcher";
}

TEST_F(PageShell, TheBranchSwitchKeepsABranchThePersonMaySeeAndReturnsToAPageOfThisSite) {
  auto client = signed_in(owner_id_);
  // This first page also sets the CSRF cookie, which switch_to reads and dereferences without a
  // check, so it has to come before any switch.
  ASSERT_EQ(client->get("/dashboard").status, 200);
  const auto switch_to = [&](std::int64_t branch, const std::string& next) {
    return client->post_form("/branch/switch", {{"csrf_token", *client->cookie(CSRF_COOKIE_NAME)},
                                                {"branch_id", std::to_string(branch)}, {"next", next}});
  };
  // Loads the dashboard anew each time, so the answer shows what later requests see and not what
  // the switch replied.
  const auto selected = [&](std::int64_t branch) {
    return client->get("/dashboard").body.find("<option value=\"" + std::to_string(branch) + "\" selected>") !=
           std::string::npos;
  };
  ASSERT_TRUE(selected(head_office_id_));

  // The ampersand is escaped for the attribute, and the %2F stays encoded: decoding it would bring
  // the person back to a different address.
  const auto page = client->get("/core/audit-log?action=update&table_name=users%2Fx");
  EXPECT_NE(page.body.find("name=\"next\" value=\"/core/audit-log?action=update&amp;table_name=users%2Fx\""),
            std::string::npos)
      << "the form brings the person back to the page as it was asked for";
  const auto moved = switch_to(second_branch_id_, "/core/audit-log?action=update");
  EXPECT_EQ(moved.status, 303);
  EXPECT_EQ(moved.header("Location"), "/core/audit-log?action=update");
  EXPECT_TRUE(selected(second_branch_id_));

  // The branch exists and is active but belongs to another business. The request is still answered
  // with a redirect, so the check is that the selection stays on the second branch.
  const auto other_business = insert("INSERT INTO businesses (business_name, country) VALUES ('Other', 'Uganda')");
  const auto foreign_branch = add_branch("OTH", "Other Shop", true, other_business);
  EXPECT_EQ(switch_to(foreign_branch, "/dashboard").status, 303);
  EXPECT_TRUE(selected(second_branch_id_)) << "a branch outside the person's list changes nothing";

  // Each of these must fall back to the dashboard. Browsers read a leading "//" or "/\" as the
  // start of another host, a word without a slash would be resolved against the current page, and
  // a line break would end the Location header early.
  for (const auto* next : {"", "dashboard", "//evil.example/", "/\\evil.example/", "https://evil.example/",
                           "/a\r\nSet-Cookie: x=1"}) {
    EXPECT_EQ(switch_to(head_office_id_, next).header("Location"), "/dashboard") << next;
  }
  // A branch that is not a number is a malformed form and answers 422, unlike a well-formed number
  // outside the person's list, which redirects.
  EXPECT_EQ(client->post_form("/branch/switch", {{"csrf_token", *client->cookie(CSRF_COOKIE_NAME)},
                                                 {"branch_id", "second"}})
                .status,
            422);
  // The owner has switched branches by now, yet the user row still names none: the choice is kept
  // elsewhere.
  EXPECT_EQ(user(owner_id_).branch_id, std::nullopt) << "the person's own record never changes";
}

TEST_F(PageShell, TheLogoLinkCarriesTheFilesTimeAndDisappearsWithTheFile) {
  const auto logo = settings().uploads_dir() / "business_logo.png";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the context looks at it.
  std::ofstream(logo) << "png";
  set_logo(logo.string());
  const auto url = context_for("/dashboard", owner_id_)["company_logo_url"].get<std::string>();
  EXPECT_TRUE(url.starts_with("/core/logo-file?v=")) << url;
  // Some value must follow "v=", since a changing value is what makes a browser fetch a replaced
  // logo again.
  EXPECT_GT(url.size(), std::string("/core/logo-file?v=").size());
  // The row still holds the path, so the null link shows that the file itself is looked for at
  // each render.
  std::filesystem::remove(logo);
  EXPECT_TRUE(context_for("/dashboard", owner_id_)["company_logo_url"].is_null());
}

// A period is added between the two renders inside the scope, so a second count would give 2 and
// the expected pair of 1 and 1 proves that the first was reused.
TEST_F(PageShell, TwoRendersInOneRequestCountBadgesOnce) {
  enable_modules({"accounting"});
  const auto add_open_period = [this] {
    (void)insert("INSERT INTO fiscal_periods (business_id, period_name, status) VALUES (?, 'Open', 'open')",
                 business_id_);
  };
  add_open_period();
  web::Request request;
  prepare(request, "/dashboard", owner_id_);
  std::vector<json> finance_counts;
  const auto render = [&](web::Request& r) {
    finance_counts.push_back(_nav_context(r)["nav_groups"]["Finance"]["count"]);
    add_open_period();
    finance_counts.push_back(_nav_context(r)["nav_groups"]["Finance"]["count"]);
    return web::Response::text("");
  };
  (void)navigation_counts_scope()(request, render);
  EXPECT_EQ(finance_counts, (std::vector<json>{1, 1}));
  // The same request is used again after the scope has ended. Two periods exist by now, and the
  // new count sees both.
  EXPECT_EQ(_nav_context(request)["nav_groups"]["Finance"]["count"], 2) << "outside a request every render counts";
}

TEST_F(PageShell, ABadgeIsKeptForAFewSecondsAndDroppedByItsOwnUsersWrite) {
  enable_modules({"accounting"});
  const auto clock = std::make_shared<FixedClock>(*parse_utc("2026-07-01 08:00:00"));
  set_clock(clock);
  // Puts the system clock back however the test ends; otherwise later tests would run at the fixed
  // time.
  const ScopeExit system_clock([] { set_clock(nullptr); });
  // Has the owner's role, so the two people differ in who they are and not in what they may see.
  const auto someone_else = add_user("clerk", "Sarah", "Nambi", owner_role_id_);
  // Uses a new request for each call, so whatever survives between two pages is kept outside the
  // request. A write goes through the scope without building a context and so returns null.
  const auto serve = [this](const char* method, std::int64_t user_id) {
    web::Request request;
    prepare(request, "/dashboard", user_id);
    request.method = method;
    json count;
    (void)navigation_counts_scope()(request, [&](web::Request& r) {
      if (r.is_safe_method()) count = _nav_context(r)["nav_groups"]["Finance"]["count"];
      return web::Response::text("");
    });
    return count;
  };
  struct Step {
    const char* what;
    std::chrono::seconds later;
    const char* write_by;  // "", "owner" or "someone else"
    int open_periods;      // before the page
    int shown;
  };
  // In seconds from the start: the page at 0 counts 1 and keeps it; at 4 a second period exists
  // but 1 still shows; at 5 the window is over and 2 is counted. At 6 there are three periods, but
  // the other user's write leaves the kept 2. The owner's write at the same moment drops it, and 3
  // shows.
  const Step steps[] = {
      {"the first page counts", std::chrono::seconds(0), "", 1, 1},
      {"within the window the kept count shows", std::chrono::seconds(4), "", 2, 1},
      {"after the window it counts again", std::chrono::seconds(1), "", 2, 2},
      {"another user's write keeps the owner's counts", std::chrono::seconds(1), "someone else", 3, 2},
      {"the owner's own write drops them", std::chrono::seconds(0), "owner", 3, 3},
  };
  int open_periods = 0;
  for (const auto& step : steps) {
    // The periods are inserted directly and not through a request, so adding them does not drop
    // the kept counts by itself.
    for (; open_periods < step.open_periods; ++open_periods) {
      (void)insert("INSERT INTO fiscal_periods (business_id, period_name, status) VALUES (?, ?, 'open')",
                   business_id_, "Open " + std::to_string(open_periods));
    }
    clock->set(clock->now() + step.later);
    // The write has to come before the page of the same step, because its effect is read from that
    // page.
    if (std::string_view(step.write_by) == "owner") (void)serve("POST", owner_id_);
    if (std::string_view(step.write_by) == "someone else") (void)serve("POST", someone_else);
    EXPECT_EQ(serve("GET", owner_id_), step.shown) << step.what;
  }
}

// The redirect replaces the dashboard while notes are waiting, so the page is not drawn at all in
// this case.
TEST_F(PageShell, PendingReleaseNotesComeBeforeTheDashboard) {
  updater::mark_pending_whats_new("1.2.0", "Faster reports");
  const auto page = signed_in(owner_id_)->get("/dashboard");
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.header("Location"), "/updater/whats-new");
}

// The context test above checks the keys alone; here both messages have to reach the visible text
// of a served page.
TEST_F(PageShell, TheBannersShowInTheFrame) {
  updater::mark_migration_failed("no such column", "/tmp/backup.db");
  updater::store_latest_check(updater::UpdateInfo{"9.9.0", "", "", "", std::nullopt, true});
  const auto text = testing::html_text(signed_in(owner_id_)->get("/dashboard").body);
  EXPECT_NE(text.find(updater::MIGRATION_WARNING_TEXT), std::string::npos);
  EXPECT_NE(text.find("Tavrio 9.9.0 is available."), std::string::npos);
}

}  // namespace
}  // namespace tavrio

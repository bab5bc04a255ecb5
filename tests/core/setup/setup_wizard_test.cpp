// The first-run setup wizard: the gate in front of every request, the four steps through the running server,
// and the owner step's services.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <thread>

#include "app/base/log.hpp"
#include "app/config.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/setup/setup_data.hpp"
#include "app/core/setup/setup_wizard.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

using testing::HttpResult;
using testing::TestClient;

// Runs the wizard against a live server on a temporary home and checks the answers, the page text
// and the rows left in the database. Requests take two roads: TestClient speaks HTTP and keeps
// cookies, while get_from hands a request straight to the application so that a test can choose
// the sender's address. The fixture builds a new home, server and browser for each test, so rows
// never leak between tests. The later steps need the business row, so many tests begin with
// post_business; the existence of a user is what ends setup.
constexpr const char* kRemoteAddress = "192.168.1.20";
constexpr const char* kLocalAddress = "127.0.0.1";

// The whole road of one GET, as if it came from that address.
web::Response get_from(Application& app, const std::string& path, const std::string& remote_address) {
  web::Request request;
  request.method = "GET";
  request.path = path;
  // The address is plain data here because no socket is involved; a real connection from the test
  // process could not pose as another machine. The request carries no cookies, so it also stands
  // for a browser that has never visited.
  request.remote_addr = remote_address;
  return app.web().handle(request);
}

class SetupWizardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // home_ is already constructed when SetUp runs, so the settings are read with the temporary
    // home in place. Logging is configured again for each test in the same process, hence the
    // force argument.
    log::configure_logging(settings().logs_dir(), log::MAX_BYTES, log::BACKUP_COUNT, /*force=*/true);
    server_ = std::make_unique<testing::TestServer>();
    // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, which copes
    // with the client_ that was never made: resetting an empty unique_ptr does nothing.
    ASSERT_TRUE(server_->started()) << server_->startup_error().value_or("did not start");
    client_ = browser();
  }
  void TearDown() override {
    client_.reset();
    server_.reset();
  }

  // The running server's own engine, so the tests read and write the same database as its
  // handlers.
  db::Engine& engine() { return server_->app().engine(); }

  // A browser that opened the wizard, so that it holds the CSRF cookie.
  std::unique_ptr<TestClient> browser() {
    auto client = std::make_unique<TestClient>(server_->port());
    (void)client->get("/setup/business");
    return client;
  }

  static HttpResult post(TestClient& client, const std::string& path, std::map<std::string, std::string> fields) {
    // emplace leaves an existing key alone, so a test may pass a csrf_token of its own and it is
    // kept. Otherwise the field repeats the cookie's value; a client without the cookie sends an
    // empty token.
    fields.emplace("csrf_token", client.cookie(CSRF_COOKIE_NAME).value_or(""));
    return client.post_form(path, fields);
  }
  HttpResult post(const std::string& path, std::map<std::string, std::string> fields) {
    return post(*client_, path, std::move(fields));
  }

  // Goes around HTTP and client_'s cookies. Use it where the sender's address matters, and client_
  // where the session or the CSRF token does.
  web::Response handle(const std::string& path, const std::string& remote_address) {
    return get_from(server_->app(), path, remote_address);
  }

  // A user added behind the wizard's back: setup is complete from now on.
  void add_user() {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // The subquery picks the id of the one business, so post_business has to run first; with no
    // business it yields NULL. The hash is a dummy, since no test signs in as this user.
    s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash) "
              "VALUES ((SELECT id FROM businesses), 'Amina', 'Nakato', 'amina', 'x')");
    // The server reads through sessions of its own, so the new user counts for the gate only once
    // this is committed.
    s.commit();
  }

  void post_business(const std::string& name = "Kato Hardware") {
    // A refused form answers 400, so 303 means the step was saved. ASSERT returns from this helper
    // only: on failure the calling test is marked failed but carries on.
    ASSERT_EQ(post("/setup/business", {{"business_name", name}}).status, 303);
  }

  // Opens a new session for each query, so it sees what the handlers have committed by then. An
  // empty result is never equal to an expected text, so a missing row fails the comparison.
  std::optional<std::string> text(const std::string& sql) {
    db::Session s(engine());
    return s.scalar_text(sql);
  }
  std::int64_t count(const std::string& sql) {
    db::Session s(engine());
    // The fallback is -1 and not 0, so a query that yields nothing cannot pass for a count of
    // zero. Tests also use this helper to read a single integer column, such as
    // prices_include_vat.
    return s.scalar_int64(sql).value_or(-1);
  }
  std::vector<std::string> module_rows() {
    db::Session s(engine());
    std::vector<std::string> keys;
    // The order by key matches the iteration order of the sets that modules::resolve returns, so
    // the two can be compared as vectors without further sorting.
    auto q = s.query("SELECT key FROM enabled_modules ORDER BY key");
    while (q.next()) keys.push_back(q.text(0));
    return keys;
  }

  static bool shows(const HttpResult& result, const std::string& sentence) {
    // Searches the page's text and not its markup. What a form field was filled with sits in a
    // value attribute, so tests for that search result.body directly.
    return testing::html_text(result.body).find(sentence) != std::string::npos;
  }

  // Declared before the server and the client, so it is constructed first and destroyed last: the
  // home exists for as long as a server may be using it.
  testing::TempHome home_;
  std::unique_ptr<testing::TestServer> server_;
  std::unique_ptr<TestClient> client_;
};

// ---- The gate

using SetupWizardGate = SetupWizardTest;

TEST_F(SetupWizardGate, BeforeSetupThisComputerIsSentToTheWizardAndOtherMachinesAreRefused) {
  const auto local = handle("/dashboard", kLocalAddress);
  EXPECT_EQ(local.status, 303);
  // The redirect goes to /setup, which picks the step, and not to a step itself.
  EXPECT_EQ(local.header("Location"), "/setup");

  // The wizard's own pages and the sign-in page are in the list as well: until setup is done
  // another machine can neither carry out the setup nor reach a form, and gets one plain-text
  // sentence whatever it asks for.
  for (const auto* path : {"/dashboard", "/setup/business", "/setup", "/login"}) {
    const auto remote = handle(path, kRemoteAddress);
    EXPECT_EQ(remote.status, 403) << path;
    EXPECT_EQ(remote.body, setup::NOT_SET_UP_MESSAGE) << path;
    EXPECT_TRUE(remote.content_type.starts_with("text/plain")) << remote.content_type;
  }
  // The step must answer by itself for this computer; if the gate redirected it too, the browser
  // would go round in a loop.
  EXPECT_EQ(handle("/setup/business", kLocalAddress).status, 200);
}

// No business or user exists here, so these are the requests the gate lets through before setup,
// even from a machine whose page requests get 403.
TEST_F(SetupWizardGate, StaticFilesAreServedToEveryMachine) {
  EXPECT_EQ(handle("/static/css/tavrio.css", kLocalAddress).status, 200);
  EXPECT_EQ(handle("/static/css/tavrio.css", kRemoteAddress).status, 200);
}

TEST_F(SetupWizardGate, OnceAUserExistsTheWizardSendsEveryoneToSignInAndTheRestPasses) {
  post_business();
  // The row appears while the server is running, so the gate has to notice it without a restart.
  add_user();
  for (const auto* address : {kLocalAddress, kRemoteAddress}) {
    const auto wizard = handle("/setup/business", address);
    EXPECT_EQ(wizard.status, 303) << address;
    EXPECT_EQ(wizard.header("Location"), "/login") << address;
    // /login has to pass the gate now, since it is where the wizard's pages redirect to.
    EXPECT_EQ(handle("/login", address).status, 200) << address;
  }
}

TEST_F(SetupWizardGate, AFreshApplicationDoesNotInheritAnEarlierApplicationsCompletedSetup) {
  post_business();
  add_user();
  // Makes the first application see its own setup as complete before it goes away. Without this
  // request, an answer remembered for the whole process might never have been stored, and the
  // check below would prove little.
  ASSERT_EQ(handle("/setup", kLocalAddress).header("Location"), "/login");

  server_.reset();
  // The second server needs a home of its own, with no users in it. It is declared before the
  // server, so it also outlives it.
  testing::TempHome fresh_home;
  testing::TestServer fresh;
  ASSERT_TRUE(fresh.started());
  EXPECT_EQ(get_from(fresh.app(), "/dashboard", kLocalAddress).header("Location"), "/setup");
}

// ---- The whole wizard

using SetupWizardFlow = SetupWizardTest;

TEST_F(SetupWizardFlow, AFullRunEndsWithTheOwnerSigningIn) {
  // /setup is asked again before each step below, and its answer moves on only as steps are saved:
  // business, category, branch, owner, and finally /login.
  EXPECT_EQ(client_->get("/setup").header("Location"), "/setup/business");
  EXPECT_EQ(post("/setup/business", {{"business_name", "Kato Hardware"}, {"tin_number", "1000123456"},
                                     {"vat_registered", "yes"}, {"financial_year_start_month", "1"}})
                .header("Location"),
            "/setup/category");
  EXPECT_EQ(client_->get("/setup").header("Location"), "/setup/category");
  EXPECT_EQ(client_->get("/setup/category").status, 200);
  EXPECT_EQ(post("/setup/category", {{"category", "retail"}}).header("Location"), "/setup/branch");
  EXPECT_EQ(client_->get("/setup").header("Location"), "/setup/branch");
  EXPECT_EQ(client_->get("/setup/branch").status, 200);
  // The branch name is left blank on purpose; the stored row further down shows the default, Head
  // Office.
  EXPECT_EQ(post("/setup/branch", {{"branch_name", ""}, {"district", "Kampala"}}).header("Location"),
            "/setup/owner");
  EXPECT_EQ(client_->get("/setup").header("Location"), "/setup/owner");
  EXPECT_EQ(client_->get("/setup/owner").status, 200);
  // With no username typed, the phone number takes its place, in international form: "0772 123456"
  // loses its space and its leading 0 becomes +256, giving +256772123456.
  const auto owner = post("/setup/owner", {{"full_name", "Amina Nakato"}, {"phone", "0772 123456"},
                                           {"username", ""}, {"password", "secret-pw"}});
  EXPECT_EQ(owner.status, 303);
  EXPECT_EQ(owner.header("Location"), "/login");

  EXPECT_EQ(count("SELECT count(*) FROM audit_log"), 0) << "nobody is signed in to be recorded";
  {
    db::Session s(engine());
    // These are inner joins, so an owner without a role or a branch would give no row at all.
    // Finding one proves both links as well as the values.
    auto q = s.query("SELECT u.first_name, u.last_name, u.username, u.phone, u.must_change_password, u.is_active, "
                     "r.role_name, r.is_system_role, b.branch_code, b.branch_name, b.district "
                     "FROM users u JOIN roles r ON r.id = u.role_id JOIN branches b ON b.id = u.branch_id");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.text(0), "Amina");
    EXPECT_EQ(q.text(1), "Nakato");
    EXPECT_EQ(q.text(2), "+256772123456");
    EXPECT_EQ(q.text(3), "+256772123456");
    // The owner chose this password during setup, so no change is demanded at the first sign-in.
    EXPECT_FALSE(q.boolean(4));
    EXPECT_TRUE(q.boolean(5));
    EXPECT_EQ(q.text(6), "Owner");
    EXPECT_TRUE(q.boolean(7));
    EXPECT_EQ(q.text(8), "HQ");
    EXPECT_EQ(q.text(9), "Head Office");
    EXPECT_EQ(q.text(10), "Kampala");
    EXPECT_FALSE(q.next());
  }
  // Checked before the comparison below, which would also hold with both tables empty. Together
  // they say that the Owner role holds the whole permission catalogue.
  EXPECT_GT(count("SELECT count(*) FROM permissions"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM role_permissions"), count("SELECT count(*) FROM permissions"));

  const auto wizard = client_->get("/setup/business");
  EXPECT_EQ(wizard.status, 303);
  EXPECT_EQ(wizard.header("Location"), "/login");

  // The answer is kept in a variable because the message is shown once: asking for the page again
  // would no longer contain it, as the next request by the same browser confirms.
  const auto handover = client_->get("/login");
  EXPECT_TRUE(shows(handover, "Setup is complete. Sign in as +256772123456."));
  EXPECT_NE(handover.body.find(R"(value="+256772123456")"), std::string::npos) << "the username is filled in";
  EXPECT_FALSE(shows(client_->get("/login"), "Setup is complete.")) << "said once";
  EXPECT_FALSE(shows(browser()->get("/login"), "Setup is complete.")) << "only to the browser that finished setup";
  // Signs in with the stored form of the number and the password typed in step 4, which proves
  // that the saved hash belongs to that password.
  const auto signed_in = post("/login", {{"username", "+256772123456"}, {"password", "secret-pw"}});
  EXPECT_EQ(signed_in.status, 303);
  EXPECT_EQ(signed_in.header("Location"), "/dashboard");
  EXPECT_TRUE(client_->cookie(SESSION_COOKIE_NAME).has_value());
}

TEST_F(SetupWizardFlow, EveryFormCarriesTheCsrfTokenAndAPostWithoutItIsRefused) {
  post_business();
  // The hidden field must hold the same value as the browser's cookie. The "?" fallback keeps a
  // missing cookie from matching a field with an empty value.
  const auto field = R"(name="csrf_token" value=")" + client_->cookie(CSRF_COOKIE_NAME).value_or("?") + "\"";
  for (const auto* page : {"/setup/business", "/setup/category", "/setup/branch", "/setup/owner"}) {
    EXPECT_NE(client_->get(page).body.find(field), std::string::npos) << page;
  }
  // Calls post_form directly, since the fixture's post would add the token. The browser still
  // sends its cookie, so the cookie alone must not be enough.
  EXPECT_EQ(client_->post_form("/setup/business", {{"business_name", "Forged"}}).status, 403);
  EXPECT_EQ(text("SELECT business_name FROM businesses"), "Kato Hardware");
}

TEST_F(SetupWizardFlow, LaterStepsWithoutABusinessGoBackToTheFirst) {
  for (const auto* step : {"/setup/category", "/setup/branch", "/setup/owner"}) {
    EXPECT_EQ(client_->get(step).header("Location"), "/setup/business") << step;
    // The name and password would be acceptable to the owner step, so the redirect can only come
    // from the missing business and not from a refused field.
    EXPECT_EQ(post(step, {{"full_name", "Amina"}, {"password", "secret-pw"}}).header("Location"), "/setup/business")
        << step;
  }
  EXPECT_EQ(count("SELECT count(*) FROM users"), 0);
}

// The category and branch steps are optional: a business and an owner are enough. Without a head
// office the owner's branch stays NULL, and /setup goes to /login although two steps were never
// answered.
TEST_F(SetupWizardFlow, TheOwnerStepAloneFinishesSetupWithoutModulesOrHeadOffice) {
  post_business();
  EXPECT_EQ(post("/setup/owner", {{"full_name", "Amina"}, {"password", "secret-pw"}}).header("Location"), "/login");
  EXPECT_EQ(count("SELECT count(*) FROM users WHERE branch_id IS NULL"), 1);
  EXPECT_EQ(client_->get("/setup").header("Location"), "/login");
}

// ---- Step 1

using SetupWizardBusiness = SetupWizardTest;

TEST_F(SetupWizardBusiness, RefusalsReRenderTheFormWith400AndSaveNothing) {
  struct Case {
    const char* name;
    const char* tin;
    const char* sentence;
  };
  // The first name is only spaces, which counts as empty. The TINs each miss the rule narrowly:
  // nine digits, ten characters with a letter among them, and eleven digits.
  const Case cases[] = {
      {"  ", "", "Business name is required."},
      {"Kato Hardware", "123456789", "TIN must be exactly 10 digits — or leave it blank and fill it in later."},
      {"Kato Hardware", "10001234x6", "TIN must be exactly 10 digits — or leave it blank and fill it in later."},
      {"Kato Hardware", "10001234567", "TIN must be exactly 10 digits — or leave it blank and fill it in later."},
  };
  for (const auto& c : cases) {
    const auto r = post("/setup/business", {{"business_name", c.name}, {"tin_number", c.tin},
                                            {"trading_name", " Kato's "}, {"financial_year_start_month", "3"}});
    EXPECT_EQ(r.status, 400) << c.tin;
    EXPECT_TRUE(shows(r, c.sentence)) << c.tin;
    EXPECT_NE(r.body.find(std::string("value=\"") + c.tin + "\""), std::string::npos) << "the TIN is kept";
    // Month 3 is sent and not 7, the month used when none is given, so a form drawn afresh instead
    // of from the submitted values would fail here.
    EXPECT_NE(r.body.find(R"(<option value="3" selected>)"), std::string::npos) << "the month is kept";
  }
  EXPECT_EQ(count("SELECT count(*) FROM businesses"), 0);
}

TEST_F(SetupWizardBusiness, AFormWithoutTheBusinessNameFieldIsMalformed) {
  // A field that is absent differs from one left blank: a blank name gets the form back with 400,
  // while a request without the field is not this form at all and gets 422.
  EXPECT_EQ(post("/setup/business", {{"tin_number", ""}}).status, 422);
}

TEST_F(SetupWizardBusiness, StoresTrimmedValuesAndNullsForEmptyOnes) {
  ASSERT_EQ(post("/setup/business", {{"business_name", "  Kato Hardware "}, {"trading_name", "   "},
                                     {"tin_number", " 1000123456 "}, {"vat_registered", "yes"}})
                .status,
            303);
  db::Session s(engine());
  auto q = s.query("SELECT business_name, trading_name, tin_number, vat_registered, country FROM businesses");
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.text(0), "Kato Hardware");
  // The trading name was three spaces; trimming leaves nothing, and nothing is stored as NULL and
  // not as an empty string.
  EXPECT_TRUE(q.is_null(1));
  EXPECT_EQ(q.text(2), "1000123456");
  EXPECT_TRUE(q.boolean(3));
  // The form sent no country, so this value is filled in without being asked for.
  EXPECT_EQ(q.text(4), "Uganda");
}

TEST_F(SetupWizardBusiness, ASecondSubmissionUpdatesTheOneBusiness) {
  post_business("Kato Hardware");
  ASSERT_EQ(post("/setup/business", {{"business_name", "Kato General Stores"}, {"tin_number", ""},
                                     {"trading_name", "Kato's"}, {"vat_registered", "no"}})
                .status,
            303);
  EXPECT_EQ(count("SELECT count(*) FROM businesses"), 1);
  // In SQL, joining text with NULL gives NULL for the whole expression, so the blank TIN needs
  // ifnull to show up as a word.
  EXPECT_EQ(text("SELECT business_name || '|' || trading_name || '|' || ifnull(tin_number, 'null') FROM businesses"),
            "Kato General Stores|Kato's|null");
  const auto page = client_->get("/setup/business");
  EXPECT_NE(page.body.find(R"(value="Kato General Stores")"), std::string::npos);
  // Neither submission sent a month, so the page shows July, month 7, as selected.
  EXPECT_NE(page.body.find(R"(<option value="7" selected>)"), std::string::npos);
}

TEST(SetupWizardMonth, AnythingButAMonthNumberBecomesJuly) {
  // The rule is a whole number from 1 to 12 once spaces are trimmed. 0 and 13 lie just outside it,
  // " 3 " is accepted as 3, and "2.5" is not cut down to 2 but becomes 7.
  const std::pair<const char*, int> cases[] = {{"13", 7}, {"abc", 7}, {"", 7}, {"0", 7},  {"-3", 7},
                                               {"1", 1},  {"12", 12}, {" 3 ", 3}, {"2.5", 7}};
  for (const auto& [field, month] : cases) EXPECT_EQ(setup::financial_year_month(field), month) << field;
}

TEST_F(SetupWizardBusiness, Month13IsStoredAsJuly) {
  // A bad month is corrected and not refused: the post succeeds, unlike one with a bad TIN.
  ASSERT_EQ(post("/setup/business", {{"business_name", "Kato"}, {"financial_year_start_month", "13"}}).status, 303);
  EXPECT_EQ(count("SELECT financial_year_start_month FROM businesses"), 7);
}

// ---- Step 2

TEST(SetupWizardData, EveryCardIsAPresetAndTheDistrictsAreSortedAndDistinct) {
  for (const auto& card : setup::CATEGORY_CARDS) EXPECT_TRUE(modules::PRESETS.contains(card.key)) << card.key;
  // Each card's key is a preset by the loop above, so with equal sizes and no repeated key no
  // preset is left without a card.
  EXPECT_EQ(setup::CATEGORY_CARDS.size(), modules::PRESETS.size());
  // Looks for a neighbour pair where the first is greater than or equal to the second. Greater
  // means out of order and equal means a duplicate, so finding none proves both properties at
  // once.
  EXPECT_TRUE(std::ranges::adjacent_find(setup::UGANDA_DISTRICTS, std::greater_equal<>()) ==
              setup::UGANDA_DISTRICTS.end());
}

using SetupWizardCategory = SetupWizardTest;

TEST_F(SetupWizardCategory, SkippingWritesOnlyTheCoreRowAndNoLedger) {
  post_business();
  // A category is sent along with skip, and skip wins: none of retail's modules, ledger or price
  // basis is stored.
  ASSERT_EQ(post("/setup/category", {{"category", "retail"}, {"skip", "1"}}).header("Location"), "/setup/branch");
  EXPECT_EQ(module_rows(), std::vector<std::string>{"core"});
  // enabled_by is empty because no one is signed in during setup.
  EXPECT_EQ(count("SELECT count(*) FROM enabled_modules WHERE enabled_by IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM chart_of_accounts"), 0);
  EXPECT_EQ(count("SELECT prices_include_vat FROM businesses"), 0);
}

TEST_F(SetupWizardCategory, ThePriceBasisFollowsTheChoiceElseTheCategory) {
  post_business();
  // The cases share one business, and each post overwrites the last basis. Retail implies
  // VAT-inclusive prices, giving 1, but an explicit "exclusive" turns that into 0. Services
  // implies 0, which "usual" keeps and "inclusive" turns into 1. With neither a category nor a
  // choice the result is 0.
  const std::tuple<const char*, const char*, int> cases[] = {
      {"", "", 0},          {"", "inclusive", 1},      {"retail", "", 1},
      {"retail", "exclusive", 0}, {"services", "usual", 0}, {"services", "inclusive", 1},
  };
  for (const auto& [category, pricing, included] : cases) {
    ASSERT_EQ(post("/setup/category", {{"category", category}, {"pricing", pricing}}).status, 303);
    EXPECT_EQ(count("SELECT prices_include_vat FROM businesses"), included) << category << " " << pricing;
  }
}

TEST_F(SetupWizardCategory, RetailThenServicesAddsModulesAndSeedsTheLedgerOnce) {
  post_business();
  ASSERT_EQ(post("/setup/category", {{"category", "retail"}}).status, 303);
  // A preset names only some of the modules; resolve adds the ones they depend on, and the stored
  // rows must match that full set.
  const auto retail = modules::resolve(modules::PRESETS.at("retail"));
  EXPECT_EQ(module_rows(), std::vector<std::string>(retail.begin(), retail.end()));
  EXPECT_EQ(count("SELECT count(*) FROM chart_of_accounts"), 38);
  EXPECT_EQ(count("SELECT count(*) FROM tax_rates"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM fiscal_periods"), 12);

  ASSERT_EQ(post("/setup/category", {{"category", "services"}}).status, 303);
  // The expected rows are the union: choosing again adds the new preset's modules and removes none
  // of the earlier ones.
  auto both = retail;
  both.merge(modules::resolve(modules::PRESETS.at("services")));
  EXPECT_EQ(module_rows(), std::vector<std::string>(both.begin(), both.end()));
  // The same three numbers as after the first choice. The step runs again but the ledger is
  // already there, so accounts, the tax rate and the twelve monthly periods must not be doubled.
  EXPECT_EQ(count("SELECT count(*) FROM chart_of_accounts"), 38);
  EXPECT_EQ(count("SELECT count(*) FROM tax_rates"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM fiscal_periods"), 12);
}

TEST_F(SetupWizardCategory, TheVatRateIsBookedToVatPayable) {
  post_business();
  ASSERT_EQ(post("/setup/category", {{"category", "contracting"}}).status, 303);
  // The join drops a rate whose gl_account_id is NULL, so an unlinked rate gives no text and fails
  // here, as a wrong account does.
  EXPECT_EQ(text("SELECT a.account_code FROM tax_rates t JOIN chart_of_accounts a ON a.id = t.gl_account_id"),
            "2100");
}

TEST_F(SetupWizardCategory, AnUnknownCategoryIsRefusedAndNothingIsStored) {
  post_business();
  // The pricing value is valid by itself, but the whole form is refused, so it must not be saved
  // either. Not even the core row is written, unlike after a skip.
  const auto r = post("/setup/category", {{"category", "farming"}, {"pricing", "inclusive"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(shows(r, "Choose one of the categories below, or skip."));
  EXPECT_TRUE(module_rows().empty());
  EXPECT_EQ(count("SELECT prices_include_vat FROM businesses"), 0);
}

TEST_F(SetupWizardCategory, TheCardsShowTheirTitlesAndWhatTheySwitchOn) {
  post_business();
  const auto page = testing::html_text(client_->get("/setup/category").body);
  for (const auto* title : {"Retail & Trade", "Services & Professional", "Manufacturing & Production",
                            "Construction & Contracting", "Transport & Field Operations",
                            "Institutions & Public Sector"}) {
    EXPECT_NE(page.find(title), std::string::npos) << title;
  }
  // Compares positions in the page to check that the first card's title comes before the last
  // one's.
  EXPECT_LT(page.find("Retail & Trade"), page.find("Institutions & Public Sector"));
  EXPECT_NE(page.find("Includes payroll"), std::string::npos);
  EXPECT_NE(page.find("Prices usually include VAT"), std::string::npos);
}

// The badges of one category's card, in the page's order.
std::vector<std::string> card_modules(const std::string& page, const std::string& key) {
  // A card is taken to run from its input's value attribute to the next closing label tag.
  // Changing that markup breaks this function and card_text. An unknown key gives an empty list.
  const auto start = page.find("value=\"" + key + "\"");
  if (start == std::string::npos) return {};
  const auto end = page.find("</label>", start);
  const auto card = page.substr(start, end - start);
  std::vector<std::string> names;
  const std::string open = "<span class=\"badge\">";
  // Each round steps past the opening tag, reads up to the next '<' and searches on from there. So
  // <span class="badge">HR</span> adds "HR", and the loop ends when no badge is left in the card.
  for (auto at = card.find(open); at != std::string::npos; at = card.find(open, at)) {
    at += open.size();
    names.push_back(card.substr(at, card.find('<', at) - at));
  }
  return names;
}

// The same stretch of the page as card_modules reads, returned as raw markup. An unknown key gives
// an empty string, in which no sentence can be found.
std::string card_text(const std::string& page, const std::string& key) {
  const auto start = page.find("value=\"" + key + "\"");
  return start == std::string::npos ? "" : page.substr(start, page.find("</label>", start) - start);
}

TEST_F(SetupWizardCategory, EachCardListsWhatItsPresetSwitchesOnWithWhatThatNeeds) {
  post_business();
  const auto page = client_->get("/setup/category").body;
  for (const auto& card : setup::CATEGORY_CARDS) {
    const std::string key(card.key);
    auto closure = modules::resolve(modules::PRESETS.at(key));
    for (const auto& module : modules::REGISTRY()) {
      // Modules that are always on belong to every card even when no preset names them.
      if (module.always_enabled()) closure.insert(module.key);
    }
    std::vector<std::string> expected;
    for (const auto& module : closure) {
      // The core module is left out because the page shows no badge for it.
      if (module != modules::CORE_MODULE) expected.push_back(modules::REGISTRY().at(module).name);
    }
    // Sorted by display name and not by key, which is the order the badges must have on the page.
    std::ranges::sort(expected);
    EXPECT_EQ(card_modules(page, key), expected) << key;
    // Holds in both directions: a card with payroll must say so, and a card without it must not.
    EXPECT_EQ(card_text(page, key).find("Includes payroll") != std::string::npos, closure.contains("payroll")) << key;
  }
  // The loop derives its expectations from the same registry as the page, so a dependency lost
  // there would change both sides alike. These fixed names catch that.
  const auto retail = card_modules(page, "retail");
  EXPECT_NE(std::ranges::find(retail, "Accounting"), retail.end()) << "retail sells through the ledger";
  const auto services = card_modules(page, "services");
  for (const auto* name : {"HR", "Payroll"}) {
    EXPECT_NE(std::ranges::find(services, name), services.end()) << name;
  }
  EXPECT_NE(card_text(page, "services").find("Includes payroll"), std::string::npos);
}

// ---- Step 3

using SetupWizardBranch = SetupWizardTest;

TEST_F(SetupWizardBranch, AnUnnamedHeadOfficeIsHeadOfficeAndALaterNameReplacesIt) {
  post_business();
  ASSERT_EQ(post("/setup/branch", {{"branch_name", " "}, {"address", " Plot 4 "}, {"phone", "0772 123456"}}).status,
            303);
  // The address is trimmed and the blank name becomes Head Office. The branch's phone stays as
  // typed, while the owner's is turned into international form.
  EXPECT_EQ(text("SELECT branch_code || '|' || branch_name || '|' || address || '|' || phone || '|' || is_head_office "
                 "FROM branches"),
            "HQ|Head Office|Plot 4|0772 123456|1");

  ASSERT_EQ(post("/setup/branch", {{"branch_name", "Kampala Road"}, {"district", "Nowhere Town"}}).status, 303);
  // A blank name later on keeps the one already given instead of putting Head Office back.
  ASSERT_EQ(post("/setup/branch", {{"branch_name", ""}, {"district", "Nowhere Town"}}).status, 303);
  EXPECT_EQ(count("SELECT count(*) FROM branches"), 1);
  // Fields other than the name follow the latest form: the address was not sent again, so "Plot 4"
  // is cleared to NULL.
  EXPECT_EQ(text("SELECT branch_name || '|' || ifnull(address, 'null') || '|' || district FROM branches"),
            "Kampala Road|null|Nowhere Town");
  EXPECT_NE(client_->get("/setup/branch").body.find(R"(value="Kampala Road")"), std::string::npos);
}

// ---- Step 4

using SetupWizardOwner = SetupWizardTest;

TEST_F(SetupWizardOwner, RefusalsReRenderWithoutThePassword) {
  post_business();
  // The second password has seven characters. So has the third, but each ñ takes two bytes in
  // UTF-8, so a check that counted its 14 bytes would let it through.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {" ", "secret-pw", "Owner name is required."},
      {"Amina Nakato", "s3cr7x1", "Password must be at least 8 characters."},
      {"Amina Nakato", "ñññññññ", "Password must be at least 8 characters."},
  };
  for (const auto& [name, password, sentence] : cases) {
    const auto r = post("/setup/owner", {{"full_name", name}, {"password", password}, {"email", "amina@kato.ug"}});
    EXPECT_EQ(r.status, 400) << sentence;
    EXPECT_TRUE(shows(r, sentence)) << sentence;
    EXPECT_EQ(r.body.find(password), std::string::npos) << "the password came back";
    EXPECT_NE(r.body.find(R"(value="amina@kato.ug")"), std::string::npos);
  }
  EXPECT_EQ(count("SELECT count(*) FROM users"), 0);
  // The role is created along with the owner, so a refused form must not leave an Owner role
  // behind.
  EXPECT_EQ(count("SELECT count(*) FROM roles"), 0);
}

TEST_F(SetupWizardOwner, TwoSubmissionsRacingCreateOneOwnerAndNoFailure) {
  post_business();
  // A second browser with its own cookies, so that each thread has a client to itself.
  auto second = browser();
  std::latch start(2);
  HttpResult results[2];
  auto submit = [&](TestClient& client, HttpResult& result, const char* username) {
    // Each thread waits here until both have arrived, so the two posts leave at nearly the same
    // moment. Each writes only its own result, which is read after the joins.
    start.arrive_and_wait();
    // The usernames differ, so a clash of usernames cannot be what keeps the second owner out.
    result = post(client, "/setup/owner", {{"full_name", "Amina Nakato"}, {"username", username},
                                           {"password", "secret-pw1"}});
  };
  std::thread first_thread(submit, std::ref(*client_), std::ref(results[0]), "amina");
  std::thread second_thread(submit, std::ref(*second), std::ref(results[1]), "nakato");
  first_thread.join();
  second_thread.join();
  // The submission that loses the race gets the same redirect as the winner and not an error:
  // setup is finished either way.
  for (const auto& result : results) {
    EXPECT_EQ(result.status, 303) << result.body;
    EXPECT_EQ(result.header("Location"), "/login");
  }
  EXPECT_EQ(count("SELECT count(*) FROM users"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM roles"), 1);
}

// The owner step's services on a session of their own.
class SetupWizardOwnerService : public SetupWizardTest {
 protected:
  void SetUp() override {
    // The base fixture must come first, since post_business needs the running server. The
    // permissions are seeded by hand because these tests call add_owner without posting the owner
    // step.
    SetupWizardTest::SetUp();
    post_business();
    db::Session s(engine());
    seed_permissions(s);
  }

  // The owner's row written from the answers, rolled back afterwards.
  std::string owner_row(const setup::OwnerAnswers& answers) {
    db::Session s(engine());
    // Never committed, so the owner is gone when the session ends. Without that, add_owner would
    // refuse every case after the first.
    s.begin(db::TxMode::Write);
    // The business in this new database has id 1. EXPECT is used because gtest's ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_TRUE(setup::add_owner(s, 1, answers, "hash").has_value());
    // Read on the same session, the only one that can see the uncommitted row.
    return *s.scalar_text("SELECT first_name || '|' || last_name || '|' || username || '|' || ifnull(phone, 'null') "
                          "|| '|' || ifnull(email, 'null') FROM users");
  }
};

TEST_F(SetupWizardOwnerService, NamesUsernamesAndContactsComeFromTheAnswers) {
  struct Case {
    setup::OwnerAnswers answers;
    const char* row;
  };
  // The first word is the first name and the rest the last name; a single word serves as both. A
  // typed username wins; otherwise it is the phone, the part of the email before the @, or the
  // first name in lower case. "@kato.ug" has nothing before the @, so "amina" is used. " 12-34 "
  // cannot be read as a phone number and is kept as typed, only trimmed.
  const Case cases[] = {
      {{.full_name = "Amina"}, "Amina|Amina|amina|null|null"},
      {{.full_name = "Amina Nakato Kato"}, "Amina|Nakato Kato|amina|null|null"},
      {{.full_name = "Amina Nakato", .phone = "0772 123456"}, "Amina|Nakato|+256772123456|+256772123456|null"},
      {{.full_name = "Amina Nakato", .phone = " 12-34 "}, "Amina|Nakato|12-34|12-34|null"},
      {{.full_name = "Amina Nakato", .email = " boss@kato.ug "}, "Amina|Nakato|boss|null|boss@kato.ug"},
      {{.full_name = "Amina Nakato", .email = "@kato.ug"}, "Amina|Nakato|amina|null|@kato.ug"},
      {{.full_name = "AMINA Nakato", .phone = "0772 123456", .username = "owner"},
       "AMINA|Nakato|owner|+256772123456|null"},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_row(c.answers), c.row) << c.answers.full_name;
}

TEST_F(SetupWizardOwnerService, ASecondOwnerIsNotAdded) {
  db::Session s(engine());
  s.begin(db::TxMode::Write);
  const auto first = setup::add_owner(s, 1, {.full_name = "Amina Nakato", .password = "secret-pw"}, "hash");
  // Runs in the same transaction, so the first owner is already visible though not committed. The
  // refusal is an empty result and not an exception, and it leaves the transaction fit to commit.
  const auto second = setup::add_owner(s, 1, {.full_name = "Other Person", .password = "secret-pw"}, "hash");
  // count opens a session of its own, so the commit has to come before the checks below.
  s.commit();
  EXPECT_TRUE(first.has_value());
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(count("SELECT count(*) FROM users"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM roles WHERE role_name = 'Owner' AND is_system_role = 1"), 1);
}

TEST_F(SetupWizardOwner, ThePasswordFollowsTheInstallationsMinimumLikeEveryOther) {
  post_business();
  EXPECT_TRUE(shows(client_->get("/setup/owner"), "At least 8 characters."));
  // One character short. The refusal leaves setup open, so the next post can still create the
  // owner.
  EXPECT_EQ(post("/setup/owner", {{"full_name", "Amina"}, {"password", "1234567"}}).status, 400);
  EXPECT_EQ(post("/setup/owner", {{"full_name", "Amina"}, {"password", "ñññññññë"}}).status, 303)
      << "eight characters, counted as characters and not bytes";
  EXPECT_EQ(count("SELECT count(*) FROM users"), 1);
}

}  // namespace
}  // namespace tavrio

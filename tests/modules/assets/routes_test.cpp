// The asset screens over HTTP: a category, an asset, its month of depreciation, hand-out and return and disposal
// from the detail page; the run's redirect with its skips; refusals; a view-only user; other businesses' assets
// and the module switch.
#include "app/modules/assets/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Mounts the module's router under its prefix and returns its routes. The last test hands this
// list to both of its sweeps, so a route added to the router is swept without any change here.
std::vector<web::Route> asset_routes() { return web::Router("/assets").include(assets::router()).routes(); }

// The current local month as the run form takes it, with the month padded to two digits: June 2026
// gives "2026-06". It starts from the same local date as registered(), so a new asset's purchase
// and the run fall in the same month.
std::string this_month() {
  const auto today = computer_local_date(utc_now());
  return fmt::format("{:04}-{:02}", static_cast<int>(today.year()), static_cast<unsigned>(today.month()));
}

// Drives the screens through form posts and page reads, and goes to the database only for ids and
// for results that a page does not prove. The ids set up here feed the category and hand-out
// forms.
class AssetScreens : public testing::ShopFixture {
 protected:
  // The base fixture must be set up first, because everything below uses its business id and
  // engine.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"accounting", "assets"});
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_);
    // Ends the write transaction before the inserts that follow; SQLite allows one writer at a
    // time.
    s.commit();
    // This account and the next are kept by id because category() posts them as the asset account
    // and the depreciation account.
    fixed_ = insert("INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) "
                    "VALUES (?, '1500', 'Fixed Assets', 'asset')",
                    business_id_);
    accumulated_ = insert("INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) "
                          "VALUES (?, '1510', 'Accumulated Depreciation', 'asset')",
                          business_id_);
    employee_ = insert("INSERT INTO employees (business_id, first_name, last_name, status) VALUES (?, 'Peter', "
                       "'Okello', 'active')",
                       business_id_);
  }

  // Posts as the owner unless another client is given. The token comes from the cookie of the
  // client that posts, so a viewer's request carries the viewer's own token. emplace does not
  // overwrite, so a test may pass its own csrf_token.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {},
                           testing::TestClient* client = nullptr) {
    auto& as = client ? *client : owner_client();
    fields.emplace("csrf_token", as.cookie(CSRF_COOKIE_NAME).value_or(""));
    return as.post_form(path, fields);
  }
  std::int64_t category() {
    EXPECT_EQ(post("/assets/categories/new", {{"name", "Equipment"},
                                              {"default_useful_life_years", "5"},
                                              {"asset_account_id", std::to_string(fixed_)},
                                              {"depreciation_account_id", std::to_string(accumulated_)}})
                  .status,
              303);
    // The newest id belongs to the category just posted, since nothing else adds one in between.
    return number("SELECT max(id) FROM asset_categories").value();
  }
  // A new asset bought on the first of this month; its id from the redirect.
  std::int64_t registered(std::optional<std::int64_t> category_id, const std::string& name = "Generator") {
    // Buying on the first of the month lets a run for the current month include the asset.
    const auto today = computer_local_date(utc_now());
    const auto answer =
        post("/assets/new", {{"asset_name", name},
                             {"purchase_date", format_date(today.year() / today.month() / 1)},
                             {"purchase_cost", "1200000"},
                             {"salvage_value", "200000"},
                             {"branch_id", std::to_string(head_office_id_)},
                             {"category_id", category_id ? std::to_string(*category_id) : ""}});
    EXPECT_EQ(answer.status, 303) << answer.body;
    // Takes what follows the last slash, so "/assets/12" gives 12. The status check above does not
    // stop the test, so after a refusal without a redirect this conversion throws.
    return std::stoll(answer.header("Location").substr(answer.header("Location").rfind('/') + 1));
  }
  std::string url(std::int64_t asset) { return "/assets/" + std::to_string(asset); }

  std::int64_t fixed_ = 0;
  std::int64_t accumulated_ = 0;
  std::int64_t employee_ = 0;
};

// The steps build on each other: the run needs a registered asset with its category's accounts,
// the return needs an open assignment, and the disposal ends the asset's life.
TEST_F(AssetScreens, AnAssetFromRegistrationToDisposal) {
  const auto asset = registered(category());
  EXPECT_EQ(owner_client().get("/assets").status, 303);
  EXPECT_THAT(owner_client().get("/assets/register").body, HasSubstr("Generator"));

  const auto run = post("/assets/depreciation/run", {{"period", this_month()}});
  EXPECT_EQ(run.status, 303);
  // The redirect carries the outcome in its query. With nothing skipped there is no skipped
  // parameter at all.
  EXPECT_EQ(run.header("Location"), "/assets/depreciation/run?posted=1&period=" + this_month());
  EXPECT_THAT(owner_client().get(run.header("Location")).body, HasSubstr("Posted 1 entry for " + this_month()));
  // Read after the run, so it is the reduced value. The test pins only that it fell below the cost
  // and that the detail page shows the same figure.
  const auto book = number("SELECT current_book_value FROM assets WHERE id = ?", asset).value();
  EXPECT_LT(book, 1'200'000);
  const auto detail = owner_client().get(url(asset));
  EXPECT_THAT(detail.body, HasSubstr("depreciation-entry"));
  EXPECT_THAT(detail.body, HasSubstr(format_money(book)));

  EXPECT_EQ(post(url(asset) + "/assign", {{"employee_id", std::to_string(employee_)}, {"condition", "new"}}).status,
            303);
  // The return address needs the assignment's id, which is looked up from the asset.
  const auto out = number("SELECT id FROM asset_assignments WHERE asset_id = ?", asset).value();
  // The asset is still out with the employee, so a second hand-out is refused until it has been
  // returned.
  EXPECT_EQ(post(url(asset) + "/assign", {{"employee_id", std::to_string(employee_)}}).status, 400);
  EXPECT_EQ(post(url(asset) + "/assignments/" + std::to_string(out) + "/return", {{"condition", "worn"}}).status, 303);
  EXPECT_EQ(post(url(asset) + "/maintenance/schedule",
                 {{"maintenance_type", "Service"}, {"frequency_days", "90"}, {"next_due_date", "2026-06-01"}})
                .status,
            303);
  EXPECT_EQ(post(url(asset) + "/maintenance/record", {{"maintenance_date", "2026-06-01"}, {"cost", "5000"}}).status,
            303);

  // Tried before the valid disposal, so that the refusal is about the amount and not about an
  // asset already disposed of.
  const auto negative =
      post(url(asset) + "/dispose", {{"proceeds", "-1"}, {"method", "cash"}, {"disposal_type", "sold"}});
  EXPECT_EQ(negative.status, 400);
  EXPECT_THAT(testing::html_text(negative.body), HasSubstr("proceeds cannot be negative"));
  EXPECT_EQ(post(url(asset) + "/dispose", {{"proceeds", "900000"}, {"method", "cash"}, {"disposal_type", "sold"}})
                .status,
            303);
  // Exactly one row: the valid request wrote it and the refused one left nothing behind.
  EXPECT_EQ(number("SELECT count(*) FROM asset_disposals WHERE asset_id = ?", asset), 1);
  EXPECT_THAT(owner_client().get(url(asset)).body, HasSubstr("asset-disposal"));
}

// Both assets are registered without a category, so the run has no accounts from one to post to
// and counts them as skipped.
TEST_F(AssetScreens, TheRunCountsItsSkipsAndRefusesAMonthNotStarted) {
  (void)registered(std::nullopt, "Loose one");
  (void)registered(std::nullopt, "Loose two");
  const auto run = post("/assets/depreciation/run", {{"period", this_month()}});
  EXPECT_EQ(run.header("Location"), "/assets/depreciation/run?posted=0&period=" + this_month() + "&skipped=2");
  // A well-formed month that lies in the future, while the next one is no month at all; both get
  // the same status.
  EXPECT_EQ(post("/assets/depreciation/run", {{"period", "2101-01"}}).status, 400);
  EXPECT_EQ(post("/assets/depreciation/run", {{"period", "<b>"}}).status, 400);
  // The page repeats the period from the query, here %3Cb%3E for <b>, and must show it escaped.
  // The sentence also checks the plurals, against "1 entry" in the test above.
  const auto shown = owner_client().get("/assets/depreciation/run?posted=0&period=%3Cb%3E&skipped=2");
  EXPECT_THAT(shown.body, HasSubstr("Posted 0 entries for &lt;b&gt;. 2 assets were skipped"));
  // Looks through the whole page, so a plain <b> tag in the template would fail this too.
  EXPECT_THAT(shown.body, Not(HasSubstr("<b>")));
}

TEST_F(AssetScreens, ARefusedAssetIsShownAgainWithItsSentence) {
  // A salvage value of 200 against a cost of 100 breaks the rule between the two fields, though
  // each is valid alone.
  const auto refused = post("/assets/new", {{"asset_name", "Drill"},
                                            {"purchase_date", "2026-01-01"},
                                            {"purchase_cost", "100"},
                                            {"salvage_value", "200"},
                                            {"branch_id", std::to_string(head_office_id_)}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("salvage_value cannot exceed purchase_cost"));
  // The form comes back with what was typed, so the user need not enter it again.
  EXPECT_THAT(refused.body, HasSubstr("value=\"Drill\""));
  // The branch exists but belongs to the other business.
  const auto elsewhere = post("/assets/new", {{"asset_name", "Drill"},
                                              {"purchase_date", "2026-01-01"},
                                              {"purchase_cost", "100"},
                                              {"branch_id", std::to_string(other_head_office_id_)}});
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_EQ(post("/assets/new", {{"asset_name", "Drill"},
                                 {"purchase_date", "2026-01-01"},
                                 {"purchase_cost", "100"},
                                 {"branch_id", std::to_string(head_office_id_)},
                                 {"useful_life_years", "five"}})
                .status,
            400);
  EXPECT_EQ(post("/assets/categories/new", {{"name", "Odd"}, {"default_depreciation_rate", "lots"}}).status, 400);
  // Counts the whole tables, so a row left by any of the refusals above would show.
  EXPECT_EQ(number("SELECT count(*) FROM assets"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM asset_categories"), 0);
}

TEST_F(AssetScreens, AViewerSeesNoActionsAndMayDoNone) {
  const auto asset = registered(category());
  const auto viewer = signed_in(add_user("viewer", "Paul", "Okello", add_role("Viewer", {"assets.view"})));
  const auto detail = viewer->get(url(asset));
  EXPECT_EQ(detail.status, 200);
  // The closing quote ties the match to the end of an attribute, so "/assign" does not match a
  // longer address such as one under "/assignments".
  for (const auto* action : {"/assign\"", "/dispose\"", "/maintenance/record\""}) {
    EXPECT_THAT(detail.body, Not(HasSubstr(action))) << action;
  }
  for (const auto* action : {"/assign", "/dispose", "/maintenance/record", "/maintenance/schedule"}) {
    // The fields are empty, yet the answer is 403 and not 400: permission is decided before the
    // form is judged.
    EXPECT_EQ(post(url(asset) + action, {}, viewer.get()).status, 403) << action;
  }
  EXPECT_EQ(post("/assets/depreciation/run", {{"period", this_month()}}, viewer.get()).status, 403);
  EXPECT_EQ(viewer->get("/assets/new").status, 403);
}

TEST_F(AssetScreens, AnotherBusinessesAssetIsNotFoundAndTheSwitchClosesEveryScreen) {
  const auto ours = registered(category());
  // Written straight into the tables, because the owner's client cannot register anything for the
  // other business.
  const auto theirs =
      insert("INSERT INTO assets (business_id, asset_name, purchase_cost, current_book_value) VALUES (?, 'Theirs', "
             "10, 10)",
             other_business_id_);
  const auto their_assignment =
      insert("INSERT INTO asset_assignments (asset_id, assigned_at) VALUES (?, '2026-01-01 00:00:00')", theirs);
  // The sweep gets real ids of the other business, for the asset and for the assignment in the
  // return address. An invented id would be not found for any business and prove nothing.
  EXPECT_THAT(routes_reaching_other_business("assets", asset_routes(),
                                             {.id = theirs, .by_name = {{"assignment_id", their_assignment}}}),
              IsEmpty());
  // The sweep also covers routes that write, so the rows themselves are checked: still active, and
  // below, still not returned.
  EXPECT_EQ(number("SELECT status = 'active' FROM assets WHERE id = ?", theirs), 1);
  EXPECT_EQ(number("SELECT returned_at IS NULL FROM asset_assignments WHERE id = ?", their_assignment), 1);
  // Uses the business's own asset, so a closed screen is due to the switch and not to an asset it
  // could not find.
  EXPECT_THAT(routes_open_while_switched_off("assets", asset_routes(), {.id = ours}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

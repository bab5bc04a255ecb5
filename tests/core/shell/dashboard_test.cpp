// The dashboard draws the cards the modules registered: a card shows only to a person whose role holds its
// permission and while its module is on, and its figures answer on their own under "/dashboard/cards".
#include "app/core/shell/dashboard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/modules/catalogue.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

// Registers one card for module "hr" in a fixture, then fetches the dashboard and the card's own
// address as people with different rights. The dashboard page and the card address are checked
// separately, because leaving a card off the page does not by itself stop someone asking for its
// figures. The last test needs no server: it calls the registrar directly and checks which cards
// it refuses.
constexpr const char* kCardUrl = "/dashboard/cards/headcount";

class DashboardCards : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    // A test module's card, registered the way a manifest registers it.
    modules::ModuleCatalogue catalogue;
    modules::Registrar("hr", catalogue)
        .cards({{.key = "headcount",
                 .title = "Staff on the books",
                 .permission = "hr.view",
                 .draw = [](web::Request&) { return web::Response::html("<p class=\"figure\">12 people</p>"); }}});
    install_dashboard_cards(catalogue.cards());
    enable_modules({"hr"});
  }
  // The installed cards are set through a free function, not held by the fixture, so they are
  // emptied here or the card would still be installed when the next test starts.
  void TearDown() override {
    install_dashboard_cards({});
    ShopFixture::TearDown();
  }

  // The counter goes up once per call, before either name is built, so one test can hold several
  // clerks: the first is "Clerk 1" with username "clerk1", the second "Clerk 2" with "clerk2".
  std::unique_ptr<testing::TestClient> clerk_holding(const std::vector<std::string>& codes) {
    const auto role = add_role("Clerk " + std::to_string(++clerks_), codes);
    return signed_in(add_user("clerk" + std::to_string(clerks_), "Grace", "Atim", role));
  }

  int clerks_ = 0;
};

// True only when the page has both the title and the hx-get attribute that loads the figures from
// the card's address.
bool shows_card(const std::string& page) {
  return page.find("Staff on the books") != std::string::npos &&
         page.find(std::string("hx-get=\"") + kCardUrl + "\"") != std::string::npos;
}

TEST_F(DashboardCards, TheCardIsDrawnOnlyForAHolderOfItsPermission) {
  const auto owner_page = owner_client().get("/dashboard");
  ASSERT_EQ(owner_page.status, 200);
  EXPECT_TRUE(shows_card(owner_page.body));
  const auto figures = owner_client().get(kCardUrl);
  EXPECT_EQ(figures.status, 200);
  EXPECT_EQ(figures.body, "<p class=\"figure\">12 people</p>");

  const auto holder = clerk_holding({"hr.view"});
  EXPECT_TRUE(shows_card(holder->get("/dashboard").body));

  const auto other = clerk_holding({"sales.view"});
  const auto page = other->get("/dashboard");
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(shows_card(page.body));
  EXPECT_NE(page.body.find("Where to start"), std::string::npos) << "the start tiles stay";
  // A registered card the person may not see answers 200 with an empty body, unlike an unknown
  // key, which answers 404.
  const auto asked_directly = other->get(kCardUrl);
  EXPECT_EQ(asked_directly.status, 200);
  EXPECT_EQ(asked_directly.body, "") << "a card the role may not see draws nothing";
}

TEST_F(DashboardCards, ACardOfASwitchedOffModuleIsNotDrawn) {
  disable_module("hr");
  EXPECT_FALSE(shows_card(owner_client().get("/dashboard").body));
  EXPECT_EQ(owner_client().get(kCardUrl).body, "");
}

TEST_F(DashboardCards, AnUnknownCardIsNotFoundAndNobodySignedOutReachesOne) {
  EXPECT_EQ(owner_client().get("/dashboard/cards/payroll-total").status, 404);
  testing::TestClient stranger(server_->port());
  const auto answer = stranger.get(kCardUrl);
  EXPECT_NE(answer.status, 200);
  EXPECT_EQ(answer.body.find("12 people"), std::string::npos);
}

TEST(DashboardCardRegistrar, EachCardHasAKeyATitleAndADrawerAndItsKeyOnce) {
  modules::ModuleCatalogue catalogue;
  const CardDrawer nothing = [](web::Request&) { return web::Response::html(""); };
  modules::Registrar sales("sales", catalogue);
  EXPECT_THROW(sales.cards({{.key = "", .title = "Today", .draw = nothing}}), std::logic_error);
  EXPECT_THROW(sales.cards({{.key = "today", .title = "Today"}}), std::logic_error);
  sales.cards({{.key = "today", .title = "Today's sales", .permission = "sales.view", .draw = nothing}});
  modules::Registrar inventory("inventory", catalogue);
  // Keys are unique across the whole catalogue, not per module: "today" is already taken by sales,
  // so inventory is refused.
  EXPECT_THROW(inventory.cards({{.key = "today", .title = "Today", .draw = nothing}}), std::logic_error);
  // Only the one accepted card is there, so the three refused calls left nothing behind. Its
  // module comes from the registrar's name, since the card itself sets none.
  ASSERT_EQ(catalogue.cards().size(), 1U);
  EXPECT_EQ(catalogue.cards().front().module, "sales");
}

}  // namespace
}  // namespace tavrio

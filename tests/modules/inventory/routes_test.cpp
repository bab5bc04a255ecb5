// The inventory screens over HTTP: the guards, the product list with its search and pages, the product form with
// extra barcodes, the low-stock view and the JSON search.
#include "app/modules/inventory/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Sends requests to the inventory pages through signed-in HTTP clients and checks the status, the
// redirect, the HTML or JSON and, after a form is posted, the rows in the database. The tests seed
// products, positions and barcodes by direct SQL, then act as the owner or as a user whose role
// holds one chosen permission. The route list built here carries the /inventory prefix, and the
// guard test walks it, so a route added to the router is checked without naming it. The owner's
// forms mostly go through one helper that adds the CSRF token, which lets a refusal be traced to
// the case under test.
std::vector<web::Route> inventory_routes() {
  return web::Router("/inventory").include(inventory::inventory_router()).routes();
}

// How many product rows a list page or fragment shows.
std::size_t row_count(const std::string& html) {
  std::size_t rows = 0;
  // Searching again from one past the last hit keeps find from returning the same place for ever.
  // A page without the marker gives npos at once, so the count is 0.
  for (auto at = html.find("class=\"product-name\""); at != std::string::npos;
       at = html.find("class=\"product-name\"", at + 1)) {
    ++rows;
  }
  return rows;
}

// Seeds rows without going through the screens, so a test of one page does not depend on another
// page working.
class InventoryScreens : public testing::ShopFixture {
 protected:
  // The base fixture comes first, since the module is switched on for the shop it prepares.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory"});
  }

  // An empty sku or barcode is stored as NULL, not as an empty string. Without a business the
  // product goes to the first one; passing other_business_id_ makes a row that the owner's screens
  // must not show.
  std::int64_t add_product(const std::string& name, const std::string& sku = "", const std::string& barcode = "",
                           std::optional<std::int64_t> reorder_level = std::nullopt,
                           std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO products (business_id, product_name, sku, barcode, reorder_level) "
                  "VALUES (?, ?, NULLIF(?, ''), NULLIF(?, ''), ?)",
                  business.value_or(business_id_), name, sku, barcode, reorder_level);
  }
  // Writes the position straight into the table with no stock movement behind it, always for the
  // first business. A minimum or maximum left out stays NULL.
  void add_position(std::int64_t product, std::int64_t branch, std::int64_t quantity,
                    std::optional<std::int64_t> minimum = std::nullopt,
                    std::optional<std::int64_t> maximum = std::nullopt) {
    (void)insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity, minimum_stock, maximum_stock) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 business_id_, branch, product, quantity, minimum, maximum);
  }

  // Takes the fields by value so the token can be added to a copy. emplace leaves a csrf_token
  // that the caller has already put in the map, and a missing cookie sends an empty token.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields) {
    fields.emplace("csrf_token", owner_client().cookie(CSRF_COOKIE_NAME).value_or(""));
    return owner_client().post_form(path, fields);
  }

  // Counts the first business only, so products seeded for the other business do not show up here.
  std::int64_t products() {
    return number("SELECT COUNT(*) FROM products WHERE business_id = ?", business_id_).value();
  }
};

TEST_F(InventoryScreens, TheModuleSwitchThePermissionAndTheTokenGuardEveryRoute) {
  const auto own = add_product("Cement");
  EXPECT_THAT(routes_open_while_switched_off("inventory", inventory_routes(), {.id = own}), IsEmpty());
  // The check above needs the module off. It is switched on again so that the 403 answers below
  // come from the permission and not from the switch.
  enable_modules({"inventory"});

  // The clerk may create but not view, so a 403 on the create routes shows that inventory.view is
  // asked for there too.
  const auto clerk = signed_in(add_user("clerk", "Jane", "Akello", add_role("Clerk", {"inventory.create"})));
  const auto csrf = clerk->cookie(CSRF_COOKIE_NAME).value_or("");
  for (const auto& route : inventory_routes()) {
    // Puts a real product id in place of each typed placeholder: with id 7, /products/{x:int}/edit
    // becomes /products/7/edit. A placeholder of another type would stay in the path as it is.
    const auto path = std::regex_replace(route.pattern, std::regex(R"(\{[a-z_]+:int\})"), std::to_string(own));
    // The post carries a valid token and a barcode, so neither a missing token nor a blank field
    // explains the refusal.
    const auto answer = route.method == "GET" ? clerk->get(path)
                                              : clerk->post_form(path, {{"csrf_token", csrf}, {"barcode", "1"}});
    EXPECT_EQ(answer.status, 403) << route.method << " " << path << " without inventory.view";
  }

  // The owner's other posts pass with a token, so here its absence is the reason for the 403. The
  // client is called directly because post() would add one.
  const auto tokenless = owner_client().post_form("/inventory/products/new", {{"product_name", "Tokenless"}});
  EXPECT_EQ(tokenless.status, 403);
  // The one product is the seeded Cement: neither the clerk's posts nor the tokenless form stored
  // anything.
  EXPECT_EQ(products(), 1);
}

TEST_F(InventoryScreens, RoutesThatDoMoreThanLookAskForTheirOwnPermission) {
  const auto own = add_product("Cement");
  // The reverse of the clerk above: this user can view and nothing more, so the two list pages
  // open and the form routes do not.
  const auto viewer = signed_in(add_user("viewer", "Paul", "Okello", add_role("Viewer", {"inventory.view"})));
  const auto csrf = viewer->cookie(CSRF_COOKIE_NAME).value_or("");
  EXPECT_EQ(viewer->get("/inventory/products").status, 200);
  EXPECT_EQ(viewer->get("/inventory/low-stock").status, 200);
  EXPECT_EQ(viewer->get("/inventory/products/new").status, 403);
  EXPECT_EQ(viewer->post_form("/inventory/products/new", {{"csrf_token", csrf}, {"product_name", "X"}}).status, 403);
  EXPECT_EQ(viewer->get("/inventory/products/" + std::to_string(own) + "/edit").status, 403);
  // The JSON search only reads, yet inventory.view alone does not open it.
  EXPECT_EQ(viewer->get("/inventory/products/search-json?q=cem").status, 403);
  EXPECT_EQ(products(), 1);
}

TEST_F(InventoryScreens, TheModuleHomeSendsToTheProductList) {
  // The status and Location can be read here because the client hands back the redirect instead of
  // following it.
  const auto home = owner_client().get("/inventory");
  EXPECT_EQ(home.status, 303);
  EXPECT_EQ(home.header("Location"), "/inventory/products");
}

TEST_F(InventoryScreens, PagesAreHeldBetweenTheFirstAndTheLast) {
  // Numbering from 100 gives every name three digits, so text order equals number order. The 45
  // bolts fill pages of 20, 20 and 5, and Hinge would make it 46 if the search were ignored.
  for (int i = 0; i < 45; ++i) (void)add_product("Bolt " + std::to_string(100 + i));
  (void)add_product("Hinge");
  const auto page = [&](const std::string& query) {
    return owner_client().get("/inventory/products/rows?q=bolt" + query);
  };
  // Page 0 is raised to page 1, which starts at the lowest name.
  const auto first = page("&page=0");
  EXPECT_EQ(first.status, 200);
  EXPECT_THAT(first.body, HasSubstr("Page 1 of 3"));
  EXPECT_EQ(row_count(first.body), 20u);
  EXPECT_THAT(first.body, HasSubstr("Bolt 100"));
  // Page 9 is lowered to the last page, 3, which holds the 45 - 40 = 5 bolts left over.
  const auto last = page("&page=9");
  EXPECT_THAT(last.body, HasSubstr("Page 3 of 3"));
  EXPECT_EQ(row_count(last.body), 5u);
  EXPECT_THAT(last.body, HasSubstr("Bolt 144"));

  // No match still counts as one page, so the page line never reads "1 of 0".
  const auto none = owner_client().get("/inventory/products/rows?q=nothing-like-it");
  EXPECT_THAT(none.body, HasSubstr("Page 1 of 1"));
  EXPECT_EQ(row_count(none.body), 0u);
  // A page that is no whole number, or one too big for 64 bits, is refused. Only a number that can
  // be read is moved into range, as 0 and 9 are above.
  EXPECT_EQ(owner_client().get("/inventory/products?page=abc").status, 422);
  EXPECT_EQ(owner_client().get("/inventory/products?page=99999999999999999999").status, 422);
}

// Four products match, each through a different field: name, sku, barcode and extra barcode.
TEST_F(InventoryScreens, TheSearchFindsNameCodeBarcodeAndExtraBarcodeOnceInAnyCase) {
  (void)add_product("Zebra stripe paint");
  (void)add_product("Masking tape", "ZEB-01");
  (void)add_product("Roller", "", "600zeb77");
  // Gets two extra barcodes that both contain the search text. A plain join would list it twice
  // and make the count 5.
  const auto scanned = add_product("Brush set");
  (void)add_product("Sandpaper");
  (void)add_product("Mbale zebra paint", "", "", std::nullopt, other_business_id_);
  for (const auto* code : {"4000ZEB1", "4000zeb2"}) {
    (void)insert("INSERT INTO product_barcodes (product_id, barcode) VALUES (?, ?)", scanned, code);
  }
  // The query decodes to " zEb ", so the match depends on the blanks being trimmed and the case
  // ignored.
  const auto found = owner_client().get("/inventory/products/rows?q=%20zEb%20");
  EXPECT_EQ(row_count(found.body), 4u) << found.body;
  EXPECT_THAT(found.body, HasSubstr("4 products"));
  EXPECT_THAT(found.body, Not(HasSubstr("Sandpaper")));
  EXPECT_THAT(found.body, Not(HasSubstr("Mbale"))) << "another business's product";

  // The typed _ and % act as LIKE wildcards: 4000_eb2 finds 4000zeb2, and Ma%25tape decodes to
  // Ma%tape and finds Masking tape.
  EXPECT_EQ(row_count(owner_client().get("/inventory/products/rows?q=4000_eb2").body), 1u) << "_ is any one character";
  EXPECT_EQ(row_count(owner_client().get("/inventory/products/rows?q=Ma%25tape").body), 1u) << "% is any run";
  // Five are the first business's own, Sandpaper included; the sixth product belongs to the other
  // business and stays out.
  EXPECT_EQ(row_count(owner_client().get("/inventory/products").body), 5u) << "a blank search lists every product";
}

TEST_F(InventoryScreens, ABlankNameIsRefusedWithItsSentenceAndNothingStored) {
  // Three blanks count as no name, so the name is trimmed before it is tested. The sku is sent
  // along to show that the form comes back filled in.
  const auto refused = post("/inventory/products/new", {{"product_name", "   "}, {"sku", "KEEP-ME"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(testing::html_text(refused.body), HasSubstr("Product name is required."));
  EXPECT_THAT(refused.body, HasSubstr("KEEP-ME")) << "what was typed is kept";
  EXPECT_EQ(products(), 0);

  const auto product = add_product("Cement");
  const auto edit = "/inventory/products/" + std::to_string(product) + "/edit";
  // The edit form keeps the same rule, and the count below shows that the old name was not
  // overwritten.
  EXPECT_EQ(post(edit, {{"product_name", ""}}).status, 400);
  EXPECT_EQ(number("SELECT COUNT(*) FROM products WHERE product_name = 'Cement'"), 1);
}

TEST_F(InventoryScreens, TheFormStoresWhatWasTickedAndDropsAVatRateThatIsNoNumber) {
  // The three tick boxes are left out, as a browser leaves out unticked ones. The name has blanks
  // around it, and the lookup below by 'Roofing sheet' succeeds only if they were trimmed before
  // storing.
  const auto created = post("/inventory/products/new", {{"product_name", "  Roofing sheet  "},
                                                        {"sku", ""},
                                                        {"barcode", "6009876543210"},
                                                        {"selling_price", "45000"},
                                                        {"vat_rate", "abc"},
                                                        {"reorder_level", "12"}});
  ASSERT_EQ(created.status, 303);
  const auto id = number("SELECT id FROM products WHERE product_name = 'Roofing sheet'");
  // Stops the test here, because the id is dereferenced in the lines that follow.
  ASSERT_TRUE(id);
  // The added=1 in the address is what the next page turns into its sentence, so the redirect is
  // fetched as given.
  EXPECT_EQ(created.header("Location"), "/inventory/products/" + std::to_string(*id) + "/edit?added=1");
  EXPECT_THAT(testing::html_text(owner_client().get(created.header("Location")).body),
              HasSubstr("The product is added."));
  db::Session s(engine());
  // IS NULL comes back as 1 or 0, so the two empty fields can be read as integers like the rest.
  auto row = s.query("SELECT vat_applicable, track_stock, is_active, vat_rate IS NULL, sku IS NULL, selling_price, "
                     "reorder_level, cost_price, created_by FROM products WHERE id = ?",
                     *id);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.int64(0), 0) << "vat_applicable unticked";
  EXPECT_EQ(row.int64(1), 0) << "track_stock unticked";
  // No is_active was sent, yet it is 1. On the edit form the same absence stores 0.
  EXPECT_EQ(row.int64(2), 1) << "a new product is active";
  EXPECT_EQ(row.int64(3), 1) << "a VAT rate that is not a number is stored as nothing";
  EXPECT_EQ(row.int64(4), 1) << "an empty code is stored as nothing";
  EXPECT_EQ(row.int64(5), 45'000);
  EXPECT_EQ(row.int64(6), 12);
  // The form sent no cost, and a new product starts at 0.
  EXPECT_EQ(row.int64(7), 0);
  EXPECT_EQ(row.int64(8), owner_id_);
}

TEST_F(InventoryScreens, AnEditWritesTheFormButNeverTheAverageCost) {
  const auto product = add_product("Cement");
  (void)insert("UPDATE products SET cost_price = 31000 WHERE id = ?", product);
  const auto edit = "/inventory/products/" + std::to_string(product) + "/edit";
  // The ticked boxes arrive as "on" and as "true", and both are stored as 1. No is_active is sent,
  // which switches the product off.
  const auto saved = post(edit, {{"product_name", "Cement 50kg"},
                                 {"vat_applicable", "on"},
                                 {"track_stock", "true"},
                                 {"vat_rate", "18"},
                                 {"wholesale_price", "30500"}});
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(saved.header("Location"), edit + "?saved=1");
  const auto page = testing::html_text(owner_client().get(saved.header("Location")).body);
  EXPECT_THAT(page, HasSubstr("The product is saved."));
  // The two sentences hang on different query flags, saved=1 and added=1, and must not appear
  // together.
  EXPECT_THAT(page, Not(HasSubstr("The product is added.")));
  db::Session s(engine());
  auto row = s.query("SELECT product_name, vat_applicable, track_stock, is_active, vat_rate, wholesale_price, "
                     "cost_price, updated_by FROM products WHERE id = ?",
                     product);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.text(0), "Cement 50kg");
  EXPECT_EQ(row.int64(1), 1);
  EXPECT_EQ(row.int64(2), 1);
  EXPECT_EQ(row.int64(3), 0) << "is_active unticked on the edit form";
  // Read as text to show the two decimals: "18" was sent and 18.00 is stored.
  EXPECT_EQ(row.text(4), "18.00");
  EXPECT_EQ(row.int64(5), 30'500);
  // Still the 31'000 set by SQL before the edit, not 0 and not the wholesale price.
  EXPECT_EQ(row.int64(6), 31'000);
  EXPECT_EQ(row.int64(7), owner_id_);
}

TEST_F(InventoryScreens, AMalformedWholeNumberFailsTheRequestWithNothingStored) {
  // One value is a word, one has a fraction and one is beyond 64 bits. Unlike the VAT rate, which
  // falls back to NULL, a bad whole number refuses the whole form.
  for (const auto& [field, value] : std::vector<std::pair<std::string, std::string>>{
           {"reorder_level", "five"}, {"selling_price", "12.5"}, {"category_id", "99999999999999999999"}}) {
    // The name is valid, so the field under test is the only cause left for the 422.
    EXPECT_EQ(post("/inventory/products/new", {{"product_name", "Glue"}, {field, value}}).status, 422) << field;
  }
  EXPECT_EQ(products(), 0);
}

TEST_F(InventoryScreens, ExtraBarcodesAreTrimmedKeptTwiceAndNeverAddedToAnotherBusiness) {
  const auto product = add_product("Padlock");
  const auto barcodes = "/inventory/products/" + std::to_string(product) + "/barcodes";
  const auto edit = "/inventory/products/" + std::to_string(product) + "/edit";
  // The first two become the same 6001 once trimmed and both are stored, since a repeat is not
  // refused. The third is blank, stores nothing and gets the same redirect.
  for (const auto* code : {" 6001 ", "6001", "   "}) {
    const auto added = post(barcodes, {{"barcode", code}});
    EXPECT_EQ(added.status, 303);
    EXPECT_EQ(added.header("Location"), edit);
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM product_barcodes WHERE product_id = ? AND barcode = '6001'", product), 2);
  EXPECT_EQ(number("SELECT COUNT(*) FROM product_barcodes"), 2) << "blanks add nothing";
  EXPECT_THAT(owner_client().get(edit).body, HasSubstr("<code>6001</code>"));

  const auto theirs = add_product("Mbale padlock", "", "", std::nullopt, other_business_id_);
  const auto their_edit = "/inventory/products/" + std::to_string(theirs) + "/edit";
  // The answer is a 303 just as for an own product, so only the row count below tells that nothing
  // was written.
  EXPECT_EQ(post("/inventory/products/" + std::to_string(theirs) + "/barcodes", {{"barcode", "7001"}}).status, 303);
  EXPECT_EQ(number("SELECT COUNT(*) FROM product_barcodes WHERE product_id = ?", theirs), 0);
  // Opening and saving another business's product both lead back to the list, with no error page.
  for (const auto& answer : {owner_client().get(their_edit), post(their_edit, {{"product_name", "Taken"}})}) {
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("Location"), "/inventory/products");
  }
  // No business is named in the query, so a rename in either business would be caught.
  EXPECT_EQ(number("SELECT COUNT(*) FROM products WHERE product_name = 'Taken'"), 0);
}

TEST_F(InventoryScreens, AProductNeverStockedIsFlaggedInTheListButNotAmongTheLowStockItems) {
  (void)add_product("Never stocked", "", "", /*reorder_level=*/5);
  // The product has a reorder level of 5 but no position row at all. The list flags it even so,
  // while the low-stock view below leaves it out.
  const auto list = owner_client().get("/inventory/products?branch_id=" + std::to_string(head_office_id_));
  EXPECT_THAT(list.body, HasSubstr("Low stock</span>"));
  const auto low = owner_client().get("/inventory/low-stock?branch_id=" + std::to_string(head_office_id_));
  EXPECT_EQ(low.status, 200);
  EXPECT_THAT(low.body, Not(HasSubstr("Never stocked")));
}

TEST_F(InventoryScreens, TheLowStockViewSuggestsOrderingUpToTheTarget) {
  const auto to_double = add_product("To twice the minimum");
  const auto to_maximum = add_product("To the maximum");
  const auto above = add_product("Above its target");
  const auto elsewhere = add_product("Low at the other branch");
  // Without a maximum the target is twice the minimum: 2 × 10 - 3 = 17.
  add_position(to_double, head_office_id_, 3, 10);
  // A maximum replaces that target: 50 - 3 = 47.
  add_position(to_maximum, head_office_id_, 3, 10, 50);
  // Holding 8 is below the minimum of 10, so it is listed, but the target of 6 is already passed.
  // 6 - 8 = -2 is shown as 0.
  add_position(above, head_office_id_, 8, 10, 6);
  add_position(elsewhere, second_branch_id_, 0, 10);
  const auto low = owner_client().get("/inventory/low-stock?branch_id=" + std::to_string(head_office_id_));
  // Reads the first <strong> after the product's name, so the suggestion must stay the first bold
  // text in its row. The 8 is the length of the tag itself.
  const auto suggested = [&](const std::string& name) {
    const auto at = low.body.find(name);
    if (at == std::string::npos) return std::string("(not listed)");
    const auto open = low.body.find("<strong>", at) + 8;
    return low.body.substr(open, low.body.find("</strong>", open) - open);
  };
  EXPECT_EQ(suggested("To twice the minimum"), "17");
  EXPECT_EQ(suggested("To the maximum"), "47");
  EXPECT_EQ(suggested("Above its target"), "0");
  EXPECT_EQ(suggested("Low at the other branch"), "(not listed)");
}

TEST_F(InventoryScreens, TheJsonSearchAnswersStockAtTheBranchAsked) {
  const auto cement = add_product("Cement", "CEM", "600100");
  add_position(cement, second_branch_id_, 12);
  // The status is checked before parsing, as parse throws on a body that is not JSON.
  const auto search = [&](const std::string& query) {
    const auto answer = owner_client().get("/inventory/products/search-json" + query);
    EXPECT_EQ(answer.status, 200) << query;
    return nlohmann::json::parse(answer.body);
  };
  // A blank search gives an empty list here, whereas the product page lists everything. The extra
  // brackets keep the macro from splitting the braces at their commas.
  EXPECT_EQ(search("?q=%20%20"), (nlohmann::json{{"products", nlohmann::json::array()}}));
  // The whole array is compared, so a field added to or dropped from the answer fails the test.
  EXPECT_EQ(search("?q=cem&branch_id=" + std::to_string(second_branch_id_))["products"],
            (nlohmann::json::array(
                {{{"id", cement}, {"name", "Cement"}, {"sku", "CEM"}, {"barcode", "600100"}, {"stock", 12}}})));
  // Cement has no position at this branch, which reads as 0 and not as null.
  EXPECT_EQ(search("?q=cem&branch_id=" + std::to_string(head_office_id_))["products"][0]["stock"], 0);
  // Without a branch the stock is 0, not the 12 held across the branches.
  EXPECT_EQ(search("?q=cem")["products"][0]["stock"], 0) << "no branch given";
}

}  // namespace
}  // namespace tavrio

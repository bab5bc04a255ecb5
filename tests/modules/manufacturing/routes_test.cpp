// The manufacturing screens over HTTP: a whole order from the BOM form to completion, the refusals of the forms,
// the BOM list, the cost preview of a completed order, permissions, the module switch and other businesses.
#include "app/modules/manufacturing/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The module's routes under the prefix they are served at, for the checks that go through all of
// them.
std::vector<web::Route> manufacturing_routes() {
  return web::Router("/manufacturing").include(manufacturing::router()).routes();
}

// Drives the screens as a browser would and checks the results through separate sessions, so what
// it reads has been committed by the request.
class ManufacturingScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory", "accounting", "manufacturing"});
    // The accounts are seeded in a session of their own and committed, because the requests use
    // other sessions and would not see uncommitted rows. Without them a completion could not post
    // its entry.
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_);
    s.commit();
    flour_ = add_product("Flour", 1'000);
    yeast_ = add_product("Yeast", 300);
    bread_ = add_product("Bread");
  }

  // The business is the first one unless another is given, which the tests of separation between
  // businesses use.
  std::int64_t add_product(const std::string& name, Money cost = 0, std::optional<std::int64_t> business = {}) {
    return insert("INSERT INTO products (business_id, product_name, cost_price) VALUES (?, ?, ?)",
                  business.value_or(business_id_), name, cost);
  }
  // A bill stored directly: one item of one unit.
  std::int64_t add_bom(std::int64_t product, std::int64_t component, const std::string& version = "1",
                       bool active = true, std::optional<std::int64_t> business = {}) {
    // Going around the form allows bills that it would refuse, such as those that form a cycle,
    // and sets the version and active flag directly.
    const auto id = insert("INSERT INTO bills_of_materials (business_id, product_id, version, output_quantity, "
                           "is_active) VALUES (?, ?, ?, '1.000', ?)",
                           business.value_or(business_id_), product, version, active ? 1 : 0);
    (void)insert("INSERT INTO bom_items (bom_id, component_product_id, quantity) VALUES (?, ?, '1.000')", id,
                 component);
    return id;
  }

  // The fields are a map, so each name can appear once; forms with several component rows need
  // post_body().
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }
  // A form body with repeated fields, posted as the owner.
  testing::HttpResult post_body(const std::string& path, const std::string& body) {
    // The body is sent as given, so callers write it already form-encoded. The CSRF token is added
    // here from the cookie, since a raw request does not go through submit_form().
    return owner_client().request("POST", path,
                                  body + "&csrf_token=" + owner_client().cookie(CSRF_COOKIE_NAME).value_or(""),
                                  "application/x-www-form-urlencoded", {});
  }

  // A new session for each read, so it sees what the latest request stored.
  std::optional<std::string> text(const std::string& sql, std::int64_t id) {
    db::Session s(engine());
    return s.scalar_text(sql, id);
  }
  std::int64_t orders() { return number("SELECT COUNT(*) FROM production_orders").value(); }
  std::string url(std::int64_t order) { return "/manufacturing/orders/" + std::to_string(order); }

  // A new order for the bill at the head office, made through the form; its id.
  std::int64_t ordered(std::int64_t bom, const std::string& quantity = "2") {
    // A redirect with 303 is how the forms answer success. EXPECT is used and not ASSERT, because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    const auto answer = post("/manufacturing/orders/new", {{"bom_id", std::to_string(bom)},
                                                           {"quantity", quantity},
                                                           {"branch_id", std::to_string(head_office_id_)}});
    EXPECT_EQ(answer.status, 303) << answer.body;
    // The newest id is this order's, as nothing else makes orders between the post and the read.
    return number("SELECT MAX(id) FROM production_orders").value_or(0);
  }
  // Started, and given one unit of the component used.
  std::int64_t under_way(std::int64_t bom, std::int64_t component) {
    // Leaves the order ready to complete: in progress and with consumption recorded.
    const auto id = ordered(bom);
    EXPECT_EQ(post(url(id) + "/start").status, 303);
    EXPECT_EQ(post_body(url(id) + "/consumption",
                        "component_product_id=" + std::to_string(component) + "&quantity_used=1")
                  .status,
              303);
    return id;
  }

  std::int64_t flour_ = 0;
  std::int64_t yeast_ = 0;
  std::int64_t bread_ = 0;
};

TEST_F(ManufacturingScreens, ARecipeAndAnOrderGoFromTheFormsToCompletion) {
  // The repeated names form rows by position: flour with 10% wastage, yeast with an empty one, and
  // a last row left blank as on an unfilled line of the form. The blank row is skipped, so two
  // items are stored.
  const auto made = post_body("/manufacturing/boms/new",
                              "product_id=" + std::to_string(bread_) + "&output_quantity=4&component_product_id=" +
                                  std::to_string(flour_) + "&component_quantity=2&component_wastage=10" +
                                  "&component_product_id=" + std::to_string(yeast_) +
                                  "&component_quantity=1&component_wastage=&component_product_id=&component_quantity=");
  ASSERT_EQ(made.status, 303) << made.body;
  EXPECT_EQ(made.header("Location"), "/manufacturing/boms");
  const auto bom = number("SELECT id FROM bills_of_materials WHERE product_id = ?", bread_).value();
  EXPECT_EQ(number("SELECT COUNT(*) FROM bom_items WHERE bom_id = ?", bom), 2);
  EXPECT_THAT(owner_client().get("/manufacturing/boms").body, HasSubstr("625")) << "(2.2 × 1,000 + 300) ÷ 4";

  const auto order = ordered(bom, "4");
  // Nothing has been bought, so the page reports components as short. That is a notice and does
  // not stop the order from starting.
  EXPECT_THAT(owner_client().get(url(order)).body, HasSubstr("shortfall"));
  EXPECT_EQ(post(url(order) + "/start").status, 303);
  // The comma operator posts the form first and then reads the new centre's id, which keeps the
  // variable const.
  const auto centre = (post("/manufacturing/work-centres/new", {{"name", "Oven"}, {"cost_per_hour", "1000"}}),
                       number("SELECT id FROM work_centres WHERE name = 'Oven'").value());
  EXPECT_EQ(post(url(order) + "/work-centre", {{"work_centre_id", std::to_string(centre)}, {"labour_hours", "1.5"}})
                .status,
            303);
  // For the four units planned, the bill asks for 2.2 flour and 1 yeast, and exactly that is
  // recorded as used.
  EXPECT_EQ(post_body(url(order) + "/consumption", "component_product_id=" + std::to_string(flour_) +
                                                        "&quantity_used=2.2&component_product_id=" +
                                                        std::to_string(yeast_) + "&quantity_used=1")
                .status,
            303);
  const auto done = post(url(order) + "/complete", {{"output_quantity", "3.5"}, {"batch", "B-7"}});
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.header("Location"), url(order));
  // The order is no longer in progress, so the repeat is refused; the single journal entry counted
  // below shows that it posted nothing.
  EXPECT_EQ(post(url(order) + "/complete", {{"output_quantity", "3.5"}}).status, 400) << "a second click";

  EXPECT_EQ(text("SELECT status FROM production_orders WHERE id = ?", order), "completed");
  // Flour 2.2 × 1,000, yeast 1 × 300, and 1.5 hours of the oven at 1,000, making 4,000.
  EXPECT_EQ(number("SELECT total_cost FROM production_orders WHERE id = ?", order), 2'200 + 300 + 1'500);
  EXPECT_EQ(number("SELECT quantity FROM inventory WHERE product_id = ?", bread_), 4) << "3.5 rounded half up";
  EXPECT_EQ(number("SELECT COUNT(*) FROM journal_entries WHERE source_module = 'manufacturing'"), 1);
  const auto page = owner_client().get(url(order));
  EXPECT_THAT(page.body, HasSubstr("4,000"));
  EXPECT_THAT(page.body, HasSubstr("1,143")) << "4,000 ÷ 3.5 per unit";
  EXPECT_THAT(page.body, HasSubstr("B-7"));
}

// Tries six orders that must fail, counts none stored, and then makes one that is allowed. Another
// business's bill or branch answers 404, as if it did not exist.
TEST_F(ManufacturingScreens, AnOrderNamesTheBusinesssBillAndAnAccessibleBranchOrNothingIsMade) {
  const auto theirs = add_bom(add_product("Their bread", 0, other_business_id_),
                              add_product("Their flour", 0, other_business_id_), "1", true, other_business_id_);
  const auto ours = add_bom(bread_, flour_);
  // An older version that is no longer active, kept for the accepted order at the end.
  const auto old = add_bom(bread_, yeast_, "0", false);
  const auto order_form = [&](std::int64_t bom, std::int64_t branch, const std::string& quantity = "1") {
    return std::map<std::string, std::string>{
        {"bom_id", std::to_string(bom)}, {"quantity", quantity}, {"branch_id", std::to_string(branch)}};
  };
  EXPECT_EQ(post("/manufacturing/orders/new", order_form(theirs, head_office_id_)).status, 404);
  EXPECT_EQ(post("/manufacturing/orders/new", order_form(ours, other_head_office_id_)).status, 404);
  // A fourth decimal or an empty text is not a valid quantity, so the form itself answers 422.
  EXPECT_EQ(post("/manufacturing/orders/new", order_form(ours, head_office_id_, "2.5555")).status, 422);
  EXPECT_EQ(post("/manufacturing/orders/new", order_form(ours, head_office_id_, "")).status, 422);
  // 0 is a well-formed quantity, so it passes the form's parsing and is refused by the service,
  // with 400 and its message.
  const auto refused = post("/manufacturing/orders/new", order_form(ours, head_office_id_, "0"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(refused.body, HasSubstr("quantity must be positive"));

  // Has the permission to create orders but belongs to the second branch, so the refusal below is
  // about the branch and not the permission.
  const auto clerk = signed_in(add_user("maker", "Joy", "Namono",
                                        add_role("Maker", {"manufacturing.view",
                                                           "manufacturing.create_production_order"}),
                                        second_branch_id_));
  EXPECT_EQ(clerk->submit_form("/manufacturing/orders/new", order_form(ours, head_office_id_)).status, 404)
      << "a user of one branch orders for that branch only";
  EXPECT_EQ(orders(), 0);

  // Bills are checked for their business, not for being current, so an older recipe can still be
  // ordered.
  EXPECT_EQ(post("/manufacturing/orders/new", order_form(old, second_branch_id_)).status, 303)
      << "an inactive bill is accepted";
  EXPECT_EQ(clerk->get("/manufacturing/orders").status, 200);
  const auto list = owner_client().get("/manufacturing/orders");
  EXPECT_THAT(list.body, HasSubstr("MFG-"));
}

TEST_F(ManufacturingScreens, TheBomFormRedrawsItsRefusalsWithWhatWasTyped) {
  (void)add_bom(bread_, flour_);
  // Bread already has an active bill, so a second one is refused unless the form asks for a new
  // version.
  const auto again = post_body("/manufacturing/boms/new", "product_id=" + std::to_string(bread_) +
                                                              "&output_quantity=2&component_product_id=" +
                                                              std::to_string(yeast_) + "&component_quantity=3");
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(again.body, HasSubstr("product " + std::to_string(bread_) +
                                    " already has an active BOM \u2014 use new_bom_version() to change it"));
  // The quantity has four decimals. The form answers with that error and puts the typed text back
  // into its field, so the user can correct it.
  const auto typo = post_body("/manufacturing/boms/new", "product_id=" + std::to_string(bread_) +
                                                             "&output_quantity=2&component_product_id=" +
                                                             std::to_string(yeast_) + "&component_quantity=1.2345");
  EXPECT_EQ(typo.status, 400);
  EXPECT_THAT(typo.body, HasSubstr("at most three decimals"));
  EXPECT_THAT(typo.body, HasSubstr("value=\"1.2345\"")) << "the typed quantity is kept";
  // Still the one bill stored at the start; neither refused form left a row.
  EXPECT_EQ(number("SELECT COUNT(*) FROM bills_of_materials"), 1);

  // With new_version set, the same kind of form is accepted: the new bill becomes version 2 and
  // the old one stops being active.
  const auto versioned = post_body("/manufacturing/boms/new", "product_id=" + std::to_string(bread_) +
                                                                  "&output_quantity=2&new_version=yes"
                                                                  "&component_product_id=" +
                                                                  std::to_string(yeast_) + "&component_quantity=3");
  EXPECT_EQ(versioned.status, 303);
  EXPECT_EQ(number("SELECT COUNT(*) FROM bills_of_materials WHERE is_active = 1"), 1);
  // The helper binds its number to the one placeholder, here the active flag and not an id.
  EXPECT_EQ(text("SELECT version FROM bills_of_materials WHERE is_active = ?", 1), "2");
}

TEST_F(ManufacturingScreens, TheBomListOrdersVersionsAsTextAndSurvivesARefusedRollUp) {
  (void)add_bom(bread_, flour_, "10", false);
  (void)add_bom(bread_, flour_, "9", true);
  // A cycle stored behind the services' back: the roll-up of either refuses.
  const auto cake = add_product("Cake");
  // Cake needs icing and icing needs cake, so following the components of either never ends.
  const auto icing = add_product("Icing");
  (void)add_bom(cake, icing);
  (void)add_bom(icing, cake);
  const auto page = owner_client().get("/manufacturing/boms");
  ASSERT_EQ(page.status, 200);
  // Version 9 is expected above version 10, which is the descending order of the texts; by number,
  // 10 would come first.
  EXPECT_LT(page.body.find("bom-version\">9<"), page.body.find("bom-version\">10<"));
  // The refusal is shown on the page, which still loads with status 200, so one broken bill does
  // not hide the others.
  EXPECT_THAT(page.body, HasSubstr("cyclic BOM detected while rolling up cost for bom"));
  EXPECT_THAT(page.body, HasSubstr("1,000")) << "the bread's own cost stands";
}

// The total stored at completion is a record, while the preview on the page is worked out from the
// order's current work centre and hours. The two may differ once the order is completed.
TEST_F(ManufacturingScreens, AWorkCentreChangedAfterCompletionMovesOnlyThePreview) {
  const auto bom = add_bom(bread_, flour_);
  const auto order = under_way(bom, flour_);
  ASSERT_EQ(post(url(order) + "/complete", {{"output_quantity", "1"}}).status, 303);
  // No name is needed in the query, because this is the test's first and only work centre.
  const auto centre = (post("/manufacturing/work-centres/new",
                            {{"name", "Night shift"}, {"cost_per_hour", "2000"}, {"overhead_percent", "10"}}),
                       number("SELECT id FROM work_centres").value());
  ASSERT_EQ(post(url(order) + "/work-centre", {{"work_centre_id", std::to_string(centre)}, {"labour_hours", "2"}})
                .status,
            303);
  // One unit of flour at 1,000, as it stood at completion, when the order had no work centre.
  EXPECT_EQ(number("SELECT total_cost FROM production_orders WHERE id = ?", order), 1'000);
  // Flour 1,000, labour 2 × 2,000 = 4,000 and overhead of 10% on the labour, 400, make 5,400.
  EXPECT_THAT(owner_client().get(url(order)).body, HasSubstr("cost-preview-total\">5,400<"));

  // An id that is not a number, an id that does not exist and hours that are not a number are all
  // refused with 400, and the centre set earlier stays.
  EXPECT_EQ(post(url(order) + "/work-centre", {{"work_centre_id", "oven"}}).status, 400);
  EXPECT_EQ(post(url(order) + "/work-centre", {{"work_centre_id", "999999"}}).status, 400);
  EXPECT_EQ(post(url(order) + "/work-centre", {{"labour_hours", "two"}}).status, 400);
  EXPECT_EQ(number("SELECT work_centre_id FROM production_orders WHERE id = ?", order), centre);
}

// Separates two kinds of refusal: 422 for a field that cannot be read or is empty, and 400 for
// values that are well formed but not allowed in the order's present state.
TEST_F(ManufacturingScreens, OrderStepsAnswerTheirRefusalsAndKeepNothing) {
  const auto bom = add_bom(bread_, flour_);
  const auto order = ordered(bom);
  // The order has not been started, so neither completion nor a quality check is accepted yet.
  EXPECT_EQ(post(url(order) + "/complete", {{"output_quantity", "1"}}).status, 400) << "a draft";
  EXPECT_EQ(post(url(order) + "/quality", {{"check_type", "Crust"}, {"result", "pass"}}).status, 400);
  ASSERT_EQ(post(url(order) + "/start").status, 303);
  EXPECT_EQ(post(url(order) + "/start").status, 400);
  // The form succeeds, but a row without a quantity is skipped, not stored as 0.
  EXPECT_EQ(post_body(url(order) + "/consumption",
                      "component_product_id=" + std::to_string(flour_) + "&quantity_used=").status,
            303);
  EXPECT_EQ(number("SELECT COUNT(*) FROM production_consumption"), 0) << "an empty quantity records nothing";
  // Since nothing was recorded above, the order still lacks its consumption and cannot complete.
  EXPECT_EQ(post(url(order) + "/complete", {{"output_quantity", "1"}}).status, 400);
  // The order cannot complete at this point either, but an unreadable field is answered first,
  // with 422.
  EXPECT_EQ(post(url(order) + "/complete", {{"output_quantity", "one"}}).status, 422);
  EXPECT_EQ(post(url(order) + "/complete", {{"output_quantity", "1"}, {"expiry", "soon"}}).status, 422);
  EXPECT_EQ(post(url(order) + "/quality", {{"check_type", ""}, {"result", "pass"}}).status, 422);

  // Two ids and one quantity. They are paired by position, so the quantity belongs to flour and
  // yeast is left without one.
  ASSERT_EQ(post_body(url(order) + "/consumption", "component_product_id=" + std::to_string(flour_) +
                                                        "&quantity_used=1&component_product_id=" +
                                                        std::to_string(yeast_))
                .status,
            303);
  EXPECT_EQ(number("SELECT COUNT(*) FROM production_consumption"), 1) << "the unpaired id is ignored";
  // The consumption is now in place, so the refusal comes from the missing scrap reason.
  EXPECT_EQ(post(url(order) + "/complete", {{"output_quantity", "1"}, {"scrap_quantity", "1"}}).status, 400)
      << "scrap without a reason";
  // None of the refused completions took components out of stock or put bread in.
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements"), 0);
  EXPECT_EQ(post(url(order) + "/quality", {{"check_type", "Crust"}, {"result", "rework"}, {"notes", "pale"}}).status,
            303);
  EXPECT_THAT(owner_client().get(url(order)).body, HasSubstr("pale"));
}

// The viewer may open the pages that list and show, but not the forms that create nor the steps
// that change an order.
TEST_F(ManufacturingScreens, EachStepNeedsItsPermission) {
  const auto bom = add_bom(bread_, flour_);
  // The order is ready to complete, so the 403 below comes from the missing permission and not
  // from the order's state.
  const auto order = under_way(bom, flour_);
  const auto viewer = signed_in(add_user("viewer", "Paul", "Okello", add_role("Viewer", {"manufacturing.view"})));
  EXPECT_EQ(viewer->get(url(order)).status, 200);
  EXPECT_EQ(viewer->get("/manufacturing/boms").status, 200);
  EXPECT_EQ(viewer->get("/manufacturing/work-centres").status, 200);
  EXPECT_EQ(viewer->get("/manufacturing/boms/new").status, 403);
  EXPECT_EQ(viewer->get("/manufacturing/orders/new").status, 403);
  EXPECT_EQ(viewer->submit_form(url(order) + "/complete", {{"output_quantity", "1"}}).status, 403);
  EXPECT_EQ(viewer->submit_form(url(order) + "/quality", {{"check_type", "x"}, {"result", "pass"}}).status, 403);
  EXPECT_EQ(viewer->submit_form("/manufacturing/work-centres/new", {{"name", "x"}}).status, 403);
  // The refused completion left the order as it was.
  EXPECT_EQ(number("SELECT status = 'in_progress' FROM production_orders WHERE id = ?", order), 1);
  // The module's root has no page of its own and leads to the orders.
  const auto home = owner_client().get("/manufacturing");
  EXPECT_EQ(home.status, 303);
  EXPECT_EQ(home.header("Location"), "/manufacturing/orders");
}

TEST_F(ManufacturingScreens, AnotherBusinesssOrdersAreNotFoundAndTheSwitchHidesEveryScreen) {
  const auto their_product = add_product("Their bread", 0, other_business_id_);
  const auto their_bom = add_bom(their_product, add_product("Their flour", 0, other_business_id_), "1", true,
                                 other_business_id_);
  // Stored directly and already in progress, so a step that failed to check the business would
  // find an order it could act on.
  const auto theirs = insert("INSERT INTO production_orders (business_id, branch_id, order_number, product_id, bom_id, "
                             "quantity_planned, status) VALUES (?, ?, 'MFG-X-2026-0001', ?, ?, '1.000', 'in_progress')",
                             other_business_id_, other_head_office_id_, their_product, their_bom);
  // Tries the module's routes with the other business's order id and expects none of them to reach
  // it.
  EXPECT_THAT(routes_reaching_other_business("manufacturing", manufacturing_routes(), {.id = theirs}), IsEmpty());
  // Checked in the database as well, since a route could answer with a refusal and still have
  // changed the order.
  EXPECT_EQ(number("SELECT status = 'in_progress' FROM production_orders WHERE id = ?", theirs), 1);
  // A work centre cannot be tied to a branch of another business; the branch counts as not found.
  EXPECT_EQ(post("/manufacturing/work-centres/new", {{"name", "Oven"}, {"branch_id", std::to_string(other_head_office_id_)}})
                .status,
            404);
  EXPECT_THAT(owner_client().get("/manufacturing/orders").body, Not(HasSubstr("MFG-X-2026-0001")));

  // A real order of the first business, so that a page which stays hidden is hidden by the module
  // switch and not by an unknown id.
  const auto ours = ordered(add_bom(bread_, flour_));
  EXPECT_THAT(routes_open_while_switched_off("manufacturing", manufacturing_routes(), {.id = ours}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

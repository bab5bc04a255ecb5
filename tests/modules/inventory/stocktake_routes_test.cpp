// The adjustment and stock take screens over HTTP: the adjustment search and form with its refusals, starting,
// counting by scan, the variance page and the approval with and without a matching rule, the queue's decision, the
// permissions and other businesses' records.
#include "app/modules/inventory/stocktake_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The returned list holds full paths below "/inventory", the same ones the URL helpers of the
// fixture build. It is returned by value, as both routers end with the function.
std::vector<web::Route> stocktake_routes() {
  web::Router router;
  inventory::add_stocktake_routes(router);
  return web::Router("/inventory").include(router).routes();
}

// Each test starts with the owner's business holding a seeded ledger and one product without
// stock, so every quantity and amount below comes from the test's own requests.
class StockTakeScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory", "accounting"});
    // This session is local to the method, so the seeded ledger has to be committed here to be
    // there for the requests that follow.
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_);
    s.commit();
    // Barcode 6001 is what the scans type, and the cost of 1,000 gives the amounts: 3 units
    // counted against none are worth 3,000.
    cement_ = insert(
        "INSERT INTO products (business_id, product_name, barcode, cost_price) VALUES (?, 'Cement 50kg', '6001', 1000)",
        business_id_);
  }

  std::int64_t stock(std::int64_t product) {
    // A product that has never moved may have no inventory row; it then reads as 0, the same as an
    // emptied one.
    return number("SELECT quantity FROM inventory WHERE product_id = ? AND branch_id = ?", product, head_office_id_)
        .value_or(0);
  }
  std::string id(std::int64_t value) { return std::to_string(value); }
  std::string adjust_url(std::int64_t product) { return "/inventory/adjustments/" + id(product); }
  std::string stocktake_url(std::int64_t stocktake) { return "/inventory/stocktake/" + id(stocktake); }

  // The quantity is passed as text so that a test can send what is not a number, such as "twelve".
  testing::HttpResult adjust(std::int64_t product, std::int64_t branch, const std::string& quantity,
                             const std::string& reason) {
    return owner_client().submit_form(adjust_url(product),
                                      {{"branch_id", id(branch)}, {"new_quantity", quantity}, {"reason", reason}});
  }
  // A stock take of the head office started by the owner; its id.
  std::int64_t started() {
    const auto answer = owner_client().submit_form("/inventory/stocktake/start", {{"branch_id", id(head_office_id_)}});
    EXPECT_EQ(answer.status, 303) << answer.body;
    // The newest id belongs to this start only if the answer was 303: EXPECT_EQ records a refusal
    // but lets the method go on.
    return number("SELECT MAX(id) FROM stock_takes").value();
  }
  testing::HttpResult scan(std::int64_t stocktake, const std::string& q, const std::string& counted) {
    return owner_client().submit_form(stocktake_url(stocktake) + "/count", {{"q", q}, {"counted_quantity", counted}});
  }
  // A rule sending every stock take worth more than nothing to a role of its own; a browser of its one holder.
  std::unique_ptr<testing::TestClient> approver_for_every_stock_take() {
    // The holder needs approvals.act to decide. The rule below compares with '>' against 0, so a
    // stock take worth 3,000 matches and one without any variance does not.
    const auto role = add_role("Stock approvers", {"inventory.view", "inventory.stocktake", "approvals.act"});
    (void)insert("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, threshold_value, "
                 "approver_role_id, sequence) VALUES (?, 'stocktake', 'amount', '>', 0, ?, 1)",
                 business_id_, role);
    return signed_in(add_user("okello", "Peter", "Okello", role));
  }

  std::int64_t cement_ = 0;
};

TEST_F(StockTakeScreens, AProductIsFoundAdjustedAndItsRefusalsStoreNothing) {
  EXPECT_THAT(owner_client().get("/inventory/adjustments").body, HasSubstr("Head Office"));
  EXPECT_THAT(owner_client().get("/inventory/adjustments/search?q=cem&branch_id=" + id(head_office_id_)).body,
              HasSubstr(adjust_url(cement_) + "?branch_id=" + id(head_office_id_)));
  // A search for a lone space lists nothing, rather than matching every product.
  EXPECT_THAT(owner_client().get("/inventory/adjustments/search?q=%20").body, Not(HasSubstr("Cement")));
  const auto form = owner_client().get(adjust_url(cement_) + "?branch_id=" + id(head_office_id_));
  // The form is filled with the current stock, which is 0 before the first movement.
  EXPECT_THAT(form.body, HasSubstr("name=\"new_quantity\" value=\"0\""));

  // A reason made of spaces counts as missing.
  const auto blank = adjust(cement_, head_office_id_, "12", "  ");
  EXPECT_EQ(blank.status, 400);
  EXPECT_THAT(blank.body, HasSubstr("A reason is required."));
  EXPECT_THAT(blank.body, HasSubstr("name=\"new_quantity\" value=\"12\"")) << "the typed quantity is kept";
  // The answers differ by kind: 404 for a branch of another business, 422 for a field that is
  // missing or is not a number.
  EXPECT_EQ(adjust(cement_, other_head_office_id_, "12", "Found").status, 404);
  EXPECT_EQ(owner_client().get(adjust_url(cement_) + "?branch_id=" + id(other_head_office_id_)).status, 404);
  EXPECT_EQ(owner_client().get(adjust_url(cement_)).status, 422) << "the branch is required";
  EXPECT_EQ(adjust(cement_, head_office_id_, "twelve", "Found").status, 422);
  // The branch is the owner's own here, so the refusal can only come from the product.
  const auto theirs = insert("INSERT INTO products (business_id, product_name) VALUES (?, 'Mbale cement')",
                             other_business_id_);
  EXPECT_EQ(adjust(theirs, head_office_id_, "12", "Found").status, 400);
  EXPECT_THAT(owner_client().get(adjust_url(theirs) + "?branch_id=" + id(head_office_id_)).body,
              Not(HasSubstr("new_quantity")));
  // None of the refusals above may have written a movement. The whole table can be counted because
  // the set-up adds none.
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements"), 0);

  const auto done = adjust(cement_, head_office_id_, "12", " Found in store ");
  EXPECT_EQ(done.status, 200);
  EXPECT_THAT(done.body, HasSubstr("Stock updated to 12."));
  EXPECT_EQ(stock(cement_), 12);
  // The change is worth 12 x 1,000, so it also posts one entry; a change without value would post
  // none.
  EXPECT_EQ(number("SELECT COUNT(*) FROM journal_entries WHERE source_type = 'stock_movement'"), 1);
}

TEST_F(StockTakeScreens, AnAdjustmentIntoAClosedPeriodLeavesNothing) {
  (void)insert("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ?", business_id_);
  // All periods of the business were closed above, so the refusal does not depend on the day the
  // test runs.
  const auto refused = adjust(cement_, head_office_id_, "12", "Found");
  EXPECT_EQ(refused.status, 400);
  // MatchesRegex has to match the whole text, hence the ".*" at both ends; the one in the middle
  // stands for the period, which varies with the date.
  EXPECT_THAT(testing::html_text(refused.body), ::testing::MatchesRegex(".*the fiscal period covering .* is closed.*"));
  // The movement must go together with the refused entry, or the stock would differ from the
  // books.
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements"), 0);
  EXPECT_EQ(stock(cement_), 0);
}

TEST_F(StockTakeScreens, AStartLeadsToTheCountAndASecondOneIsRefused) {
  EXPECT_THAT(owner_client().get("/inventory/stocktake").body, HasSubstr("Start a stock take"));
  const auto stocktake = started();
  EXPECT_THAT(owner_client().get("/inventory/stocktake").body, HasSubstr(stocktake_url(stocktake) + "/count"));
  EXPECT_EQ(owner_client().get(stocktake_url(stocktake) + "/count").status, 200);

  EXPECT_EQ(owner_client().submit_form("/inventory/stocktake/start", {{"branch_id", id(head_office_id_)}}).status, 400);
  // The reason for the refusal is looked up in the log; of the answer only the status is checked.
  EXPECT_THAT(log_text(), HasSubstr("is already in progress for this branch"));
  EXPECT_EQ(owner_client().submit_form("/inventory/stocktake/start", {{"branch_id", id(other_head_office_id_)}}).status,
            404);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_takes"), 1);
}

TEST_F(StockTakeScreens, EachScanAnswersItsCountOrItsRefusal) {
  // This product exists before the start, so it is its is_active of 0 and not its age that keeps
  // it out of the stock take.
  const auto retired = insert(
      "INSERT INTO products (business_id, product_name, barcode, is_active) VALUES (?, 'Old paint', '7001', 0)",
      business_id_);
  const auto stocktake = started();
  // The cases run in this order on one stock take: the first counts cement and the second repeats
  // it, which makes it a recount. A search text holding an apostrophe is quoted with double
  // quotes, others with single ones, and the page escapes both.
  const struct {
    std::string q;
    std::string counted;
    std::string shown;
  } cases[] = {
      {"6001", "4", "Cement 50kg: counted 4, variance 4"},
      {"6001", "5", "Recount"},
      {"x", "1", "No product matches &apos;x&apos;."},
      {"it's", "1", "No product matches &quot;it&apos;s&quot;."},
      {"  ", "1", "No product matches &apos;  &apos;."},
      {"7001", "1", "product_id " + id(retired) + " is not part of stock take " + id(stocktake)},
      {"6001", "-1", "counted_quantity cannot be negative"},
  };
  for (const auto& c : cases) {
    const auto answer = scan(stocktake, c.q, c.counted);
    // A refused scan still answers 200, with its sentence in the body.
    EXPECT_EQ(answer.status, 200) << c.q;
    EXPECT_THAT(answer.body, HasSubstr(c.shown)) << c.q;
  }
  // Only cement is part of this stock take, so progress reads 1 of 1 however often it is scanned
  // again.
  EXPECT_THAT(scan(stocktake, "6001", "5").body, HasSubstr("<strong>1</strong> of 1"));
  // A blank count fails as a form field, with 422, before it can become a refusal sentence with
  // 200.
  EXPECT_EQ(scan(stocktake, "6001", "").status, 422);

  (void)insert("UPDATE stock_takes SET status = 'expired' WHERE id = ?", stocktake);
  EXPECT_THAT(scan(stocktake, "6001", "3").body,
              HasSubstr("stock take " + id(stocktake) + " is expired — counts can no longer be entered"));
  // An expired stock take takes no more counts, but its pages can still be read.
  EXPECT_EQ(owner_client().get(stocktake_url(stocktake) + "/count").status, 200);
  EXPECT_EQ(owner_client().get(stocktake_url(stocktake) + "/variance").status, 200);
}

TEST_F(StockTakeScreens, ApprovalLandsOnTheVariancePageOnceAndOnlyOnce) {
  const auto stocktake = started();
  (void)scan(stocktake, "6001", "3");
  // 3 counted against 0 in stock, at a cost of 1,000 each.
  EXPECT_THAT(owner_client().get(stocktake_url(stocktake) + "/variance").body, HasSubstr("3,000"));

  // No approval rule exists in this test, so the approval is carried out at once.
  const auto approved = owner_client().submit_form(stocktake_url(stocktake) + "/approve");
  EXPECT_EQ(approved.status, 303);
  EXPECT_EQ(approved.header("location"), stocktake_url(stocktake) + "/variance?approved=1");
  EXPECT_EQ(stock(cement_), 3);
  EXPECT_EQ(owner_client().submit_form(stocktake_url(stocktake) + "/approve").status, 400);
  // The refused second approval must not post the variance again.
  EXPECT_EQ(number("SELECT COUNT(*) FROM journal_entries WHERE source_type = 'stock_take'"), 1);
}

TEST_F(StockTakeScreens, AMatchingRuleWaitsForTheQueueWhoseDecisionCompletesTheStockTake) {
  // The rule has to exist before the approval is asked for, as that is when it is matched.
  const auto approver = approver_for_every_stock_take();
  const auto stocktake = started();
  (void)scan(stocktake, "6001", "3");
  const auto asked = owner_client().submit_form(stocktake_url(stocktake) + "/approve");
  EXPECT_EQ(asked.status, 303);
  // The redirect goes to the same page as a direct approval; only the query tells the two outcomes
  // apart.
  EXPECT_EQ(asked.header("location"), stocktake_url(stocktake) + "/variance?awaiting_approval=1");
  EXPECT_EQ(stock(cement_), 0);
  // The amount in the condition ties the request to the count, 3 x 1,000. If no such row exists,
  // value() throws and ends the test.
  const auto request = number("SELECT id FROM approval_requests WHERE entity_type = 'stocktake' AND status = "
                              "'pending' AND amount = 3000")
                           .value();
  EXPECT_THAT(owner_client().get(stocktake_url(stocktake) + "/variance").body, HasSubstr("/approvals/" + id(request)));

  // Deciding the request also carries out the stock take; nobody calls its own approve route
  // again.
  EXPECT_EQ(approver->submit_form("/approvals/" + id(request) + "/approve").status, 303);
  EXPECT_EQ(stock(cement_), 3);
  // The movement is booked to the user who decided, not to the owner who counted and asked.
  EXPECT_EQ(number("SELECT user_id FROM stock_movements WHERE movement_type = 'adjustment'"),
            number("SELECT id FROM users WHERE username = 'okello'"));
}

TEST_F(StockTakeScreens, ARecountWhileTheRequestWaitsRollsTheQueuesDecisionBack) {
  const auto approver = approver_for_every_stock_take();
  const auto stocktake = started();
  (void)scan(stocktake, "6001", "3");
  (void)owner_client().submit_form(stocktake_url(stocktake) + "/approve");
  const auto request = number("SELECT id FROM approval_requests WHERE status = 'pending'").value();
  (void)scan(stocktake, "6001", "4");

  // The recount raised the value from 3,000 to 4,000, so the waiting request no longer covers what
  // would be posted.
  EXPECT_EQ(approver->submit_form("/approvals/" + id(request) + "/approve").status, 400);
  // The decision and the stock take share one outcome: had the request stayed approved, it would
  // be closed with nothing adjusted.
  EXPECT_EQ(number("SELECT COUNT(*) FROM approval_requests WHERE status = 'pending' AND id = ?", request), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_takes WHERE status = 'counting'"), 1);
  EXPECT_EQ(stock(cement_), 0);
}

TEST_F(StockTakeScreens, EachScreenNeedsItsPermissionAndOtherBusinessesStockTakesAreNotFound) {
  // The clerk may view the inventory but holds neither permission for these screens, so each 403
  // comes from the screen's own permission.
  const auto clerk = signed_in(add_user("kato", "Kato", "John", add_role("Clerk", {"inventory.view"})));
  EXPECT_EQ(clerk->get("/inventory/adjustments").status, 403);
  EXPECT_EQ(clerk->get("/inventory/stocktake").status, 403);
  EXPECT_EQ(clerk->submit_form("/inventory/stocktake/start", {{"branch_id", id(head_office_id_)}}).status, 403);

  const auto theirs = insert("INSERT INTO stock_takes (business_id, branch_id, status) VALUES (?, ?, 'counting')",
                             other_business_id_, other_head_office_id_);
  // The id is a real one of the other business, so a route that forgot to check the owner would
  // find the record and be listed.
  EXPECT_THAT(routes_reaching_other_business("inventory", stocktake_routes(), {.id = theirs}), IsEmpty());
  // Here the id is the business's own stock take, so a route can only be closed because the module
  // is switched off, not because the record is missing.
  EXPECT_THAT(routes_open_while_switched_off("inventory", stocktake_routes(), {.id = started()}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

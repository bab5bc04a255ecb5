// The transfer screens over HTTP: the JSON create with its refusals and body limit, dispatch and receipt from the
// detail page, the list of a user tied to one branch, and other businesses' transfers.
#include "app/modules/inventory/transfer_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives the transfer screens through signed-in test clients and then reads the database to see
// what each request left behind. A transfer starts in created(), and its id leads to the page
// address through url() and to the receipt's field names through item_id(). Dispatch must come
// before receipt, because each step is accepted in one state of the transfer. The routes are also
// collected under their real prefix, so that the last test can try them all against another
// business's transfer.
std::vector<web::Route> transfer_routes() {
  web::Router router;
  inventory::add_transfer_routes(router);
  return web::Router("/inventory").include(router).routes();
}

class TransferScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory"});
    cement_ = add_product("Cement 50kg");
    nails_ = add_product("Roofing nails");
  }

  // Without a business the product belongs to the fixture's own; passing one plants a product that
  // the owner's requests must not reach.
  std::int64_t add_product(const std::string& name, std::optional<std::int64_t> business = std::nullopt) {
    return insert("INSERT INTO products (business_id, product_name, cost_price) VALUES (?, ?, 100)",
                  business.value_or(business_id_), name);
  }

  // The token goes in a header copied from the client's own cookie, whereas post() sends it as a
  // form field. A client without the cookie sends an empty token.
  testing::HttpResult create(testing::TestClient& client, const json& body) {
    return client.post_json("/inventory/transfers/new", body.dump(),
                            {{CSRF_HEADER_NAME, client.cookie(CSRF_COOKIE_NAME).value_or("")}});
  }
  // The lines are passed on unchecked, so a test can put a wrong type or an empty list in them.
  json transfer_body(std::int64_t from, std::int64_t to, const json& lines) {
    return {{"from_branch_id", from}, {"to_branch_id", to}, {"lines", lines}};
  }
  // A new transfer from the head office to the second branch, by the owner; its id.
  std::int64_t created(const json& lines) {
    const auto answer = create(owner_client(), transfer_body(head_office_id_, second_branch_id_, lines));
    // An ASSERT cannot be used in a function that returns a value, so a refusal is reported here
    // with its body and the parsing below still runs.
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto url = json::parse(answer.body).at("redirectUrl").get<std::string>();
    // The id is whatever follows the last slash: "/inventory/transfers/7" gives 7.
    return std::stoll(url.substr(url.rfind('/') + 1));
  }
  // The fields are taken by value so that the token can be added; emplace keeps a csrf_token the
  // caller has already set.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    fields.emplace("csrf_token", owner_client().cookie(CSRF_COOKIE_NAME).value_or(""));
    return owner_client().post_form(path, fields);
  }
  std::string url(std::int64_t transfer) { return "/inventory/transfers/" + std::to_string(transfer); }
  // Receipt fields are named after the transfer's line, not the product, so tests look the line up
  // here. A product that is not on the transfer makes value() throw.
  std::int64_t item_id(std::int64_t transfer, std::int64_t product) {
    return number("SELECT id FROM stock_transfer_items WHERE transfer_id = ? AND product_id = ?", transfer, product)
        .value();
  }

  std::int64_t transfers() { return number("SELECT COUNT(*) FROM stock_transfers").value(); }
  // A product with no inventory row at the branch reads as 0, the same as one with a zero balance.
  std::int64_t stock(std::int64_t product, std::int64_t branch) {
    return number("SELECT quantity FROM inventory WHERE product_id = ? AND branch_id = ?", product, branch).value_or(0);
  }

  std::int64_t cement_ = 0;
  std::int64_t nails_ = 0;
};

TEST_F(TransferScreens, ACreatedTransferAnswersItsPageAndRefusalsStoreNothing) {
  const auto id = created(json::array({{{"product_id", cement_}, {"quantity", 4}}}));
  EXPECT_THAT(owner_client().get(url(id)).body, HasSubstr("Cement 50kg"));

  // The other business's branch and product really exist, so the 404 answers below come from
  // ownership and not from missing rows.
  const auto their_branch = other_head_office_id_;
  const auto their_product = add_product("Mbale cement", other_business_id_);
  const json one_line = json::array({{{"product_id", cement_}, {"quantity", 1}}});
  // The statuses fall into three groups: 400 for a well-formed body that breaks a transfer rule,
  // 404 for another business's ids, and 422 for a body of the wrong shape, such as a quantity of
  // "1" or 1.5, a missing branch or a top-level array.
  const struct {
    json body;
    int status;
  } cases[] = {
      {transfer_body(head_office_id_, head_office_id_, one_line), 400},
      {transfer_body(head_office_id_, second_branch_id_, json::array()), 400},
      {transfer_body(head_office_id_, second_branch_id_, json::array({{{"product_id", cement_}, {"quantity", 0}}})),
       400},
      {transfer_body(their_branch, second_branch_id_, one_line), 404},
      {transfer_body(head_office_id_, their_branch, one_line), 404},
      {transfer_body(head_office_id_, second_branch_id_,
                     json::array({{{"product_id", their_product}, {"quantity", 1}}})),
       404},
      {transfer_body(head_office_id_, second_branch_id_, json::array({{{"product_id", cement_}, {"quantity", "1"}}})),
       422},
      {transfer_body(head_office_id_, second_branch_id_, json::array({{{"product_id", cement_}, {"quantity", 1.5}}})),
       422},
      {json{{"from_branch_id", head_office_id_}, {"lines", one_line}}, 422},
      {json::array(), 422},
  };
  for (const auto& c : cases) EXPECT_EQ(create(owner_client(), c.body).status, c.status) << c.body.dump();
  // The single transfer and its single line are the ones created at the start; a refusal that had
  // already written its header row would raise the count to 2.
  EXPECT_EQ(transfers(), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_transfer_items"), 1);

  // This is 1,048,577 bytes, one more than 1 MiB. Blanks alone are not valid JSON, so the 413
  // shows that size is judged before content.
  const std::string huge(1024 * 1024 + 1, ' ');
  // The text is posted directly because create() would dump it as a quoted JSON string.
  const auto too_big = owner_client().post_json(
      "/inventory/transfers/new", huge, {{CSRF_HEADER_NAME, owner_client().cookie(CSRF_COOKIE_NAME).value_or("")}});
  EXPECT_EQ(too_big.status, 413);
}

// The lines' products are read together: each line still names its own, in the transfer's order.
TEST_F(TransferScreens, EachLineOfTheDetailNamesItsOwnProductInTheTransfersOrder) {
  // Nails come first on purpose: cement has the lower id and the earlier name, so sorting by
  // either would reverse the two.
  const auto id = created(
      json::array({{{"product_id", nails_}, {"quantity", 2}}, {{"product_id", cement_}, {"quantity", 4}}}));
  const auto page = owner_client().get(url(id)).body;
  const auto nails_at = page.find("Roofing nails");
  const auto cement_at = page.find("Cement 50kg");
  // Both must be found before they are compared, since npos is the largest value and a missing
  // cement line would pass the check below.
  ASSERT_NE(nails_at, std::string::npos);
  ASSERT_NE(cement_at, std::string::npos);
  EXPECT_LT(nails_at, cement_at);
}

TEST_F(TransferScreens, DispatchOnceThenReceiveWithAnEmptyFieldAsNothing) {
  const auto id = created(
      json::array({{{"product_id", cement_}, {"quantity", 10}}, {{"product_id", nails_}, {"quantity", 5}}}));
  const auto dispatched = post(url(id) + "/dispatch");
  EXPECT_EQ(dispatched.status, 303);
  EXPECT_EQ(dispatched.header("Location"), url(id));
  EXPECT_EQ(post(url(id) + "/dispatch").status, 400) << "the second click finds it in transit";
  // One movement for each of the two lines; a second dispatch that got through would make it four.
  EXPECT_EQ(number("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'transfer_out'"), 2);
  // Nothing was ever stocked, so the balance goes from 0 to -10: dispatch does not wait for goods
  // to be on hand.
  EXPECT_EQ(stock(cement_, head_office_id_), -10);

  const auto cement_field = "quantity_received_" + std::to_string(item_id(id, cement_));
  const auto nails_field = "quantity_received_" + std::to_string(item_id(id, nails_));
  // The nails field is valid by itself, yet the whole form is refused because of the other one.
  EXPECT_EQ(post(url(id) + "/receive", {{cement_field, "eight"}, {nails_field, "5"}}).status, 422);
  EXPECT_EQ(stock(nails_, second_branch_id_), 0) << "a malformed field stores nothing";

  // Spaces around a number are ignored, and a blank field counts as zero received, so both lines
  // end up short: 8 of 10 and 0 of 5.
  const auto received = post(url(id) + "/receive", {{cement_field, " 8 "}, {nails_field, ""}});
  EXPECT_EQ(received.status, 303);
  EXPECT_EQ(stock(cement_, second_branch_id_), 8);
  EXPECT_EQ(stock(nails_, second_branch_id_), 0);
  EXPECT_EQ(number("SELECT quantity_received FROM stock_transfer_items WHERE id = ?", item_id(id, nails_)), 0);
  const auto page = owner_client().get(url(id));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(testing::html_text(page.body).find("Variance") != std::string::npos, true);
  EXPECT_THAT(page.body, HasSubstr("transfer-line-variance"));
  // These quantities are well formed, so it is the finished receipt that causes the refusal.
  EXPECT_EQ(post(url(id) + "/receive", {{cement_field, "8"}, {nails_field, "5"}}).status, 400);
}

TEST_F(TransferScreens, AUserOfOneBranchListsItsTransfersYetOpensAnyByAddress) {
  const auto third = add_branch("JJA", "Jinja", false);
  const auto ours = created(json::array({{{"product_id", cement_}, {"quantity", 1}}}));
  // created() always sends to the second branch, so this transfer is posted directly; neither of
  // its ends is the clerk's branch.
  const auto answer = create(
      owner_client(), transfer_body(head_office_id_, third, json::array({{{"product_id", nails_}, {"quantity", 1}}})));
  ASSERT_EQ(answer.status, 200);
  const auto elsewhere = number("SELECT MAX(id) FROM stock_transfers").value();

  // The clerk's branch is only the receiving end of the first transfer, which is enough for it to
  // be listed.
  const auto clerk = signed_in(add_user(
      "clerk", "Jane", "Akello", add_role("Storekeeper", {"inventory.view", "inventory.transfer"}), second_branch_id_));
  const auto list = clerk->get("/inventory/transfers");
  EXPECT_EQ(list.status, 200);
  // The closing quote is part of the match, so that transfer 1 is not found inside the link to
  // transfer 12.
  EXPECT_THAT(list.body, HasSubstr("href=\"" + url(ours) + "\""));
  EXPECT_THAT(list.body, Not(HasSubstr("href=\"" + url(elsewhere) + "\"")));
  // The branch narrows the list only; the detail page still opens for a transfer between two other
  // branches.
  EXPECT_EQ(clerk->get(url(elsewhere)).status, 200);
  const auto owners_list = owner_client().get("/inventory/transfers");
  EXPECT_THAT(owners_list.body, HasSubstr("href=\"" + url(elsewhere) + "\"")) << "the owner sees every branch";
}

TEST_F(TransferScreens, TheScreensNeedTheTransferPermissionAndNeverReachAnotherBusiness) {
  const auto ours = created(json::array({{{"product_id", cement_}, {"quantity", 1}}}));
  // This role may view inventory but lacks inventory.transfer, so each 403 below turns on that one
  // permission.
  const auto viewer = signed_in(add_user("viewer", "Paul", "Okello", add_role("Viewer", {"inventory.view"})));
  EXPECT_EQ(viewer->get("/inventory/transfers").status, 403);
  EXPECT_EQ(viewer->get("/inventory/transfers/new").status, 403);
  EXPECT_EQ(viewer->get(url(ours)).status, 403);
  // The viewer's own token is sent, so that the refusal is not down to a missing one.
  EXPECT_EQ(viewer->post_form(url(ours) + "/dispatch", {{"csrf_token", viewer->cookie(CSRF_COOKIE_NAME).value_or("")}})
                .status,
            403);
  // A dispatch that had gone through would have left -1 here.
  EXPECT_EQ(stock(cement_, head_office_id_), 0);

  const auto their_product = add_product("Mbale cement", other_business_id_);
  // The row is written in SQL because the owner cannot create a transfer for another business. It
  // leaves the status to the column's default, which the last check expects to be draft.
  const auto theirs = insert("INSERT INTO stock_transfers (business_id, transfer_number, from_branch_id, to_branch_id) "
                             "VALUES (?, 'TRF-HQ-2026-0001', ?, ?)",
                             other_business_id_, other_head_office_id_, other_head_office_id_);
  (void)insert("INSERT INTO stock_transfer_items (transfer_id, product_id, quantity_sent) VALUES (?, ?, 3)", theirs,
               their_product);
  // Every transfer route is tried with the foreign id, and the helper returns those that got
  // through.
  EXPECT_THAT(routes_reaching_other_business("inventory", transfer_routes(), {.id = theirs}), IsEmpty());
  EXPECT_EQ(number("SELECT status = 'draft' FROM stock_transfers WHERE id = ?", theirs), 1);
}

}  // namespace
}  // namespace tavrio

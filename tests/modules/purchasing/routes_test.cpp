// The purchasing screens over HTTP: an order raised through its JSON post, approved and received with a landed
// cost through the forms, its actual bill recorded; the product search; the refusals of the posts; a receipt
// without an order; the module switch and other businesses.
#include "app/modules/purchasing/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Mounts the module's router under the /purchasing prefix, so the paths handed to the two route
// sweeps in the last test are the full ones a browser would ask for.
std::vector<web::Route> purchasing_routes() { return web::Router("/purchasing").include(purchasing::router()).routes(); }

// Each test starts from one business with the ledger seeded, a supplier and two products, plus a
// supplier of a second business for the refusals. Orders and receipts are raised through the
// routes, and the tables are then read directly to see what a request saved.
class PurchasingScreens : public testing::ShopFixture {
 protected:
  // The base set-up has to come first, since the engine and the business ids used below come from
  // it. The ledger is seeded in its own write transaction, committed before the suppliers and
  // products are inserted.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory", "accounting", "purchasing"});
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_);
    s.commit();
    supplier_ = insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Mukwano Traders')", business_id_);
    other_supplier_ =
        insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Elsewhere Ltd')", other_business_id_);
    // The cost of 30,000 is what the product search shows as the average cost before anything has
    // been received.
    cement_ = add_product("Cement 50kg", 30'000);
    nails_ = add_product("Roofing nails", 100);
  }

  // The product goes to the shop's own business unless another is named. The SKU takes the first
  // three characters of the name, so "Cement 50kg" becomes SKU-Cem, which the search test looks
  // for; two names with the same beginning would get the same SKU.
  std::int64_t add_product(const std::string& name, Money cost = 0, std::optional<std::int64_t> business = {}) {
    return insert("INSERT INTO products (business_id, product_name, sku, cost_price) VALUES (?, ?, ?, ?)",
                  business.value_or(business_id_), name, "SKU-" + name.substr(0, 3), cost);
  }

  // Posts as the owner in the way a browser form does; without fields it serves for plain buttons
  // such as approve.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }
  // Posts JSON as the owner with the CSRF token in a header, where a form would carry it as a
  // field.
  testing::HttpResult post_json(const std::string& path, const json& body) {
    auto& client = owner_client();
    // The token is copied from a cookie, so a client that has not yet received one opens a page
    // first. Without this the header would be empty in a test whose first request is a JSON post.
    if (!client.cookie(CSRF_COOKIE_NAME)) (void)client.get("/purchasing/orders/new");
    return client.post_json(path, body.dump(),
                            {{CSRF_HEADER_NAME, client.cookie(CSRF_COOKIE_NAME).value_or("")},
                             {"Accept", "application/json"}});
  }


  // The smallest order body the tests need. The branch is the shop's own head office whatever the
  // supplier, so a test that wants a foreign branch overwrites branch_id afterwards.
  json order_body(const json& lines, std::optional<std::int64_t> supplier = {}) {
    return {{"supplier_id", supplier.value_or(supplier_)}, {"branch_id", head_office_id_}, {"lines", lines}};
  }
  // An order raised through the JSON post, approved directly by the owner; its id.
  std::int64_t approved_order(const json& lines) {
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // If the order was refused, the missing poId throws on the next step and still ends the test.
    const auto answer = post_json("/purchasing/orders/new", order_body(lines));
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto id = json::parse(answer.body).at("poId").get<std::int64_t>();
    EXPECT_EQ(post("/purchasing/orders/" + std::to_string(id) + "/approve").status, 303);
    return id;
  }
  // The receive form names its fields after the order line, not the product, so tests need this id
  // to build names such as quantity_7. It throws when the order has no line for the product.
  std::int64_t line_of(std::int64_t po, std::int64_t product) {
    return number("SELECT id FROM purchase_order_items WHERE po_id = ? AND product_id = ?", po, product).value();
  }
  // The same path shows the receive form on GET and takes the receipt on POST.
  std::string receive_url(std::int64_t po) { return "/purchasing/orders/" + std::to_string(po) + "/receive"; }

  std::int64_t supplier_ = 0;
  std::int64_t other_supplier_ = 0;
  std::int64_t cement_ = 0;
  std::int64_t nails_ = 0;
};

TEST_F(PurchasingScreens, AnOrderIsRaisedApprovedReceivedWithFreightAndItsBillRecorded) {
  EXPECT_THAT(owner_client().get("/purchasing/orders/new").body, HasSubstr("Mukwano Traders"));
  // The second line gives its quantity as the text "2.5" and leaves out the VAT rate, so the post
  // must take a quantity as a number or as text, and a line without VAT.
  const auto raised = post_json(
      "/purchasing/orders/new",
      {{"supplier_id", supplier_},
       {"branch_id", head_office_id_},
       {"expected_date", "2026-08-01"},
       {"lines", {{{"product_id", cement_}, {"quantity_ordered", 10}, {"unit_cost", 1'000}, {"vat_rate", 18}},
                  {{"product_id", nails_}, {"quantity_ordered", "2.5"}, {"unit_cost", 100}}}}});
  ASSERT_EQ(raised.status, 200) << raised.body;
  const auto reply = json::parse(raised.body);
  const auto po = reply.at("poId").get<std::int64_t>();
  EXPECT_EQ(reply.at("redirectUrl"), "/purchasing/orders/" + std::to_string(po));
  EXPECT_EQ(text("SELECT expected_date FROM purchase_orders WHERE id = ?", po), "2026-08-01");
  // Cement is 10 x 1,000 = 10,000 plus 18% VAT of 1,800, and nails are 2.5 x 100 = 250 without
  // VAT: 11,800 + 250 = 12,050.
  EXPECT_EQ(number("SELECT total FROM purchase_orders WHERE id = ?", po), 12'050);

  EXPECT_THAT(owner_client().get("/purchasing/approvals").body, HasSubstr("PO-HQ-"));
  const auto order_url = "/purchasing/orders/" + std::to_string(po);
  const auto fresh = testing::html_text(owner_client().get(order_url).body);
  EXPECT_THAT(fresh, HasSubstr("Waiting for approval"));
  // This looks at the raw page because it matches markup; the checks around it use the page's text
  // with the tags taken out.
  EXPECT_THAT(owner_client().get(order_url).body, HasSubstr("<span class=\"match-state\">Nothing received yet</span>"));
  EXPECT_THAT(fresh, Not(HasSubstr("does not match")));
  EXPECT_THAT(fresh, Not(HasSubstr("quantities differ"))) << "no match lines before anything arrived";
  const auto approved = post(order_url + "/approve");
  EXPECT_EQ(approved.status, 303);
  // The confirmation hangs on the approved=1 in the address: following the redirect shows the
  // banner, while opening the plain order address afterwards does not.
  EXPECT_EQ(approved.header("Location"), order_url + "?approved=1");
  const auto confirmed = owner_client().get(approved.header("Location")).body;
  EXPECT_THAT(confirmed, HasSubstr("class=\"banner banner-success page-confirmation\" role=\"status\">Approved."));
  EXPECT_THAT(owner_client().get(order_url).body, Not(HasSubstr("page-confirmation")));
  EXPECT_EQ(text("SELECT status FROM purchase_orders WHERE id = ?", po), "approved");

  const auto form = owner_client().get(receive_url(po)).body;
  // The form offers what is still outstanding on each line, here the full ordered quantities, and
  // writes 2.5 without trailing zeros.
  EXPECT_THAT(form, HasSubstr("name=\"quantity_" + std::to_string(line_of(po, cement_)) + "\" value=\"10\""));
  EXPECT_THAT(form, HasSubstr("name=\"quantity_" + std::to_string(line_of(po, nails_)) + "\" value=\"2.5\""));

  const auto cement_line = std::to_string(line_of(po, cement_));
  // Only the cement line is posted, so the nails stay outstanding and the order becomes partial.
  // The blank unit cost falls back to the ordered 1,000, the batch is trimmed, the impossible date
  // 30 February is stored as no expiry instead of refusing the receipt, and the duty row with a
  // blank amount adds no charge.
  const auto received = post(receive_url(po), {{"quantity_" + cement_line, "10"},
                                               {"unit_cost_" + cement_line, ""},
                                               {"batch_" + cement_line, " B-1 "},
                                               {"expiry_" + cement_line, "2027-02-30"},
                                               {"landed_kind_1", "freight"},
                                               {"landed_amount_1", "1500"},
                                               {"landed_kind_2", "duty"},
                                               {"landed_amount_2", " "}});
  ASSERT_EQ(received.status, 303) << received.body;
  const auto grn = number("SELECT MAX(id) FROM goods_received_notes").value();
  EXPECT_EQ(received.header("Location"), "/purchasing/grns/" + std::to_string(grn));
  EXPECT_EQ(text("SELECT status FROM purchase_orders WHERE id = ?", po), "partial");
  // The freight is spread over the ten units received: 1,500 / 10 = 150, on top of the unit cost
  // of 1,000. The order's VAT is not part of this cost.
  EXPECT_EQ(number("SELECT landed_unit_cost FROM goods_received_items WHERE grn_id = ?", grn), 1'150);
  EXPECT_EQ(text("SELECT batch_number FROM goods_received_items WHERE grn_id = ?", grn), "B-1");
  EXPECT_EQ(number("SELECT expiry_date IS NULL FROM goods_received_items WHERE grn_id = ?", grn), 1);
  EXPECT_EQ(count("landed_cost_charges"), 1);

  EXPECT_THAT(owner_client().get("/purchasing/grns/" + std::to_string(grn)).body, HasSubstr("1,150"));
  const auto landed = owner_client().get("/purchasing/grns/" + std::to_string(grn) + "/landed-cost").body;
  EXPECT_THAT(landed, HasSubstr("1,500"));
  // Only one charge exists at this point, as counted above, so its id can be read without a
  // condition.
  const auto estimate = number("SELECT id FROM landed_cost_charges").value();
  // The actual freight bill of 1,800 is recorded against the estimate of 1,500. A blank supplier
  // is accepted, and the reference is trimmed before it is saved.
  const auto recorded = post("/purchasing/grns/" + std::to_string(grn) + "/landed-cost/actual",
                             {{"kind", "freight"},
                              {"amount", "1800"},
                              {"estimate_id", std::to_string(estimate)},
                              {"supplier_id", ""},
                              {"reference", " INV-9 "}});
  EXPECT_EQ(recorded.status, 303) << recorded.body;
  EXPECT_EQ(text("SELECT reference FROM landed_cost_charges WHERE status = 'actual'"), "INV-9");
  // An estimate takes one actual bill. A second post naming the same estimate is refused, and the
  // count below shows that it added no row.
  const auto again = post("/purchasing/grns/" + std::to_string(grn) + "/landed-cost/actual",
                          {{"kind", "freight"}, {"amount", "1"}, {"estimate_id", std::to_string(estimate)}});
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(count("landed_cost_charges WHERE status = 'actual'"), 1);

  const auto received_page = testing::html_text(owner_client().get(order_url).body);
  EXPECT_THAT(received_page, HasSubstr("GRN-HQ-"));
  EXPECT_THAT(received_page, HasSubstr("Partly received"));
  EXPECT_THAT(received_page, Not(HasSubstr("Nothing received yet")));
  // The two filters are checked as a pair: the order must appear under its own status and be
  // absent under another, which a filter that was ignored would fail.
  EXPECT_THAT(owner_client().get("/purchasing/orders?status_filter=partial").body, HasSubstr("PO-HQ-"));
  EXPECT_THAT(owner_client().get("/purchasing/orders?status_filter=received").body, Not(HasSubstr("PO-HQ-")));
}

TEST_F(PurchasingScreens, TheProductSearchShowsAverageAndLastCostAndABlankTextTouchesNothing) {
  // The second text is two encoded spaces. Both must give an empty product list, not the whole
  // catalogue.
  for (const auto* blank : {"", "%20%20"}) {
    const auto answer = owner_client().get(std::string("/purchasing/products/search?q=") + blank);
    EXPECT_EQ(json::parse(answer.body), (json{{"products", json::array()}}));
  }
  const auto before = json::parse(owner_client().get("/purchasing/products/search?q=cem").body).at("products");
  ASSERT_EQ(before.size(), 1u);
  // With no receipt yet, the average is the cost kept on the product, and the last cost is null,
  // not zero.
  EXPECT_EQ(before[0].at("avgCost"), 30'000);
  EXPECT_TRUE(before[0].at("lastCost").is_null());

  const auto po = approved_order({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 31'000}}});
  EXPECT_EQ(post(receive_url(po), {{"quantity_" + std::to_string(line_of(po, cement_)), "1"}}).status, 303);
  // Both orders are priced at 31,000 and only the second receipt overrides it with 32,000. A last
  // cost of 32,000 therefore has to come from the receipt, not from the order.
  const auto po2 = approved_order({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 31'000}}});
  EXPECT_EQ(post(receive_url(po2), {{"quantity_" + std::to_string(line_of(po2, cement_)), "1"},
                                    {"unit_cost_" + std::to_string(line_of(po2, cement_)), "32000"}})
                .status,
            303);
  const auto after = json::parse(owner_client().get("/purchasing/products/search?q=SKU-Cem").body).at("products");
  EXPECT_EQ(after[0].at("lastCost"), 32'000);
  // The text decodes to a single percent sign, which is a wildcard in SQL LIKE. It must be
  // searched for literally, and no product name or SKU here contains one.
  EXPECT_EQ(json::parse(owner_client().get("/purchasing/products/search?q=%25").body).at("products").size(), 0u);
}

TEST_F(PurchasingScreens, TheReceiveFormRefusesWhatItCannotTakeAndSavesNothing) {
  const auto po = approved_order({{{"product_id", cement_}, {"quantity_ordered", 10}, {"unit_cost", 1'000}}});
  const auto line = std::to_string(line_of(po, cement_));
  // A rejected quantity alone does not make a receipt: with 0 received and 5 rejected, the form
  // still asks for a quantity.
  const auto nothing = post(receive_url(po), {{"quantity_" + line, "0"}, {"rejected_" + line, "5"}});
  EXPECT_EQ(nothing.status, 400);
  EXPECT_THAT(nothing.body, HasSubstr("Enter a quantity for at least one line."));
  // Landed amounts are whole money, so 12.5 is refused. The next post fails on a kind of charge
  // that is not known. Each has a good quantity, so the landed cost is the reason for the refusal.
  EXPECT_EQ(post(receive_url(po), {{"quantity_" + line, "1"}, {"landed_kind_1", "freight"}, {"landed_amount_1", "12.5"}})
                .status,
            400);
  EXPECT_EQ(post(receive_url(po), {{"quantity_" + line, "1"}, {"landed_kind_1", "bribe"}, {"landed_amount_1", "5"}})
                .status,
            400);
  EXPECT_EQ(count("goods_received_notes"), 0);

  // Receiving 12 against an order of 10 is accepted and completes the order. The form then offers
  // 0 for the line, not -2, and a further receipt is refused.
  EXPECT_EQ(post(receive_url(po), {{"quantity_" + line, "12"}}).status, 303);
  EXPECT_EQ(text("SELECT status FROM purchase_orders WHERE id = ?", po), "received");
  EXPECT_THAT(owner_client().get(receive_url(po)).body, HasSubstr("name=\"quantity_" + line + "\" value=\"0\""));
  EXPECT_EQ(post(receive_url(po), {{"quantity_" + line, "12"}}).status, 400);
  EXPECT_EQ(count("goods_received_notes"), 1);
}

TEST_F(PurchasingScreens, OrderPostsOutOfRangeOrNamingAnotherBusinessAreRefusedAndUseNoNumber) {
  // The name is printed when a case fails, since the loop below reports the same source line for
  // them all.
  struct Case {
    const char* name;
    json body;
    int status;
  };
  // A value of the wrong type or a missing field answers 422, a well-formed value out of range
  // 400, and a record of another business 404. The last case has no lines either, which alone
  // would be 400, so the missing supplier is found first.
  const std::vector<Case> cases = {
      {"no lines", order_body(json::array()), 400},
      {"a negative line", order_body({{{"product_id", cement_}, {"quantity_ordered", -1}, {"unit_cost", 5}}}), 400},
      {"VAT 150",
       order_body({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 5}, {"vat_rate", 150}}}), 400},
      {"four decimals", order_body({{{"product_id", cement_}, {"quantity_ordered", 2.0005}, {"unit_cost", 5}}}), 400},
      {"another business's supplier",
       order_body({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 5}}}, other_supplier_), 404},
      {"a unit cost with a fraction",
       order_body({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 5.5}}}), 422},
      {"no supplier", json{{"branch_id", head_office_id_}, {"lines", json::array()}}, 422},
  };
  for (const auto& c : cases) EXPECT_EQ(post_json("/purchasing/orders/new", c.body).status, c.status) << c.name;
  auto foreign_branch = order_body({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 5}}});
  // The supplier and product are the shop's own here, so the 404 can only come from the branch.
  foreign_branch["branch_id"] = other_head_office_id_;
  EXPECT_EQ(post_json("/purchasing/orders/new", foreign_branch).status, 404);
  EXPECT_EQ(count("purchase_orders"), 0);
  // Numbers are handed out from this table. No row for orders means that none of the refused posts
  // used up a number, which would leave a gap in the series.
  EXPECT_EQ(count("document_sequences WHERE key = 'purchase_order'"), 0);
}

TEST_F(PurchasingScreens, ADirectReceiptPostsItsLinesAndOpensItsPage) {
  EXPECT_THAT(owner_client().get("/purchasing/receive-direct").body, HasSubstr("Receive goods without an order"));
  const auto answer =
      post_json("/purchasing/receive-direct",
                {{"supplier_id", supplier_},
                 {"branch_id", head_office_id_},
                 {"delivery_ref", "DN-1"},
                 {"lines", {{{"product_id", cement_}, {"quantity_received", 2.5}, {"unit_cost", 1'000},
                             {"expiry_date", "2027-01-31"}, {"batch_number", "B-9"}}}}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto grn = json::parse(answer.body).at("grnId").get<std::int64_t>();
  EXPECT_EQ(json::parse(answer.body).at("redirectUrl"), "/purchasing/grns/" + std::to_string(grn));
  // The ledger entry is found through its source type and the receipt's id, so debits posted for
  // anything else stay out of the sum.
  EXPECT_EQ(number("SELECT SUM(debit) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                   "WHERE e.source_type = 'goods_received_note' AND e.source_id = ?",
                   grn),
            3'000);
  const auto page = owner_client().get("/purchasing/grns/" + std::to_string(grn)).body;
  EXPECT_THAT(page, HasSubstr("no purchase order"));
  EXPECT_THAT(page, HasSubstr("2027-01-31"));
  // The same post with another business's supplier is not found, and the count after it still
  // shows only the first receipt.
  EXPECT_EQ(post_json("/purchasing/receive-direct", {{"supplier_id", other_supplier_},
                                                     {"branch_id", head_office_id_},
                                                     {"lines", {{{"product_id", cement_},
                                                                 {"quantity_received", 1},
                                                                 {"unit_cost", 1}}}}})
                .status,
            404);
  EXPECT_EQ(count("goods_received_notes"), 1);
}

TEST_F(PurchasingScreens, TheNewOrderPathIsTheFormAndRejectionNeedsAReason) {
  EXPECT_EQ(owner_client().get("/purchasing").status, 303);
  // The word "new" stands where an order's id would, so this also checks that the path reaches the
  // form and is not read as an order.
  const auto form = owner_client().get("/purchasing/orders/new");
  EXPECT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("New purchase order"));
  const auto answer = post_json("/purchasing/orders/new",
                                order_body({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 5}}}));
  const auto po = std::to_string(json::parse(answer.body).at("poId").get<std::int64_t>());
  // A reason of only spaces reaches the handler and is refused with 400, while a missing field
  // fails earlier with 422. Neither changes the order, so the third post can still reject it, with
  // the reason trimmed and prefixed in the notes.
  EXPECT_EQ(post("/purchasing/orders/" + po + "/reject", {{"reason", "   "}}).status, 400);
  EXPECT_EQ(post("/purchasing/orders/" + po + "/reject", {}).status, 422);
  EXPECT_EQ(post("/purchasing/orders/" + po + "/reject", {{"reason", " Too dear "}}).status, 303);
  EXPECT_EQ(text("SELECT notes FROM purchase_orders WHERE id = ?", std::stoll(po)), "Rejected: Too dear");
}

TEST_F(PurchasingScreens, OtherBusinessesRecordsAreNotFoundAndTheSwitchedOffModuleAnswersNothing) {
  const auto their_product = add_product("Their cement", 0, other_business_id_);
  // The foreign order is approved and has an open line, so a route that forgot to check the
  // business would find something to show or receive.
  const auto their_po = insert("INSERT INTO purchase_orders (business_id, branch_id, po_number, supplier_id, status) "
                               "VALUES (?, ?, 'PO-X-2026-0001', ?, 'approved')",
                               other_business_id_, other_head_office_id_, other_supplier_);
  (void)insert("INSERT INTO purchase_order_items (po_id, product_id, quantity_ordered) VALUES (?, ?, '5.000')",
               their_po, their_product);
  const auto their_grn = insert("INSERT INTO goods_received_notes (business_id, branch_id, grn_number, supplier_id) "
                                "VALUES (?, ?, 'GRN-X-2026-0001', ?)",
                                other_business_id_, other_head_office_id_, other_supplier_);
  // Paths name their ids differently, so po_id and grn_id each get a matching foreign record and
  // other names fall back to the order's id. The result lists the offending routes, which the
  // failure message then prints.
  EXPECT_THAT(routes_reaching_other_business(
                  "purchasing", purchasing_routes(),
                  {.id = their_po, .by_name = {{"po_id", their_po}, {"grn_id", their_grn}}}),
              IsEmpty());
  EXPECT_EQ(text("SELECT status FROM purchase_orders WHERE id = ?", their_po), "approved");
  EXPECT_THAT(owner_client().get("/purchasing/orders").body, Not(HasSubstr("PO-X-2026-0001")));
  EXPECT_EQ(json::parse(owner_client().get("/purchasing/products/search?q=Their").body).at("products").size(), 0u);

  // The sweep with the module off uses the shop's own order, so a refusal cannot be put down to a
  // record of another business. The order has to be raised while the module is still on.
  const auto ours = approved_order({{{"product_id", cement_}, {"quantity_ordered", 1}, {"unit_cost", 5}}});
  EXPECT_THAT(routes_open_while_switched_off("purchasing", purchasing_routes(), {.id = ours}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

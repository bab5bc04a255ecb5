// Opening stock at its cost, over HTTP: the cost a new product is given on its form, the unit cost the adjustment
// screen asks for when stock comes in for a product without one, the refusals that keep what was typed, and what
// the stock is then worth and what a later sale of it costs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/reports.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class OpeningCostScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_selling();
  }

  // A product made on the new-product form with the cost typed; its id, or nothing when the form refused it.
  std::optional<std::int64_t> new_product(const std::string& name, const std::string& cost) {
    const auto answer = owner_client().submit_form(
        "/inventory/products/new", {{"product_name", name}, {"selling_price", "9000"}, {"cost_price", cost}});
    if (answer.status != 303) return std::nullopt;
    return number("SELECT id FROM products WHERE product_name = ?", name);
  }

  std::string adjust_url(std::int64_t product) { return "/inventory/adjustments/" + std::to_string(product); }

  testing::HttpResult adjust(std::int64_t product, const std::string& quantity, const std::string& unit_cost) {
    std::map<std::string, std::string> form{
        {"branch_id", std::to_string(head_office_id_)}, {"new_quantity", quantity}, {"reason", "Opening count"}};
    if (!unit_cost.empty()) form["unit_cost"] = unit_cost;
    return owner_client().submit_form(adjust_url(product), form);
  }

  // The head office's stock of the product with what it is booked at, and the product's cost price.
  std::string stock_of(std::int64_t product) {
    return text("SELECT p.cost_price || ' ' || COALESCE(i.quantity, 0) || ' @ ' || COALESCE(i.booked_value, 0) "
                "FROM products p LEFT JOIN inventory i ON i.product_id = p.id AND i.branch_id = ? WHERE p.id = ?",
                head_office_id_, product)
        .value_or("none");
  }

  // The business's stock at its booked value.
  Money stock_value() {
    db::Session s(engine());
    return inventory::stock_valuation_total(s, business_id_);
  }

  // Sells the quantity of the product for cash at the till; the invoice id.
  std::int64_t sell(std::int64_t product, int quantity) {
    const json body = {{"branch_id", head_office_id_},
                       {"cart", json::array({{{"product_id", product}, {"quantity", quantity}}})},
                       {"payments", json::array({{{"payment_method", "cash"}, {"amount", 9'000 * quantity}}})}};
    const auto answer = owner_client().post_json(
        "/sales/complete", body.dump(),
        {{CSRF_HEADER_NAME, owner_client().cookie(CSRF_COOKIE_NAME).value_or("")}, {"Accept", "application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return number("SELECT MAX(id) FROM sales_invoices").value();
  }

  // The stock adjustments' journal lines in order: "{account code} {debit}/{credit} {description}", joined by "; ".
  std::string posted_lines() {
    return text("SELECT group_concat(a.account_code || ' ' || l.debit || '/' || l.credit || ' ' || l.description, '; ') "
                "FROM (SELECT l.* FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                "      WHERE e.source_type = 'stock_movement' ORDER BY l.id) l "
                "JOIN chart_of_accounts a ON a.id = l.account_id")
        .value_or("");
  }

  // The cost of sales the invoice posted: its debit to cost of goods sold, 0 without an entry.
  Money cost_of_sale(std::int64_t invoice) {
    return number("SELECT COALESCE(SUM(l.debit), 0) FROM journal_lines l JOIN journal_entries e ON e.id = l.entry_id "
                  "WHERE e.source_type = 'sales_invoice' AND e.source_id = ? AND l.description = 'Cost of goods sold'",
                  invoice)
        .value();
  }
};

TEST_F(OpeningCostScreens, ANewProductStartsAtTheCostTypedAndItsEditFormOnlyShowsIt) {
  const auto roofing = new_product("Roofing nails 1kg", "1,200");
  ASSERT_TRUE(roofing);
  EXPECT_EQ(stock_of(*roofing), "1200 0 @ 0");
  const auto untyped = new_product("Binding wire", "");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(stock_of(*untyped), "0 0 @ 0") << "the cost is optional";

  const auto edit = "/inventory/products/" + std::to_string(*roofing) + "/edit";
  const auto page = owner_client().get(edit).body;
  EXPECT_THAT(page, HasSubstr(R"(<p class="field-static" id="cost_price">1,200</p>)")) << "shown, not an input";
  EXPECT_THAT(page, Not(HasSubstr(R"(name="cost_price")"))) << "the edit form never sends a cost";
  ASSERT_EQ(owner_client()
                .submit_form(edit, {{"product_name", "Roofing nails 1kg"}, {"cost_price", "5"}, {"track_stock", "on"}})
                .status,
            303);
  EXPECT_EQ(stock_of(*roofing), "1200 0 @ 0") << "an edit never changes the cost";
}

TEST_F(OpeningCostScreens, ACostThatIsNoAmountIsRefusedKeepingWhatWasTyped) {
  for (const auto* typed : {"twelve", "-5", "12.50"}) {
    const auto refused = owner_client().submit_form(
        "/inventory/products/new", {{"product_name", "Padlock 40mm"}, {"sku", "PL-40"}, {"cost_price", typed}});
    EXPECT_EQ(refused.status, 400) << typed;
    EXPECT_THAT(refused.body, HasSubstr("The cost price must be a whole number of shillings, 0 or more.")) << typed;
    EXPECT_THAT(refused.body, HasSubstr(std::string("value=\"") + typed + "\"")) << typed;
    EXPECT_THAT(refused.body, HasSubstr("PL-40")) << typed;
  }
  EXPECT_EQ(count("products"), 0);
}

TEST_F(OpeningCostScreens, StockCountedInForAProductWithoutACostAsksItsUnitCostAndKeepsWhatWasTyped) {
  const auto cement = new_product("Cement 50kg", "").value();
  const auto form = owner_client().get(adjust_url(cement) + "?branch_id=" + std::to_string(head_office_id_));
  EXPECT_THAT(form.body, HasSubstr("Unit cost (UGX per unit)"));

  struct Refusal {
    std::string unit_cost;
    std::string sentence;
  };
  for (const auto& [unit_cost, sentence] : std::vector<Refusal>{
           {"", "This product has no cost price yet: enter what one unit cost (UGX per unit) to add stock."},
           {"  ", "This product has no cost price yet: enter what one unit cost (UGX per unit) to add stock."},
           {"0", "The unit cost must be a whole number of shillings above 0."},
           {"-300", "The unit cost must be a whole number of shillings above 0."},
           {"thirty", "The unit cost must be a whole number of shillings above 0."}}) {
    const auto refused = adjust(cement, "12", unit_cost);
    EXPECT_EQ(refused.status, 400) << unit_cost;
    EXPECT_THAT(testing::html_text(refused.body), HasSubstr(sentence)) << unit_cost;
    EXPECT_THAT(refused.body, HasSubstr(R"(name="new_quantity" value="12")")) << unit_cost;
    EXPECT_THAT(refused.body, HasSubstr(R"(value="Opening count")")) << unit_cost;
    EXPECT_THAT(refused.body, HasSubstr(R"(name="unit_cost" value=")" + unit_cost + "\"")) << unit_cost;
  }
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_EQ(count("journal_entries"), 0);

  const auto counted = adjust(cement, "12", "31,000");
  EXPECT_EQ(counted.status, 200) << counted.body;
  EXPECT_THAT(counted.body, HasSubstr("Stock updated to 12."));
  EXPECT_THAT(counted.body, Not(HasSubstr("Unit cost (UGX per unit)"))) << "the product has its cost now";
  EXPECT_THAT(counted.body, HasSubstr("cost price UGX 31,000 per unit"));
  EXPECT_EQ(stock_of(cement), "31000 12 @ 372000");
  EXPECT_EQ(text("SELECT movement_type || ' ' || quantity_change || ' @ ' || unit_cost FROM stock_movements"),
            "adjustment 12 @ 31000");
  EXPECT_EQ(stock_value(), 372'000);
  EXPECT_EQ(posted_lines(), "1200 372000/0 Opening stock; 3000 0/372000 Opening stock")
      << "the first stock counted in is an opening balance, not a profit";

  // Once it has a cost, stock comes and goes at it and nothing more is asked.
  EXPECT_EQ(adjust(cement, "15", "").status, 200);
  EXPECT_THAT(posted_lines(), HasSubstr("93000/0 Stock adjustment (gain)")) << "a later count is a gain";
  EXPECT_EQ(adjust(cement, "14", "999").status, 200) << "a unit cost is not used once the product has one";
  EXPECT_EQ(stock_of(cement), "31000 14 @ 434000");
  EXPECT_EQ(adjust(cement, "10", "").status, 200);
}

TEST_F(OpeningCostScreens, OpeningStockAndALaterSaleCarryTheirCost) {
  const auto typed_at_creation = new_product("Roofing nails 1kg", "1,200").value();
  const auto counted_without = new_product("Cement 50kg", "").value();
  ASSERT_EQ(adjust(typed_at_creation, "40", "").status, 200);
  ASSERT_EQ(adjust(counted_without, "12", "31000").status, 200);
  EXPECT_EQ(stock_of(typed_at_creation), "1200 40 @ 48000");
  EXPECT_EQ(stock_of(counted_without), "31000 12 @ 372000");
  EXPECT_EQ(stock_value(), 420'000);

  EXPECT_EQ(cost_of_sale(sell(typed_at_creation, 3)), 3'600);
  EXPECT_EQ(cost_of_sale(sell(counted_without, 2)), 62'000);
  EXPECT_EQ(stock_of(typed_at_creation), "1200 37 @ 44400");
  EXPECT_EQ(stock_of(counted_without), "31000 10 @ 310000");
}

}  // namespace
}  // namespace tavrio

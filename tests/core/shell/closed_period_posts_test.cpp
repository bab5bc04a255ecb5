// Every screen that posts to the ledger, used on a day whose month has been closed: each answers 400 (or its own
// page again) with the period's sentence, and the database is left exactly as it was. One shop holds a record for
// each screen to act on, all made while the month was open; the month is then closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/decimal.hpp"
#include "app/core/access/security.hpp"
#include "app/core/background/background_work.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/purchasing/invoices.hpp"
#include "app/modules/purchasing/landed_cost.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/receipts.hpp"
#include "app/modules/sales/services.hpp"
#include "app/web/http.hpp"
#include "tests/modules/sales/screen_fixture.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using ::testing::ContainsRegex;
using ::testing::IsEmpty;

// Builds a shop through the services, plain SQL and the screens themselves, all on one fixed day,
// and closes the fiscal period around that day as the last step of SetUp. The test then walks
// through a table of named closures, each sending one post, and compares a footprint of the
// database from before and after. Since a refused post changes nothing, they can all act on the
// same shop one after another. Amounts and ids are chosen so that the closed period is the reason
// for the refusal.
constexpr auto kToday = std::chrono::year(2026) / std::chrono::July / 15;

// Meant for literals in this test: value() throws if the text is not a number.
Decimal quantity(const std::string& text) { return Decimal::parse(text).value(); }

class ClosedPeriodPosts : public testing::ShopFixture {
 protected:
  void SetUp() override {
    // The clock is fixed before the server starts, so whatever takes today's date while the shop
    // is being built lands in the month that is closed later.
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"crm", "inventory", "accounting", "purchasing", "sales", "assets", "manufacturing"});
    // At a price of 5,000 without VAT the sums stay round: two bags cost exactly 10,000. The
    // barcode is what the stock takes use to find the product.
    cement_ = insert("INSERT INTO products (business_id, product_name, barcode, selling_price, cost_price, "
                     "vat_applicable) VALUES (?, 'Cement', '6001', 5000, 1000, 0)",
                     business_id_);
    bread_ = insert("INSERT INTO products (business_id, product_name, cost_price) VALUES (?, 'Bread', 0)",
                    business_id_);
    (void)insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity) VALUES (?, ?, ?, 100)",
                 business_id_, head_office_id_, cement_);
    supplier_ = insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Mukwano Traders')", business_id_);
    customer_ = insert("INSERT INTO customers (business_id, business_name, phone, customer_type) "
                       "VALUES (?, 'Okello', '+256772123456', 'individual')",
                       business_id_);
    // The order counts: the ledger is seeded in here, before the accounts, stock takes and
    // production that follow. All four helpers must run before the period is closed below, because
    // afterwards such posts are refused.
    make_the_books_and_documents();
    count_stock_takes();
    register_an_asset();
    start_a_production_order();
    // The report catalogue that the start-up's background work seeds at a moment of its own is seeded now, so
    // that it finds nothing left to write while the posts are counted.
    background_work::seed_report_catalogue(engine());
    (void)insert(
        "UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ? AND start_date <= ? AND end_date >= ?",
        business_id_, format_date(kToday), format_date(kToday));
  }
  void TearDown() override {
    // The reverse of SetUp: the shop is taken down while the fixed clock is still in place, and
    // only then is the clock taken away so that later tests do not inherit it.
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // The ledger, an order waiting to be received, a receipt waiting for its bill, one whose freight was estimated, a
  // bill waiting to be paid, a sale paid in cash and one left owing.
  void make_the_books_and_documents() {
    db::Session s(engine());
    // Everything below is one transaction, so the server's own sessions see these documents only
    // after the commit at the end.
    s.begin(db::TxMode::Write);
    // Seeding for the fixed day creates the fiscal period that covers it, which SetUp then closes.
    accounting::seed_accounting(s, business_id_, kToday);
    const auto owner = *load_user(s, owner_id_);
    // Creates a new order on every call, so that each receipt below has its own order and using
    // one does not disturb another.
    const auto approved_order = [&] {
      const auto po = purchasing::create_purchase_order(
          s, supplier_, head_office_id_,
          {{.product_id = cement_, .quantity_ordered = quantity("10"), .unit_cost = 1'000}}, owner);
      return purchasing::approve_po(s, po.id, owner).id;
    };
    // Receives all ten units of a new order, with freight or other charges if any are given, and
    // returns the receipt's id.
    const auto received = [&](const std::vector<purchasing::ChargeInput>& charges = {}) {
      const auto po = approved_order();
      return purchasing::receive_goods(
                 s, po, {{.po_item_id = purchasing::order_items(s, po).at(0).id, .quantity_received = quantity("10")}},
                 std::nullopt, owner, charges)
          .id;
    };
    // The one order that is approved but not received, left for the receiving screen. Its line id
    // is kept because the form's field name is built from it.
    order_ = approved_order();
    order_line_ = purchasing::order_items(s, order_).at(0).id;
    unbilled_receipt_ = received();
    // The 5,000 is an estimate. The test later enters 6,000 as the actual freight, which leaves a
    // difference to post.
    freighted_receipt_ = received({{.kind = "freight", .amount = 5'000}});
    // Ten units at 1,000 with no VAT make a bill of 10,000, the amount that the supplier payment
    // later offers in full.
    bill_ = purchasing::record_supplier_invoice(
                s, received(), std::nullopt,
                {.lines = {{.product_id = cement_, .quantity = quantity("10"), .unit_cost = 1'000}}, .vat_amount = 0},
                owner)
                .id;
    // Each sale is two bags at 5,000, so 10,000. The cash sale is paid in full and needs no
    // customer; the other has no payment and therefore names the customer who owes it.
    const auto sale = [&](std::vector<sales::SalePaymentInput> payments, std::optional<std::int64_t> customer) {
      return sales::create_sale(s,
                                {.cart = {{.product_id = cement_, .quantity = quantity("2")}},
                                 .customer_id = customer,
                                 .payments = std::move(payments),
                                 .branch_id = head_office_id_},
                                owner)
          .id;
    };
    cash_sale_ = sale({{.payment_method = "cash", .amount = 10'000}}, std::nullopt);
    owing_sale_ = sale({}, customer_);
    s.commit();
  }

  // A stock take of the branch, counted; its id.
  std::int64_t counted_stock_take(std::int64_t branch, const std::string& counted) {
    EXPECT_EQ(post("/inventory/stocktake/start", {{"branch_id", id(branch)}}).status, 303);
    // The take just started has the highest id, as nothing else is creating stock takes at this
    // point.
    const auto stock_take = number("SELECT MAX(id) FROM stock_takes").value();
    // Counting answers with a page, 200, where starting a take redirects with 303. The search text
    // is the cement's barcode.
    EXPECT_EQ(
        post(fmt::format("/inventory/stocktake/{}/count", stock_take), {{"q", "6001"}, {"counted_quantity", counted}})
            .status,
        200);
    return stock_take;
  }

  // One stock take waiting to be approved here, and one at the other branch waiting in a checker's queue, sent there
  // by a rule since switched off.
  void count_stock_takes() {
    // Counted before the rule below exists and approved only after it is switched off, so its
    // approval goes straight to posting and never through the queue.
    stock_take_ = counted_stock_take(head_office_id_, "90");
    const auto checkers = add_role("Stock checkers", {"inventory.view", "inventory.stocktake", "approvals.act"});
    // A threshold of 0 with the operator '>' catches any stock take whose amount is above zero, so
    // the next one is sent to the checkers.
    const auto rule = insert(
        "INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, "
        "threshold_value, approver_role_id, sequence) VALUES (?, 'stocktake', 'amount', '>', 0, ?, 1)",
        business_id_, checkers);
    const auto waiting = counted_stock_take(second_branch_id_, "5");
    // With the rule active, this approval by the owner does not finish the take but leaves a
    // request in the queue. That is the request looked up below.
    EXPECT_EQ(post(fmt::format("/inventory/stocktake/{}/approve", waiting)).status, 303);
    (void)insert("UPDATE approval_rules SET is_active = 0 WHERE id = ?", rule);
    waiting_approval_ =
        number("SELECT id FROM approval_requests WHERE entity_type = 'stocktake' AND entity_id = ?", waiting).value();
    // The queued request belongs to the checkers' role, so it is approved from a second signed-in
    // browser and not from the owner's.
    checker_ = signed_in(add_user("okello", "Peter", "Okello", checkers));
  }

  void register_an_asset() {
    const auto account = [&](const char* code, const char* name) {
      return insert("INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) "
                    "VALUES (?, ?, ?, 'asset')",
                    business_id_, code, name);
    };
    // The category form wants an asset account and a depreciation account, so the two are inserted
    // into the chart directly before it is posted.
    const auto fixed = account("1500", "Fixed Assets");
    const auto accumulated = account("1510", "Accumulated Depreciation");
    ASSERT_EQ(post("/assets/categories/new", {{"name", "Equipment"},
                                              {"default_useful_life_years", "5"},
                                              {"asset_account_id", id(fixed)},
                                              {"depreciation_account_id", id(accumulated)}})
                  .status,
              303);
    // Bought on the first day of the month to be closed. Cost less salvage leaves 1,000,000 to
    // depreciate over the category's five years.
    const auto registered = post("/assets/new",
                                 {{"asset_name", "Generator"},
                                  {"purchase_date", "2026-07-01"},
                                  {"purchase_cost", "1200000"},
                                  {"salvage_value", "200000"},
                                  {"branch_id", id(head_office_id_)},
                                  {"category_id", id(number("SELECT MAX(id) FROM asset_categories").value())}});
    // A failure here returns from this helper only. The body is printed because it holds the
    // form's own explanation.
    ASSERT_EQ(registered.status, 303) << registered.body;
    asset_ = number("SELECT MAX(id) FROM assets").value();
  }

  // Bread from cement, one for one: started, with one cement used.
  void start_a_production_order() {
    // One bread out for one cement in, so that producing a quantity of 1 uses exactly one unit.
    const auto bom = insert("INSERT INTO bills_of_materials (business_id, product_id, version, output_quantity, "
                            "is_active) VALUES (?, ?, '1', '1.000', 1)",
                            business_id_, bread_);
    (void)insert("INSERT INTO bom_items (bom_id, component_product_id, quantity) VALUES (?, ?, '1.000')", bom, cement_);
    ASSERT_EQ(
        post("/manufacturing/orders/new", {{"bom_id", id(bom)}, {"quantity", "1"}, {"branch_id", id(head_office_id_)}})
            .status,
        303);
    production_order_ = number("SELECT MAX(id) FROM production_orders").value();
    // Starting and using material both happen while the month is open, which leaves completion as
    // the only step for the closed month.
    ASSERT_EQ(post(production_url() + "/start").status, 303);
    ASSERT_EQ(
        post(production_url() + "/consumption", {{"component_product_id", id(cement_)}, {"quantity_used", "1"}}).status,
        303);
  }

  static std::string id(std::int64_t value) { return std::to_string(value); }
  std::string production_url() const { return "/manufacturing/orders/" + id(production_order_); }

  // Sends as the signed-in owner, so that a missing permission is not what stops a post.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }
  testing::HttpResult post_json(const std::string& path, const json& body) {
    auto& client = owner_client();
    // A JSON body has no hidden form field, so the CSRF token travels in a header, copied from the
    // cookie.
    return client.post_json(
        path, body.dump(),
        {{CSRF_HEADER_NAME, client.cookie(CSRF_COOKIE_NAME).value_or("")}, {"Accept", "application/json"}});
  }
  // A form as its page drew it: the page's hidden fields of those names, with the typed fields beside them.
  testing::HttpResult post_from_page(const std::string& page_url, const std::string& path,
                                     const std::vector<std::string>& hidden, std::map<std::string, std::string> typed) {
    const auto page = owner_client().get(page_url);
    EXPECT_EQ(page.status, 200) << page_url;
    // Values such as the idempotency key are made by the server for each page, so they are read
    // from the page and not invented. They replace a typed field of the same name.
    for (const auto& name : hidden) typed[name] = testing::hidden_field(page.body, name);
    return post(path, std::move(typed));
  }

  // Every table's row count, and the statuses a refused post might change.
  std::map<std::string, std::string> footprint() {
    db::Session s(engine());
    std::map<std::string, std::string> state;
    // The list comes from the database itself, so a table added later is counted without changing
    // this test. SQLite's internal tables are left out.
    auto table = s.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    while (table.next()) state[table.text(0)] = "";
    for (auto& [name, rows] : state) {
      // The name is quoted so that a table named like an SQL keyword can still be counted.
      rows = std::to_string(s.scalar_int64("SELECT COUNT(*) FROM \"" + name + "\"").value_or(0));
    }
    // Row counts do not show an update in place, so the statuses are compared too. For sales, a
    // NULL voided_at makes the joined text NULL, which COALESCE turns into nothing; a voided sale
    // therefore reads differently from the same sale before.
    const std::pair<const char*, const char*> statuses[] = {
        {"stock_takes", "status"},       {"production_orders", "status"},
        {"supplier_invoices", "status"}, {"assets", "status"},
        {"purchase_orders", "status"},   {"sales_invoices", "payment_status || COALESCE(' voided ' || voided_at, '')"}};
    for (const auto& [name, status] : statuses) {
      // The suffix keeps this entry apart from the row count stored under the table's own name.
      // With no rows, group_concat gives NULL, which becomes an empty string.
      state[std::string(name) + " statuses"] =
          s.scalar_text(fmt::format("SELECT group_concat({}) FROM {}", status, name)).value_or("");
    }
    return state;
  }
  // What differs between two footprints, as "what: before -> after".
  static std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [what, was] : before) {
      // An added journal entry would show as "journal_entries: 9 -> 10", which names the table
      // that was written to. A name missing from the second footprint makes at() throw.
      if (after.at(what) != was) changed.push_back(fmt::format("{}: {} -> {}", what, was, after.at(what)));
    }
    return changed;
  }

  // Nine in the morning UTC is noon in Uganda, so the date is the same in both and no post slips
  // into a neighbouring day.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(std::chrono::sys_days{kToday} +
                                                                    std::chrono::hours(9));
  std::int64_t cement_ = 0;
  std::int64_t bread_ = 0;
  std::int64_t supplier_ = 0;
  std::int64_t customer_ = 0;
  std::int64_t order_ = 0;
  std::int64_t order_line_ = 0;
  std::int64_t unbilled_receipt_ = 0;
  std::int64_t freighted_receipt_ = 0;  // its freight estimated
  std::int64_t bill_ = 0;
  std::int64_t cash_sale_ = 0;
  std::int64_t owing_sale_ = 0;
  std::int64_t stock_take_ = 0;
  std::int64_t waiting_approval_ = 0;
  std::unique_ptr<testing::TestClient> checker_;
  std::int64_t asset_ = 0;
  std::int64_t production_order_ = 0;
};

TEST_F(ClosedPeriodPosts, EveryScreenThatPostsAnswersTheClosedPeriodsSentenceAndWritesNothing) {
  // Finds an account's id by its code and returns it as text, the form in which a posted field
  // needs it.
  const auto account = [&](const char* code) {
    return id(number("SELECT id FROM chart_of_accounts WHERE business_id = ? AND account_code = ?", business_id_, code)
                  .value());
  };
  // The cash sale's entry was made while the month was open. The correction screen acts on it
  // after the month is closed.
  const auto sale_entry = number("SELECT id FROM journal_entries WHERE source_type = 'sales_invoice' AND source_id = ?",
                                 cash_sale_)
                              .value();
  const auto returned_line = id(number("SELECT id FROM sales_invoice_items WHERE invoice_id = ?", cash_sale_).value());
  const auto receipt_line = id(
      number("SELECT id FROM goods_received_items WHERE grn_id = ?", unbilled_receipt_).value());
  // Debit and credit are both 5,000, so the entry cannot be refused for being out of balance. JSON
  // wants the ids as numbers, hence stoll on the text that account returns.
  const auto manual_entry = json{
      {"date", format_date(kToday)},
      {"description", "Rent"},
      {"lines", json::array({{{"account_id", std::stoll(account("5100"))}, {"debit", 5'000}},
                             {{"account_id", std::stoll(account("1000"))}, {"credit", 5'000}}})}};
  // Building the table sends nothing; each closure runs in its turn in the loop. They capture by
  // reference, which is sound because the loop runs while those locals are alive.
  const struct {
    const char* screen;
    std::function<testing::HttpResult()> send;
  } posts[] = {
      {"a stock adjustment",
       [&] {
         return post("/inventory/adjustments/" + id(cement_),
                     {{"branch_id", id(head_office_id_)}, {"new_quantity", "95"}, {"reason", "Found"}});
       }},
      {"a stock take's approval", [&] { return post(fmt::format("/inventory/stocktake/{}/approve", stock_take_)); }},
      {"a stock take's approval from the queue",
       [&] { return checker_->submit_form(fmt::format("/approvals/{}/approve", waiting_approval_)); }},
      {"a receipt against an order",
       [&] {
         // The order line's id is part of the field name, as it is in the bill and return forms
         // below.
         return post(fmt::format("/purchasing/orders/{}/receive", order_), {{"quantity_" + id(order_line_), "10"}});
       }},
      {"a receipt without an order",
       [&] {
         return post_json(
             "/purchasing/receive-direct",
             {{"supplier_id", supplier_},
              {"branch_id", head_office_id_},
              {"lines", json::array({{{"product_id", cement_}, {"quantity_received", 2}, {"unit_cost", 1'000}}})}});
       }},
      {"a supplier bill",
       [&] {
         // The VAT of 1,800 is 18 percent of ten units at 1,000.
         return post(
             fmt::format("/purchasing/grns/{}/invoice", unbilled_receipt_),
             {{"quantity_" + receipt_line, "10"}, {"unit_cost_" + receipt_line, "1000"}, {"vat_amount", "1800"}});
       }},
      {"a receipt's actual freight",
       [&] {
         // The actual cost has to name the estimate it settles, so the charge is looked up from
         // the receipt that carried the 5,000.
         const auto estimate =
             number("SELECT id FROM landed_cost_charges WHERE grn_id = ?", freighted_receipt_).value();
         return post(fmt::format("/purchasing/grns/{}/landed-cost/actual", freighted_receipt_),
                     {{"estimate_id", id(estimate)}, {"kind", "freight"}, {"amount", "6000"}});
       }},
      {"a supplier payment",
       [&] {
         return post("/purchasing/payments",
                     {{"supplier_id", id(supplier_)}, {"amount", "10000"}, {"invoice_ids", id(bill_)}});
       }},
      {"an expense",
       [&] {
         return post(
             "/accounting/expenses",
             {{"expense_date", format_date(kToday)}, {"category_account_id", account("5100")}, {"amount", "20000"}});
       }},
      {"an owner's drawing",
       [&] {
         // No date is sent, so the day comes from the fixed clock.
         return post("/accounting/drawings", {{"amount", "30000"}, {"reason", "school fees"}});
       }},
      {"a manual journal entry", [&] { return post_json("/accounting/journal/new", manual_entry); }},
      {"the correction of a closed month's entry",
       [&] {
         return post(fmt::format("/accounting/journal/{}/adjust", sale_entry),
                     {{"reason", "miscounted"},
                      {"amount", "1000"},
                      {"debit_account_id", account("5100")},
                      {"credit_account_id", account("1000")}});
       }},
      {"a depreciation run",
       [&] {
         // Names the month and not a day, so the date in the refusal need not be the 15th.
         return post("/assets/depreciation/run", {{"period", "2026-07"}});
       }},
      {"an asset's disposal",
       [&] {
         return post(fmt::format("/assets/{}/dispose", asset_),
                     {{"proceeds", "900000"}, {"method", "cash"}, {"disposal_type", "sold"}});
       }},
      {"a production order's completion",
       [&] {
         return post(production_url() + "/complete", {{"output_quantity", "1"}});
       }},
      {"a till sale",
       [&] {
         // One bag at 5,000 paid with 5,000 in cash: nothing is owed and no customer is needed, so
         // the sale is otherwise complete.
         return post_json("/sales/complete",
                          {{"branch_id", head_office_id_},
                           {"cart", json::array({{{"product_id", cement_}, {"quantity", 1}}})},
                           {"payments", json::array({{{"payment_method", "cash"}, {"amount", 5'000}}})}});
       }},
      {"a sale's return and refund",
       [&] {
         // Returns one of the two bags sold and puts it back on the shelf. The page is fetched
         // inside the closure, between the two footprints, so drawing it must not write anything
         // either.
         return post_from_page(fmt::format("/sales/returns?invoice_id={}", cash_sale_),
                               fmt::format("/sales/returns/{}", cash_sale_), {"idempotency_key"},
                               {{"quantity_" + returned_line, "1"}, {"restock_" + returned_line, "on"}});
       }},
      {"a sale's void",
       [&] {
         return post(fmt::format("/sales/void/{}", cash_sale_), {{"reason", "Rang up twice"}});
       }},
      {"a customer's later payment",
       [&] {
         // A part payment: 5,000 towards the 10,000 owed.
         return post_from_page(fmt::format("/sales/invoices/{}", owing_sale_),
                               fmt::format("/sales/invoices/{}/payments", owing_sale_), {"idempotency_key"},
                               {{"amount", "5000"}, {"payment_method", "cash"}});
       }},
      {"the till's close with cash short",
       [&] {
         // A count of 1,000 falls well short of the 10,000 taken in the cash sale. That shortage
         // is what the close would have to post.
         return post_from_page("/sales/end-of-day", "/sales/end-of-day", {"window_start", "idempotency_key"},
                               {{"counted_cash", "1000"}, {"notes", ""}});
       }},
  };
  // Selects by the same range of dates as the update in SetUp, so this is the name of the period
  // that was closed.
  const auto period = text("SELECT period_name FROM fiscal_periods WHERE business_id = ? AND start_date <= ? AND "
                           "end_date >= ?",
                           business_id_, format_date(kToday), format_date(kToday))
                          .value();
  // The day is a pattern because screens may post on different days of the month. The parentheses
  // are escaped for the regular expression, while {} is filled in by fmt with the period's name.
  const auto sentence = fmt::format(R"(the fiscal period covering 2026-07-[0-9][0-9] \({}\) is closed)", period);
  for (const auto& refused : posts) {
    // Adds the screen's name to any failure in this round, since all of them share the same few
    // checks.
    SCOPED_TRACE(refused.screen);
    // Taken anew for each post, so that a screen which does write is reported once and not blamed
    // on those after it.
    const auto before = footprint();
    const auto answer = refused.send();
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_THAT(testing::html_text(answer.body), ContainsRegex(sentence));
    // IsEmpty makes a failure print the list itself, showing which tables or statuses changed and
    // how.
    EXPECT_THAT(changes(before, footprint()), IsEmpty());
  }
}

}  // namespace
}  // namespace tavrio

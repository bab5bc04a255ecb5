// The sale screen over HTTP: a sale completed through its JSON post with the change, the receipt and the print
// answer; every refusal before the sale, each leaving nothing behind; the stock test over a product's lines and
// under two tills at once; the backdated sale's audit row and review; replayed sales, holds and resumes; the page's
// embedded data; the module switch and other businesses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/sales/routes.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Posts to the sale screen's routes as signed-in users and checks three things: the status, the
// JSON answer and what the database then holds. SetUp gives each test a VAT-registered shop with
// prices before VAT, five bags of cement, a cashier who may only view and sell, and a manager who
// may also override prices, backdate and oversell. Bodies are built by sale, line, cash and momo
// and sent by post_json; refusals are proved harmless by comparing footprint before and after. The
// route list here mounts the sales router under its prefix for the checks that walk over the
// routes.
std::vector<web::Route> sales_routes() { return web::Router("/sales").include(sales::sales_router()).routes(); }

// Used by the refusal cases and the replay test. It has to pass the length check on keys, which a
// key of nine characters fails.
constexpr std::string_view kKey = "sale-0f4c9b2e7d1a8c35";
// One cement bag with 18 % VAT on top comes to 14,160.
constexpr const char* kBeyondReach =
    "The amount received is more than a till could be handed for a sale of UGX 14,160 (at most UGX "
    "10,000,000,000); check the amount and try again.";

// Holds the shop's users, its one stocked product and a client for each user. The two clients
// differ in permissions, so a test picks the client to decide which checks a sale gets past.
class SaleScreen : public testing::ShopFixture {
 protected:
  // The base comes first, since it provides the business and branch ids used here, and each user
  // must exist before a client signs in as them.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_selling();
    (void)insert("UPDATE businesses SET vat_registered = 1, prices_include_vat = 0 WHERE id = ?", business_id_);
    // Without the override, backdate and oversell permissions, so this user meets the 403
    // refusals.
    cashier_ = add_user("cashier", "Ruth", "Apio", add_role("Cashier", {"sales.view", "sales.create"}),
                        head_office_id_);
    // Holds the three extra permissions, so a request gets past those checks and reaches the rules
    // that bind everyone.
    manager_ = add_user(
        "manager", "Moses", "Okello",
        add_role("Manager", {"sales.view", "sales.create", "sales.override_price", "sales.backdate", "sales.oversell"}),
        head_office_id_);
    cement_ = add_product("Cement 50kg", 12'000, 5);
    cashier_client_ = signed_in(cashier_);
    manager_client_ = signed_in(manager_);
  }

  // Without a stock figure no inventory row is written, which is not the same as a row holding 0;
  // tracking is set separately. The cost is half the price, in whole shillings. If a business is
  // given, the stock goes to the other business's head office, so no third business fits here.
  std::int64_t add_product(const std::string& name, Money price, std::optional<std::int64_t> stock,
                           bool track_stock = true, std::optional<std::int64_t> business = {}) {
    const auto id = insert("INSERT INTO products (business_id, product_name, selling_price, cost_price, track_stock) "
                           "VALUES (?, ?, ?, ?, ?)",
                           business.value_or(business_id_), name, price, price / 2, track_stock);
    if (stock) {
      (void)insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity) VALUES (?, ?, ?, ?)",
                   business.value_or(business_id_), business ? other_head_office_id_ : head_office_id_, id, *stock);
    }
    return id;
  }

  // The token in the client's CSRF cookie is sent back as a header, as the page's script would do.
  // Accept asks for JSON, because the tests read refusals from the body as well.
  static testing::HttpResult post_json(testing::TestClient& client, const std::string& path, const json& body) {
    return client.post_json(
        path, body.dump(),
        {{CSRF_HEADER_NAME, client.cookie(CSRF_COOKIE_NAME).value_or("")}, {"Accept", "application/json"}});
  }

  // A sale's body; the lists are spelt out, since a braced JSON list of one object would be that object.
  json sale(const std::vector<json>& cart, const std::vector<json>& payments = {}) const {
    // The head office is named in each body, whoever posts it. With no payments given, an empty
    // list is sent and the sale is left owing.
    return {{"branch_id", head_office_id_}, {"cart", json(cart)}, {"payments", json(payments)}};
  }
  // The quantity is a JSON value so that a test can send a number or a decimal as text, such as
  // "2.5".
  static json line(std::int64_t product, const json& quantity = 1) {
    return {{"product_id", product}, {"quantity", quantity}};
  }
  static json cash(Money amount) { return {{"payment_method", "cash"}, {"amount", amount}}; }
  static json momo(Money amount) { return {{"payment_method", "momo"}, {"amount", amount}}; }

  // The data the sale page embeds for its script.
  static json page_data(testing::TestClient& client) {
    // The data is read from the page itself, so the tests see just what the browser's script would
    // get.
    const auto page = client.get("/sales");
    EXPECT_EQ(page.status, 200) << page.body;
    const std::string marker = "id=\"sale-data\">";
    const auto from = page.body.find(marker);
    // A page without the data block gives a null value instead of parsing from a wrong place.
    if (from == std::string::npos) return nullptr;
    const auto start = from + marker.size();
    // The cut is made at the first closing script tag, as a browser would make it. A product name
    // with an unescaped one would end the data early and the parse would fail.
    return json::parse(page.body.substr(start, page.body.find("</script>", start) - start));
  }


  // What a sale would leave behind anywhere.
  std::string footprint() {
    std::string written;
    // Rows are counted, so this sees additions and removals but not changed values; stock levels
    // are checked separately. The idempotency keys are included because a refused sale must not
    // use up its key.
    for (const auto* table : {"sales_invoices", "sales_invoice_items", "payments", "stock_movements", "journal_entries",
                              "audit_log", "approval_requests", "idempotency_keys", "held_sales"}) {
      written += std::string(table) + "=" + std::to_string(count(table)) + " ";
    }
    return written;
  }

  static std::string yesterday() {
    // Going through sys_days carries the step over month and year ends: the day before 1 March is
    // the last of February.
    return format_date(std::chrono::year_month_day{std::chrono::sys_days{local_today()} - std::chrono::days{1}});
  }
  static std::string tomorrow() {
    return format_date(std::chrono::year_month_day{std::chrono::sys_days{local_today()} + std::chrono::days{1}});
  }

  std::int64_t cashier_ = 0;
  std::int64_t manager_ = 0;
  std::int64_t cement_ = 0;
  // Each client keeps its own cookies, so the session, CSRF token and till of one user do not
  // reach the other.
  std::unique_ptr<testing::TestClient> cashier_client_;
  std::unique_ptr<testing::TestClient> manager_client_;
};

TEST_F(SaleScreen, ASaleAnswersItsChangeAndReceiptAndTheDummyPrinterLeavesPrintingToTheBrowser) {
  // 12,000 and 18 % VAT on top: 14,160; the cashier is handed 20,000.
  const auto answer = post_json(*cashier_client_, "/sales/complete", sale({line(cement_)}, {cash(20'000)}));
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto sold = json::parse(answer.body);
  EXPECT_EQ(sold["total"], 14'160);
  // Only the part that settles the invoice counts as paid: of the 20,000 handed over, 14,160 is
  // paid and 5,840 is change.
  EXPECT_EQ(sold["amountPaid"], 14'160);
  EXPECT_EQ(sold["changeDue"], 5'840);
  EXPECT_EQ(sold["balanceDue"], 0);
  // Printed and browser print are both true here: nothing failed, and the browser still has the
  // printing to do.
  EXPECT_EQ(sold["printed"], true);
  EXPECT_EQ(sold["printError"], nullptr);
  EXPECT_EQ(sold["browserPrint"], true);
  const auto invoice = sold["invoiceId"].get<std::int64_t>();
  EXPECT_EQ(sold["receiptUrl"], "/sales/receipt/" + std::to_string(invoice));
  EXPECT_EQ(number("SELECT quantity FROM inventory WHERE product_id = ?", cement_), 4);
  // A sale without a date of its own takes the business date, which needs no audit row.
  EXPECT_EQ(count("audit_log WHERE table_name = 'sales_invoices'"), 0);

  // The address is taken from the answer, so this also proves that the link leads to a receipt the
  // cashier may open.
  const auto receipt = cashier_client_->get(sold["receiptUrl"].get<std::string>());
  ASSERT_EQ(receipt.status, 200);
  EXPECT_THAT(receipt.body, HasSubstr(sold["invoiceNumber"].get<std::string>()));
  EXPECT_THAT(receipt.body, HasSubstr("TOTAL"));
  EXPECT_THAT(receipt.body, HasSubstr("UGX 14,160"));
  EXPECT_THAT(receipt.body, HasSubstr("VAT (18%)"));
}

TEST_F(SaleScreen, EachRefusalBeforeTheSaleHasItsStatusAndSentenceAndWritesNothing) {
  // Neither tracked nor stocked: its 40 units in the stock case must not be what the refusal
  // names.
  const auto unstocked = add_product("Delivery", 5'000, std::nullopt, /*track_stock=*/false);
  // Its modules are switched on below, so the refusal comes from the user's missing branch and not
  // from a closed module.
  const auto empty_business = add_business("Empty Shop");
  (void)insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, 'sales'), (?, 'crm'), (?, 'inventory'), "
               "(?, 'accounting')",
               empty_business, empty_business, empty_business, empty_business);
  auto branchless = signed_in(add_user("lonely", "No", "Branch",
                                       add_role("Cashier", {"sales.view", "sales.create"}, false, empty_business),
                                       std::nullopt, empty_business));
  struct Case {
    std::string what;
    // Borrowed: the clients belong to the fixture or to this test and outlive the table.
    testing::TestClient* client;
    json body;
    int status;
    std::string message;  // the shown sentence; the fixed sentence of the status for a logged reason
  };
  // Some cases only work through their sums. Lines of 3 and 2.5 bags each fit the 5 on hand but
  // make 5.5 together, and two tenders of 6,000,000,000 each pass the limit only when added. The
  // largest Money value is tried as well, and must end in the same sentence instead of wrapping
  // round.
  const std::vector<Case> cases = {
      {"no active branch", branchless.get(), sale({line(cement_)}, {cash(14'160)}), 400, "Something went wrong."},
      {"an empty cart", cashier_client_.get(), sale({}, {cash(14'160)}), 400, "Something went wrong."},
      {"another price", cashier_client_.get(),
       sale({{{"product_id", cement_}, {"quantity", 1}, {"unit_price", 11'000}}}), 403,
       "Changing a price needs the permission to override prices."},
      {"a discount", cashier_client_.get(),
       sale({{{"product_id", cement_}, {"quantity", 1}, {"discount_amount", 500}}}), 403,
       "Changing a price needs the permission to override prices."},
      {"an override without a change", cashier_client_.get(),
       [&] {
         // The lambda is called on the spot, since one more field has to be added to the body that
         // sale returns. Price and discount stay untouched here, so naming an override is enough
         // to need the permission.
         auto body = sale({line(cement_)}, {cash(14'160)});
         body["overrides"] = json::array({{{"product_id", cement_}, {"reason", "regular"}}});
         return body;
       }(),
       403, "Changing a price needs the permission to override prices."},
      {"two lines over the stock together", cashier_client_.get(),
       sale({line(cement_, 3), line(unstocked, 40), line(cement_, "2.5")}), 403,
       "Not enough stock for Cement 50kg (5 on hand). Selling more than is on the shelf needs the oversell "
       "permission."},
      {"yesterday without the backdate permission", cashier_client_.get(),
       [&] {
         auto body = sale({line(cement_)}, {cash(14'160)});
         body["sale_date"] = yesterday();
         return body;
       }(),
       403, "Dating a sale in the past needs the backdate permission."},
      {"tomorrow without the backdate permission", cashier_client_.get(),
       [&] {
         // The same date is posted twice with different users. The cashier is stopped by the
         // missing permission, so that check comes before the one on future dates, which only the
         // manager reaches.
         auto body = sale({line(cement_)}, {cash(14'160)});
         body["sale_date"] = tomorrow();
         return body;
       }(),
       403, "Dating a sale in the past needs the backdate permission."},
      {"tomorrow with it", manager_client_.get(),
       [&] {
         auto body = sale({line(cement_)}, {cash(14'160)});
         body["sale_date"] = tomorrow();
         return body;
       }(),
       400, "A sale cannot be dated in the future."},
      {"a date no open period covers", manager_client_.get(),
       [&] {
         // The permission is there and the date is past, so what remains is the accounting period.
         // The expected text stops at the bracket because the details after it are not compared.
         auto body = sale({line(cement_)}, {cash(14'160)});
         body["sale_date"] = "2001-03-01";
         return body;
       }(),
       400, "That date is in a closed accounting period, so the sale cannot be recorded on it. ("},
      {"an unknown product", cashier_client_.get(), sale({line(999'999)}, {cash(1'000)}), 400,
       "unknown product_id: 999999"},
      {"a tender beyond what a till could be handed", cashier_client_.get(),
       sale({line(cement_)}, {cash(std::numeric_limits<Money>::max())}), 400, kBeyondReach},
      {"tenders that go beyond it together", cashier_client_.get(),
       sale({line(cement_)}, {cash(6'000'000'000), momo(6'000'000'000)}), 400, kBeyondReach},
  };
  // Taken once, after the products, users and businesses are in place; each case must leave these
  // counts as they are.
  const auto before = footprint();
  for (const auto& [what, client, body, status, message] : cases) {
    // Copied, because the case is const and the key is added to each body.
    auto keyed = body;
    // One key serves every case. A refusal that stored it would show in the footprint, and the
    // next case would no longer start fresh.
    keyed["idempotency_key"] = kKey;
    const auto answer = post_json(*client, "/sales/complete", keyed);
    EXPECT_EQ(answer.status, status) << what << ": " << answer.body;
    const auto refusal = json::parse(answer.body, nullptr, false);
    // Only the start is compared, since the closed-period sentence goes on after the part given
    // here.
    EXPECT_THAT(refusal.value("message", std::string()), ::testing::StartsWith(message)) << what;
    EXPECT_EQ(footprint(), before) << what;
  }
}

// What a till could be handed is 100 times the total, and never less than 10,000,000,000: up to it the change is
// answered, a shilling more is refused.
TEST_F(SaleScreen, ATenderUpToWhatATillCouldBeHandedIsTakenWithItsChangeAndAShillingMoreIsRefused) {
  // 200,000,000 and 18 % make 236,000,000, and a hundred times that is 23,600,000,000, above the
  // floor. It is not tracked, so stock plays no part.
  const auto lorry = add_product("Tipper lorry", 200'000'000, std::nullopt, /*track_stock=*/false);
  struct Case {
    std::string what;
    json cart_line;
    Money total;
    Money largest;
  };
  // For the cement, a hundred times the total is only 1,416,000, so the floor sets the limit.
  const std::vector<Case> cases = {
      {"a small sale, where the floor decides", line(cement_), 14'160, 10'000'000'000},
      {"a large sale, where 100 times the total decides", line(lorry), 236'000'000, 23'600'000'000},
  };
  for (const auto& [what, cart_line, total, largest] : cases) {
    // Taken anew in each round, because the sale completed in the round before has added rows.
    const auto before = footprint();
    // The refusal is tried before the accepted sale, so the unchanged footprint speaks for the
    // refusal alone.
    const auto refused = post_json(*manager_client_, "/sales/complete", sale({cart_line}, {cash(largest + 1)}));
    EXPECT_EQ(refused.status, 400) << what << ": " << refused.body;
    EXPECT_THAT(json::parse(refused.body).value("message", std::string()),
                HasSubstr("(at most UGX " + format_money(largest) + ")"))
        << what;
    EXPECT_EQ(footprint(), before) << what;

    const auto taken = post_json(*manager_client_, "/sales/complete", sale({cart_line}, {cash(largest)}));
    ASSERT_EQ(taken.status, 200) << what << ": " << taken.body;
    const auto sold = json::parse(taken.body);
    EXPECT_EQ(sold["total"], total) << what;
    EXPECT_EQ(sold["amountPaid"], total) << what;
    // All above the total comes back: 10,000,000,000 less 14,160 is 9,999,985,840.
    EXPECT_EQ(sold["changeDue"], largest - total) << what;
  }
}

TEST_F(SaleScreen, StockIsNeverTheRefusalForAProductThatDoesNotTrackIt) {
  // An inventory row with 0 does exist, and the cashier may not oversell. If the stock test looked
  // at the row and not at the tracking flag, seven units would be refused.
  const auto service = add_product("Cutting service", 2'000, 0, /*track_stock=*/false);
  // 7 × 2,000 is 14,000, and 2,520 VAT makes exactly the 16,520 handed over.
  const auto answer = post_json(*cashier_client_, "/sales/complete", sale({line(service, 7)}, {cash(16'520)}));
  EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST_F(SaleScreen, TheBusinessDateWritesNoAuditRowAndABackdatedSaleIsAuditedAndPutToReview) {
  // The rule is in place before either sale, so the missing request after the first one comes from
  // its date and not from a missing rule.
  const auto approver_role = add_role("Auditor", {"sales.view"});
  (void)insert("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, approver_role_id, "
               "sequence) VALUES (?, 'backdated_sale', 'always', '>=', ?, 1)",
               business_id_, approver_role);
  auto today = sale({line(cement_)}, {cash(14'160)});
  // Naming today's date outright must be treated like leaving the date out.
  today["sale_date"] = format_date(local_today());
  ASSERT_EQ(post_json(*manager_client_, "/sales/complete", today).status, 200);
  EXPECT_EQ(count("audit_log WHERE table_name = 'sales_invoices'"), 0);
  EXPECT_EQ(count("approval_requests"), 0);

  auto backdated = sale({line(cement_)}, {cash(14'160)});
  backdated["sale_date"] = yesterday();
  const auto answer = post_json(*manager_client_, "/sales/complete", backdated);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto sold = json::parse(answer.body);
  const auto invoice = sold["invoiceId"].get<std::int64_t>();
  // The change holds a pair: the business date that would have applied, then the date chosen. The
  // user and branch show who did it and where.
  EXPECT_EQ(text("SELECT action || ' ' || changes || ' ' || user_id || ' ' || branch_id FROM audit_log "
                 "WHERE table_name = 'sales_invoices' AND record_id = ?",
                 invoice),
            "override {\"sale_date\":[\"" + format_date(local_today()) + "\",\"" + yesterday() + "\"]} " +
                std::to_string(manager_) + " " + std::to_string(head_office_id_));
  // The request leads to the invoice and carries both dates and the amount, so the reviewer can
  // judge it from the list.
  EXPECT_EQ(text("SELECT title || ' ' || link || ' ' || amount FROM approval_requests WHERE entity_type = "
                 "'backdated_sale' AND entity_id = ?",
                 invoice),
            "Backdated sale " + sold["invoiceNumber"].get<std::string>() + " dated " + yesterday() + " (recorded " +
                format_date(local_today()) + ") \u2014 UGX 14,160 /sales/invoices/" + std::to_string(invoice) +
                " 14160");
}

TEST_F(SaleScreen, AnOverrideMarksTheLinesOfItsProduct) {
  // Two lines of one product, the first at a changed price and the second at the list price.
  // Together they come to 22,000 and 3,960 VAT, which 30,000 covers.
  auto body = sale({{{"product_id", cement_}, {"quantity", 1}, {"unit_price", 10'000}}, line(cement_)}, {cash(30'000)});
  // Two reasons for the same product: the later one stands.
  body["overrides"] = {{{"product_id", cement_}, {"reason", "first reason"}},
                       {{"product_id", cement_}, {"reason", "Damaged bag"}}};
  const auto answer = post_json(*manager_client_, "/sales/complete", body);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Overrides go by product and not by line, so the line at the list price is marked too.
  EXPECT_EQ(
      count("sales_invoice_items WHERE override_reason = 'Damaged bag' AND override_by = " + std::to_string(manager_)),
      2);
}

TEST_F(SaleScreen, AReplayedSaleAnswersTheFirstOneAndWritesNothing) {
  auto body = sale({line(cement_)}, {cash(20'000)});
  body["idempotency_key"] = kKey;
  const auto first = post_json(*cashier_client_, "/sales/complete", body);
  ASSERT_EQ(first.status, 200) << first.body;
  // Counted after the first sale, so any second invoice, payment or key would show.
  const auto written = footprint();
  const auto again = post_json(*cashier_client_, "/sales/complete", body);
  ASSERT_EQ(again.status, 200) << again.body;
  // The whole answer must match, invoice id and change included, so a till that lost the first
  // answer can go on as if it had arrived.
  EXPECT_EQ(json::parse(again.body), json::parse(first.body));
  EXPECT_EQ(footprint(), written);

  // The key is tied to the user who sent it first: the same body from someone else is a conflict,
  // and the first sale is not shown to them.
  EXPECT_EQ(post_json(*manager_client_, "/sales/complete", body).status, 409);
  // A malformed key fails validation, so the sale is refused instead of going through without
  // replay protection.
  body["idempotency_key"] = "too short";
  EXPECT_EQ(post_json(*cashier_client_, "/sales/complete", body).status, 422);
  EXPECT_EQ(footprint(), written);
}

TEST_F(SaleScreen, AFailedPrintIsAnsweredAndTheSaleStandsABrowserTillPrintsItself) {
  // Round brackets are needed: they ask for 32 copies of the letter, where braces would make a
  // string of two characters.
  const std::string network_till(32, 'n');
  const std::string browser_till(32, 'b');
  (void)insert("INSERT INTO tills (business_id, token, till_name, print_mode, printer_host, printer_port) VALUES "
               "(?, ?, 'Counter', 'network', '127.0.0.1', 9), (?, ?, 'Tablet', 'browser', NULL, 9100)",
               business_id_, network_till, business_id_, browser_till);

  // The till cookie decides how the receipt is printed; this one names a network printer on the
  // local machine that the test does not provide.
  cashier_client_->set_cookie("tavrio_till", network_till);
  const auto failed = json::parse(
      post_json(*cashier_client_, "/sales/complete", sale({line(cement_)}, {cash(14'160)})).body);
  // The print is tried once the sale is made, so its failure changes the answer and not the
  // invoice, which is still found below.
  EXPECT_EQ(failed["printed"], false);
  EXPECT_TRUE(failed["printError"].is_string()) << failed.dump();
  // Falling back to the browser is not automatic: the till has to be set up for it.
  EXPECT_EQ(failed["browserPrint"], false);
  EXPECT_EQ(count("sales_invoices WHERE id = " + std::to_string(failed["invoiceId"].get<std::int64_t>())), 1);
  EXPECT_THAT(log_text(), HasSubstr("Printing receipt for invoice " +
                                    std::to_string(failed["invoiceId"].get<std::int64_t>()) + " failed: "));

  cashier_client_->set_cookie("tavrio_till", browser_till);
  const auto browser = json::parse(
      post_json(*cashier_client_, "/sales/complete", sale({line(cement_)}, {cash(14'160)})).body);
  // Nothing was sent to a printer, yet it counts as printed, because the page takes the job over
  // and there is no error to show.
  EXPECT_EQ(browser["printed"], true);
  EXPECT_EQ(browser["browserPrint"], true);
}

TEST_F(SaleScreen, TwoTillsSellingTheLastUnitMakeOneSale) {
  const auto last = add_product("Last drill", 100'000, 1);
  // A second sign-in of the same user, so each thread has a client and cookies to itself.
  auto second = signed_in(cashier_);
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // under them.
  std::vector<int> statuses(2);
  std::vector<std::thread> tills;
  testing::TestClient* clients[] = {cashier_client_.get(), second.get()};
  for (std::size_t i = 0; i < 2; ++i) {
    // The index is copied into the lambda, because the loop goes on changing its own.
    tills.emplace_back([&, i] {
      statuses[i] = post_json(*clients[i], "/sales/complete", sale({line(last)}, {cash(118'000)})).status;
    });
  }
  // Both must have finished before the statuses are read.
  for (auto& till : tills) till.join();
  // Either till may win, so the order is left open. The loser gets the stock refusal because the
  // stock is tested and taken as one step; otherwise both could see the last unit.
  EXPECT_THAT(statuses, ::testing::UnorderedElementsAre(200, 403));
  EXPECT_EQ(count("sales_invoice_items WHERE product_id = " + std::to_string(last)), 1);
  // The stock ends at 0 and not at -1.
  EXPECT_EQ(number("SELECT quantity FROM inventory WHERE product_id = ?", last), 0);
}

TEST_F(SaleScreen, AHoldIsResumedOnceAndAReplayedResumeAnswersTheSameCart) {
  // This post and the next both name branch 0, so it is the empty cart that is refused.
  EXPECT_EQ(post_json(*cashier_client_, "/sales/hold", {{"branch_id", 0}, {"cart", json::array()}}).status, 400);
  const auto held = post_json(
      *cashier_client_, "/sales/hold",
      {{"branch_id", 0},
       {"cart",
        {line(cement_, "1.5"),
         {{"product_id", cement_}, {"quantity", 2}, {"unit_price", 11'000}, {"discount_amount", 100}}}},
       {"idempotency_key", "hold-0f4c9b2e7d1a8c35"}});
  ASSERT_EQ(held.status, 200) << held.body;
  const auto id = json::parse(held.body)["id"].get<std::int64_t>();

  const auto listed = json::parse(cashier_client_->get("/sales/held").body)["held"];
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0]["id"], id);
  // Lines are counted, not units: 3.5 units in two lines give 2.
  EXPECT_EQ(listed[0]["itemCount"], 2);
  // A hold without a label answers null, not an empty text.
  EXPECT_EQ(listed[0]["label"], nullptr);
  // At 18 % on top: 1.5 × 12,000 = 18,000 + 3,240; 2 × 11,000 less 100 = 21,900 + 3,942.
  EXPECT_EQ(listed[0]["total"], 47'082);
  const auto page = cashier_client_->get("/sales/held-sales").body;
  EXPECT_THAT(page, HasSubstr("#" + std::to_string(id)));
  EXPECT_THAT(page, HasSubstr("<td class=\"num\">47,082</td>"));

  const auto path = "/sales/resume/" + std::to_string(id);
  // The key lets a till whose first answer was lost ask again, although the hold is gone by then.
  const json keyed = {{"idempotency_key", "resume-0f4c9b2e7d1a8c3"}};
  const auto resumed = post_json(*cashier_client_, path, keyed);
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  // Quantities come back as text so that no decimal is lost, and a line at the list price keeps a
  // null price, so it is not taken for an override.
  const json cart = {{{"productId", cement_}, {"quantity", "1.5"}, {"unitPrice", nullptr}, {"discountAmount", 0}},
                     {{"productId", cement_}, {"quantity", "2"}, {"unitPrice", 11'000}, {"discountAmount", 100}}};
  EXPECT_EQ(json::parse(resumed.body)["cart"], cart);
  EXPECT_EQ(json::parse(post_json(*cashier_client_, path, keyed).body)["cart"], cart);
  // Without the key this is a new request for a hold that has already been taken.
  EXPECT_EQ(post_json(*cashier_client_, path, json::object()).status, 404);
  EXPECT_EQ(count("held_sales"), 0);
}

TEST_F(SaleScreen, AProductNamedLikeMarkupStaysDataInThePage) {
  // The first half would end the script block that holds the page's data, and the second half
  // would then be read as markup.
  const std::string name = "</script><img src=x onerror=alert(1)>";
  (void)add_product(name, 1'000, 3);
  EXPECT_THAT(cashier_client_->get("/sales").body, Not(HasSubstr("<img src=x")));
  const auto data = page_data(*cashier_client_);
  const auto& products = data["products"];
  // Parsing gives the name back unchanged, so it was escaped for the page and not stripped or
  // altered.
  EXPECT_TRUE(std::ranges::any_of(products, [&](const json& product) { return product["name"] == name; }));
  EXPECT_EQ(data["vatRate"], 18);
  EXPECT_EQ(data["canOversell"], false);
  // Opening the page is enough to give the browser a till of its own; this test sets none.
  EXPECT_TRUE(cashier_client_->cookie("tavrio_till").has_value());
}

// The cashier reads what the fiscal link means for the sale; how many fiscal documents wait is for those who
// manage the integrations.
TEST_F(SaleScreen, TheFiscalBannerSpeaksToTheCashierAndTheWaitingCountIsForIntegrationManagers) {
  // No payment is needed: an unpaid sale also queues its fiscal document.
  const auto sold = post_json(*cashier_client_, "/sales/complete", sale({line(cement_)}));
  ASSERT_EQ(sold.status, 200) << sold.body;
  ASSERT_EQ(count("efris_queue WHERE status = 'pending'"), 1);
  EXPECT_THAT(testing::html_text(cashier_client_->get("/sales").body),
              HasSubstr("Fiscal receipts are not being sent to URA yet; sales are kept and will be sent later."));
  // One document does wait, as the queue showed above, but the cashier's page gives 0; the owner's
  // page below gives the true count.
  EXPECT_EQ(page_data(*cashier_client_)["pendingEfris"], 0);
  EXPECT_EQ(page_data(owner_client())["pendingEfris"], 1);
}

TEST_F(SaleScreen, ThePageCarriesThePriceBasisAndAChangeOnTheProfileAppliesToLaterSalesOnly) {
  // Sells one bag without payment and returns the invoice id. A lambda that returns a value cannot
  // use ASSERT, hence EXPECT.
  const auto sell_one = [&] {
    const auto answer = post_json(*cashier_client_, "/sales/complete", sale({line(cement_)}));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body)["invoiceId"].get<std::int64_t>();
  };
  const auto figures = [&](std::int64_t invoice) {
    return text("SELECT subtotal || ' ' || vat_amount || ' ' || total FROM sales_invoices WHERE id = ?", invoice);
  };
  const auto data = page_data(*cashier_client_);
  EXPECT_EQ(data["pricesIncludeVat"], false);
  EXPECT_EQ(data["vatRegistered"], true);
  EXPECT_EQ(data["vatRate"], 18);
  const auto before = sell_one();
  EXPECT_EQ(figures(before), "12000 2160 14160") << "18 % on top of 12,000";

  // Changed through the owner's own form and not in the table, so the path from the profile to the
  // sale page is tested too.
  const auto saved = owner_client().submit_form(
      "/core", {{"business_name", "Kato Hardware"}, {"vat_registered", "yes"}, {"prices_include_vat", "inclusive"}});
  ASSERT_EQ(saved.status, 303) << saved.body;
  EXPECT_EQ(page_data(*cashier_client_)["pricesIncludeVat"], true);
  const auto after = sell_one();
  // The VAT inside 12,000 is 12,000 × 18 / 118, rounded to 1,831, and the subtotal is the rest, so
  // the two always add up to the price.
  EXPECT_EQ(figures(after), "10169 1831 12000") << "12,000 with 18 % inside it (1,830.51 rounded)";
  // Read again after the change: the figures are stored with the invoice and not worked out from
  // the current setting.
  EXPECT_EQ(figures(before), "12000 2160 14160") << "the earlier sale keeps its figures";
}

TEST_F(SaleScreen, CustomersAreFoundAndQuicklyCreated) {
  const auto made = post_json(*cashier_client_, "/sales/customers/quick",
                              {{"phone", "0772 123456"}, {"name", "Okello"}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(json::parse(made.body)["balance"], 0);
  // The number was saved with a space and is searched without one, so spacing must not matter.
  const auto found = json::parse(cashier_client_->get("/sales/customers/search?q=0772123456").body)["customers"];
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(found[0]["name"], "Okello");
  // The phone number is required; a name alone does not make a customer.
  EXPECT_EQ(post_json(*cashier_client_, "/sales/customers/quick", {{"phone", ""}, {"name", "Nobody"}}).status, 400);
  // Twenty matches, more than the search returns, so the cap of 15 can be seen.
  for (int i = 0; i < 20; ++i) {
    (void)insert("INSERT INTO customers (business_id, business_name, customer_type) VALUES (?, ?, 'individual')",
                 business_id_, "Namubiru " + std::to_string(i));
  }
  EXPECT_EQ(json::parse(cashier_client_->get("/sales/customers/search?q=Namubiru").body)["customers"].size(), 15U);
  EXPECT_EQ(cashier_client_->get("/sales/customers/search?q=" + std::string(101, 'a')).status, 422);
}

TEST_F(SaleScreen, TheCatalogueRoutesAnswerProductsWithTheirStock) {
  // The product is stored as "Cement 50kg", so the search takes no notice of case.
  const auto by_name = json::parse(cashier_client_->get("/sales/catalogue/search?q=CEMENT").body)["products"];
  ASSERT_EQ(by_name.size(), 1U);
  EXPECT_EQ(by_name[0]["stock"], 5);
  // Query syntax of the index is matched as written: no product holds these, and none is an error.
  for (const auto* syntax : {"%22%20OR%20cement", "cement*", "NEAR(cement", "product_name:cement", "%22"}) {
    const auto answer = cashier_client_->get(std::string("/sales/catalogue/search?q=") + syntax);
    ASSERT_EQ(answer.status, 200) << syntax << ": " << answer.body;
    EXPECT_TRUE(json::parse(answer.body)["products"].empty()) << syntax;
  }
  // An unknown id among those asked for does not turn the request into an error; the known product
  // is still answered.
  const auto by_id = post_json(*cashier_client_, "/sales/catalogue/by-id", {{"product_ids", {cement_, 999'999}}});
  ASSERT_EQ(by_id.status, 200) << by_id.body;
  EXPECT_EQ(json::parse(by_id.body)["products"][0]["id"], cement_);

  // The lookup only reads: it answers while a till holds the write lock, where a writing post would wait for the
  // till (a minute, SQLite's busy timeout) and then be refused. Half of that is time enough for a busy computer.
  db::Session till(engine());
  // Takes the database's write lock and holds it until the rollback below, as a till in the middle
  // of a sale would.
  till.begin(db::TxMode::Write);
  // The async policy forces a thread of its own; a deferred call would not start until get, and
  // the wait could not succeed.
  auto lookup = std::async(std::launch::async, [&] {
    return post_json(*cashier_client_, "/sales/catalogue/by-id", {{"product_ids", {cement_}}}).status;
  });
  ASSERT_EQ(lookup.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the lookup waited for the till";
  EXPECT_EQ(lookup.get(), 200);
  till.rollback();
}

TEST_F(SaleScreen, ABranchCashierSeesOnlyTheReceiptsOfTheirBranch) {
  // The two invoices differ only in branch and number, so the branch alone decides the answers
  // below.
  const auto here = insert("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, sale_date) VALUES "
                           "(?, ?, 'INV-HQ-1', '2026-06-01')",
                           business_id_, head_office_id_);
  const auto there = insert("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, sale_date) VALUES "
                            "(?, ?, 'INV-KLA-1', '2026-06-01')",
                            business_id_, second_branch_id_);
  EXPECT_EQ(cashier_client_->get("/sales/receipt/" + std::to_string(here)).status, 200);
  // Answered as not found, not as forbidden.
  EXPECT_EQ(cashier_client_->get("/sales/receipt/" + std::to_string(there)).status, 404);
  // The owner can open it, so the cashier's 404 comes from the branch and not from a receipt that
  // cannot be shown.
  EXPECT_EQ(owner_client().get("/sales/receipt/" + std::to_string(there)).status, 200);
}

TEST_F(SaleScreen, NoRouteReachesAnotherBusinessAndNoneAnswersWhileSwitchedOff) {
  // Records that really exist in the other business: with made-up ids every route would answer not
  // found and the check would prove nothing.
  const auto other_invoice = insert(
      "INSERT INTO sales_invoices (business_id, branch_id, invoice_number, sale_date) VALUES (?, ?, "
      "'INV-OT-1', '2026-06-01')",
      other_business_id_, other_head_office_id_);
  const auto other_hold = insert("INSERT INTO held_sales (branch_id, cart_json) VALUES (?, '[]')",
                                 other_head_office_id_);
  // The ids are matched to the routes by parameter name, so a new route with another parameter
  // needs its entry here.
  const testing::RouteIds ids{.by_name = {{"invoice_id", other_invoice}, {"held_sale_id", other_hold}}};
  EXPECT_THAT(routes_reaching_other_business("sales", sales_routes(), ids), IsEmpty());
  // The other business's hold is still there, so the resume route did not take it while the routes
  // were tried.
  EXPECT_EQ(count("held_sales"), 1);
  EXPECT_THAT(routes_open_while_switched_off("sales", sales_routes(), {.id = 1}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

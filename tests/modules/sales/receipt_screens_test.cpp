// The receipt over HTTP: the receipt page of a sale made at the till, headed by its branch, with the payment method,
// what was tendered and the change, kept for every later reprint; what a reprint says happened for each kind of
// till; and the till row, which a page view never writes and the first sale, hold or close writes once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/access/security.hpp"
#include "tests/integrations/printing/fake_printer.hpp"
#include "tests/modules/sales/screen_fixture.hpp"

namespace tavrio {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives the sales pages through signed-in HTTP test clients and checks both the answers and the
// rows left in the database. The fixture stocks the soap and gives the head office an address,
// then its helpers post a sale, ask for a reprint or add a till row. A sale's answer carries the
// receipt's address and the invoice id, which the receipt tests pass on to the page and to the
// reprint. A browser is matched to its till by the tavrio_till cookie, which has to equal the
// token in the tills table. TillRows builds on the same helpers to count when that row gets
// written.
class ReceiptScreens : public testing::SalesScreenFixture {
 protected:
  void SetUp() override {
    SalesScreenFixture::SetUp();
    (void)insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity) VALUES (?, ?, ?, 1000)",
                 business_id_, head_office_id_, soap_);
    (void)insert("UPDATE branches SET address = 'Plot 4 Jinja Road', phone = '+256 700 123456' WHERE id = ?",
                 head_office_id_);
  }

  // Sends the client's CSRF cookie back as the request header. A client without the cookie sends
  // an empty token, and the Accept header asks for JSON, which the callers parse.
  static testing::HttpResult post_json(testing::TestClient& client, const std::string& path, const json& body) {
    return client.post_json(
        path, body.dump(),
        {{CSRF_HEADER_NAME, client.cookie(CSRF_COOKIE_NAME).value_or("")}, {"Accept", "application/json"}});
  }
  // One soap (5,000) sold at the till for the cash handed over; its answer.
  json sell_at_the_till(testing::TestClient& client, Money handed_over = 20'000) const {
    // The payment amount is the cash handed over, not the price, so the server has to work out the
    // change: 20,000 less 5,000 gives 15,000.
    const auto answer = post_json(client, "/sales/complete",
                                  {{"branch_id", head_office_id_},
                                   {"cart", json::array({{{"product_id", soap_}, {"quantity", 1}}})},
                                   {"payments", json::array({{{"payment_method", "cash"}, {"amount", handed_over}}})}});
    // This has to be EXPECT, because ASSERT macros return without a value and cannot stand in a
    // function that returns json.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body);
  }
  // The body is empty: the request names only the invoice, and the till is told by whatever
  // tavrio_till cookie the client holds.
  static json reprint(testing::TestClient& client, std::int64_t invoice) {
    const auto answer = post_json(client, "/sales/receipt/" + std::to_string(invoice) + "/print", json::object());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body);
  }
  // The token must be the same text the browser later sends as its tavrio_till cookie. The port
  // matters to network tills; the browser and none cases pass 0.
  void add_till(const std::string& token, const std::string& mode, int port = 9100) {
    (void)insert("INSERT INTO tills (business_id, token, till_name, print_mode, printer_host, printer_port) "
                 "VALUES (?, ?, 'Counter', ?, '127.0.0.1', ?)",
                 business_id_, token, mode, port);
  }
};

TEST_F(ReceiptScreens, TheReceiptPageShowsTheBranchTheMethodTheTenderAndTheChangeAndPrints) {
  const auto sold = sell_at_the_till(cashier());
  EXPECT_EQ(sold["changeDue"], 15'000);
  const auto page = cashier().get(sold["receiptUrl"].get<std::string>());
  ASSERT_EQ(page.status, 200) << page.body;
  // The branch's details are looked for in the page's text, while the amounts below are matched in
  // the raw markup so that each is tied to its own cell.
  const auto shown = testing::html_text(page.body);
  for (const auto* expected : {"Plot 4 Jinja Road", "+256 700 123456", "UGX 5,000"}) {
    EXPECT_THAT(shown, HasSubstr(expected));
  }
  // The payment row shows the 5,000 the sale kept, not the 20,000 handed over; the tender and the
  // change have their own places.
  EXPECT_THAT(page.body, HasSubstr("<td>Cash</td><td class=\"num\">5,000</td>"));
  EXPECT_THAT(page.body, HasSubstr("receipt-tendered\">20,000<"));
  EXPECT_THAT(page.body, HasSubstr("receipt-change\">15,000<"));
  EXPECT_THAT(page.body, HasSubstr("data-print-page>Print</button>"));

  // An exact tender gives no change to speak of.
  const auto exact = sell_at_the_till(cashier(), 5'000);
  EXPECT_THAT(cashier().get(exact["receiptUrl"].get<std::string>()).body, Not(HasSubstr("Tendered")));
}

TEST_F(ReceiptScreens, AReprintSaysWhatReallyHappened) {
  // Started before the table of cases, because the network row needs its port.
  printing::testing::FakeNetworkPrinter printer;
  const auto invoice = sell_at_the_till(cashier())["invoiceId"].get<std::int64_t>();
  // The value of printed is true in all four rows, so browserPrint and the message are what tell
  // them apart. Only the unreachable printer at the end answers false.
  const struct {
    const char* till;  // the till's print mode, or "" for a browser that has none
    int port;
    bool printed;
    bool browser_print;
    const char* message;
  } cases[] = {
      {"", 0, true, true, "No printer is set up: the receipt was not printed. Print it from this browser instead."},
      {"network", printer.port(), true, false, "Printed on the till's printer."},
      {"browser", 0, true, true, "This till prints from its own browser."},
      {"none", 0, true, false, "This till is set not to print receipts."},
  };
  char till = 'a';
  for (const auto& c : cases) {
    // A new browser for each case, so that the till cookie of the case before is not carried over.
    auto browser = signed_in(manager_id_);
    if (*c.till != '\0') {
      // Each till needs its own token: the three cases with a till take 32 times a, b and c, and
      // the failing till further down takes z.
      const auto token = std::string(32, till++);
      add_till(token, c.till, c.port);
      browser->set_cookie("tavrio_till", token);
    }
    const auto answer = reprint(*browser, invoice);
    EXPECT_EQ(answer["printed"], c.printed) << c.till;
    EXPECT_EQ(answer["browserPrint"], c.browser_print) << c.till;
    EXPECT_EQ(answer["printMessage"], c.message) << c.till;
    EXPECT_EQ(answer["printError"], nullptr) << c.till;
  }
  // What reached the printer: the receipt with the tender and change the sale kept.
  const auto jobs = printer.wait_for_jobs(1);
  // One job for four reprints: only the network till sends to the printer. The check must stop the
  // test here, since jobs[0] is read next.
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_THAT(jobs[0], HasSubstr("Tendered"));
  // The line break pins the amount to the end of its line, where the receipt puts its figures.
  EXPECT_THAT(jobs[0], HasSubstr("20,000\n"));
  EXPECT_THAT(jobs[0], HasSubstr("15,000\n"));
  EXPECT_THAT(jobs[0], HasSubstr("Plot 4 Jinja Road"));

  // No printer at that address: the failure in the printer's words, never "printed".
  auto browser = signed_in(manager_id_);
  // Counts on nothing listening on port 9 of the machine that runs the test.
  add_till(std::string(32, 'z'), "network", 9);
  browser->set_cookie("tavrio_till", std::string(32, 'z'));
  const auto failed = reprint(*browser, invoice);
  EXPECT_EQ(failed["printed"], false);
  // Stops here if the error is null, because reading it as a string below would throw.
  ASSERT_TRUE(failed["printError"].is_string()) << failed.dump();
  EXPECT_EQ(failed["printMessage"], "The receipt did not print: " + failed["printError"].get<std::string>());
  // The match is case-sensitive, so the words "did not print" pass while the success message would
  // not.
  EXPECT_THAT(failed["printMessage"].get<std::string>(), Not(HasSubstr("Printed")));
}

// ---- The till row

class TillRows : public ReceiptScreens {
 protected:
  // The work that makes a browser a till, each as the page posts it; each answers its status.
  int complete(testing::TestClient& client) {
    // Posts branch 0 where sell_at_the_till names the head office; the sale is still expected to
    // go through. The cash is the exact price.
    return post_json(client, "/sales/complete",
                     {{"branch_id", 0},
                      {"cart", json::array({{{"product_id", soap_}, {"quantity", 1}}})},
                      {"payments", json::array({{{"payment_method", "cash"}, {"amount", 5'000}}})}})
        .status;
  }
  int hold(testing::TestClient& client) {
    return post_json(client, "/sales/hold",
                     {{"branch_id", 0}, {"cart", json::array({{{"product_id", soap_}, {"quantity", 1}}})}})
        .status;
  }
  // The form has to be fetched first, because window_start and idempotency_key are hidden fields
  // of that page and are posted back with the count.
  int close_the_drawer(testing::TestClient& client) {
    const auto page = client.get("/sales/end-of-day");
    return client
        .submit_form("/sales/end-of-day", {{"counted_cash", "0"},
                                           {"window_start", testing::hidden_field(page.body, "window_start")},
                                           {"idempotency_key", testing::hidden_field(page.body, "idempotency_key")}})
        .status;
  }
  using Work = std::function<int(testing::TestClient&)>;
};

TEST_F(TillRows, AHundredPageViewsWriteNoTillAndTheFirstSaleHoldOrCloseWritesOne) {
  // The two JSON posts answer 200, while the drawer's form answers 303, a redirect after the post.
  const struct {
    const char* first;
    Work work;
    int status;
  } works[] = {{"a sale", [this](testing::TestClient& c) { return complete(c); }, 200},
               {"a hold", [this](testing::TestClient& c) { return hold(c); }, 200},
               {"a close", [this](testing::TestClient& c) { return close_the_drawer(c); }, 303}};
  for (const auto& first : works) {
    // A new browser each round stands for a new till. Rows of earlier rounds stay, so the checks
    // compare with a count taken now and not with zero.
    auto browser = signed_in(cashier_id_);
    const auto before = count("tills");
    for (int view = 0; view < 100; ++view) ASSERT_EQ(browser->get("/sales").status, 200) << view;
    EXPECT_EQ(count("tills"), before) << first.first << ": page views write no till";

    EXPECT_EQ(first.work(*browser), first.status) << first.first;
    ASSERT_EQ(count("tills"), before + 1) << first.first;
    // The newest row is this browser's, as the count has just been seen to grow by one. Its token
    // must be the one in the cookie, or the next request would not find the till.
    EXPECT_EQ(text("SELECT token FROM tills ORDER BY id DESC LIMIT 1"), browser->cookie("tavrio_till"))
        << first.first << ": the till holds the token its page views gave";
    // Runs all three kinds of work again, the first one included, so each order of first and later
    // work is tried against the same row.
    for (const auto& later : works) EXPECT_EQ(later.work(*browser), later.status) << later.first;
    EXPECT_EQ(count("tills"), before + 1) << first.first << ": later work reuses the till";
  }
}

TEST_F(TillRows, WorkThatIsRefusedWritesNoTillAndWorkWithoutAPageViewStillWritesOne) {
  auto browser = signed_in(cashier_id_);
  (void)browser->get("/sales");
  // An empty cart is refused with 400. The page view came first, so the browser could already hold
  // a token, and still no row may be left behind.
  EXPECT_EQ(post_json(*browser, "/sales/hold", {{"branch_id", 0}, {"cart", json::array()}}).status, 400);
  EXPECT_EQ(post_json(*browser, "/sales/complete", {{"branch_id", 0}, {"cart", json::array()}, {"payments", json::array()}})
                .status,
            400);
  EXPECT_EQ(count("tills"), 0);

  // This client goes straight to the sale without opening /sales, so the cookie is compared only
  // after the sale has been answered.
  auto no_page_view = signed_in(cashier_id_);
  EXPECT_EQ(complete(*no_page_view), 200);
  EXPECT_EQ(count("tills"), 1);
  EXPECT_EQ(text("SELECT token FROM tills"), no_page_view->cookie("tavrio_till"));
  // The hold sends back the cookie the client now holds, so it must find the same row and add
  // none.
  EXPECT_EQ(hold(*no_page_view), 200);
  EXPECT_EQ(count("tills"), 1);
}

}  // namespace
}  // namespace tavrio

// The invoice, payment, credit-override, void and return screens over HTTP: the list's pages and search, what one
// invoice shows, later payments and returns posted once, the void and return refusals on their pages, credit
// overrides with and without a rule, branch scoping and other businesses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/modules/sales/routes_adjustments.hpp"
#include "app/modules/sales/routes_invoices.hpp"
#include "tests/modules/sales/screen_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Joins the parts with no separator, so the prefix must end in "/" or in "id=" and a suffix brings
// its own slash or ampersand: ("/sales/invoices/", 7, "/payments") gives
// "/sales/invoices/7/payments".
std::string url(const std::string& prefix, std::int64_t id, const std::string& suffix = "") {
  return prefix + std::to_string(id) + suffix;
}

// Two ways of making invoices are used by these tests. invoice_row gives a bare row with no lines
// or tenders, enough for the list and its search, while sell goes through the sale, so its
// invoices have lines, payments and journal entries that can be paid, voided or returned.
class InvoiceScreens : public testing::SalesScreenFixture {
 protected:
  // An invoice row written straight into the table, for the list's tests.
  std::int64_t invoice_row(const std::string& number, std::optional<std::int64_t> customer = {},
                           bool voided = false) {
    // Every row gets the same sale date, so the date can't order the list and the paging test sees
    // the rows by how recently they were added. An absent customer or an invoice that isn't voided
    // is bound as NULL.
    return insert("INSERT INTO sales_invoices (business_id, branch_id, invoice_number, customer_id, total, "
                  "sale_date, voided_at) VALUES (?, ?, ?, ?, 1000, '2026-06-15', ?)",
                  business_id_, head_office_id_, number, customer,
                  voided ? std::optional<std::string>("2026-06-15 08:00:00.000000") : std::nullopt);
  }

  // How many invoice rows a page of the list shows.
  static std::size_t rows_on(const std::string& page) {
    // Counts the exact class attribute, quotes included, so a row given a second class in the
    // template would no longer be counted.
    std::size_t rows = 0;
    // Searching on from at + 1 steps off the match just counted; starting again at the same place
    // would find it for ever.
    for (auto at = page.find("class=\"invoice-row\""); at != std::string::npos;
         at = page.find("class=\"invoice-row\"", at + 1)) {
      ++rows;
    }
    return rows;
  }

  // Shows every payment tied to the invoice as "amount method", so one comparison checks the
  // number of payments, their amounts and their methods together.
  std::string payments_of(std::int64_t invoice) {
    // A payment can point at the invoice itself or reach it through an allocation. Both ways are
    // conditions on the same payments row, so a payment linked by both is still listed once. The
    // single bound value fills ?1 in both places. With no payments group_concat gives NULL, which
    // becomes "none".
    return text("SELECT group_concat(amount || ' ' || payment_method, ', ') FROM payments p WHERE p.invoice_id = ?1 "
                "OR p.id IN (SELECT payment_id FROM payment_allocations WHERE invoice_id = ?1)",
                invoice)
        .value_or("none");
  }
};

// The next link has to depend on a further row existing and not on the page being full, so the
// test stops at exactly twenty rows before adding one more.
TEST_F(InvoiceScreens, TheListPagesByTwentyAndALowPageIsTheFirst) {
  for (int n = 1; n <= 20; ++n) (void)invoice_row(fmt::format("INV-HQ-2026-{:04}", n));
  const auto first = owner_client().get("/sales/invoices");
  EXPECT_EQ(rows_on(first.body), 20U);
  EXPECT_THAT(first.body, Not(HasSubstr("rel=\"next\"")));
  EXPECT_THAT(first.body, HasSubstr("INV-HQ-2026-0020"));
  // Zero and a negative page are treated as page 1 and not refused: all twenty rows are there, the
  // label says 1 and no link leads back.
  for (const auto* low : {"0", "-1"}) {
    const auto page = owner_client().get(std::string("/sales/invoices?page=") + low).body;
    EXPECT_EQ(rows_on(page), 20U) << low;
    EXPECT_THAT(page, HasSubstr("Page 1</span>")) << low;
    EXPECT_THAT(page, Not(HasSubstr("rel=\"prev\""))) << low;
  }

  (void)invoice_row("INV-HQ-2026-0021");
  // The 21st invoice is the newest, so it takes a place on the first page and pushes the oldest,
  // 0001, alone onto the second.
  const auto with_next = owner_client().get("/sales/invoices");
  EXPECT_EQ(rows_on(with_next.body), 20U);
  // The link keeps the search text even when it is empty, so that a search survives paging, and
  // its ampersand is escaped because it stands inside an HTML attribute.
  EXPECT_THAT(with_next.body, HasSubstr("href=\"/sales/invoices?q=&amp;page=2\" rel=\"next\""));
  const auto second = owner_client().get("/sales/invoices?page=2");
  EXPECT_EQ(rows_on(second.body), 1U);
  EXPECT_THAT(second.body, HasSubstr("INV-HQ-2026-0001"));
  EXPECT_THAT(second.body, HasSubstr("rel=\"prev\""));
  // This page number fits in 64 bits, but multiplied by twenty rows it would be about 2e19, past
  // the signed limit of about 9.2e18. The screen must still answer normally for it.
  EXPECT_EQ(owner_client().get("/sales/invoices?page=999999999999999999").status, 200);
}

// Each invoice is set up to match by one route at most: 0123 by its number, 0005 by its customer's
// name or phone, and 0007 by neither when the search is for 123.
TEST_F(InvoiceScreens, TheSearchFindsNumbersAndCustomersLiterallyAndKeepsVoidedInvoicesMarked) {
  const auto okello = add_customer("Okello Traders", "+256772123456");
  const auto nakato = add_customer("Nakato", "+256701000000");
  (void)invoice_row("INV-HQ-2026-0005", okello);
  (void)invoice_row("INV-HQ-2026-0123", nakato, /*voided=*/true);
  (void)invoice_row("INV-HQ-2026-0007", nakato);
  (void)add_customer("Okello Elsewhere", "+256772123456", 0, other_business_id_);

  // The query decodes to " 123 " and has to be trimmed first. It then finds 0123 in the invoice
  // number and 0005 through the phone number +256772123456, which has 123 inside it.
  const auto found = owner_client().get("/sales/invoices?q=%20123%20");
  EXPECT_EQ(rows_on(found.body), 2U);
  EXPECT_THAT(found.body, HasSubstr("INV-HQ-2026-0005"));
  EXPECT_THAT(found.body, HasSubstr("Okello Traders"));
  EXPECT_THAT(found.body, HasSubstr("INV-HQ-2026-0123</a> <span class=\"badge badge-danger\">Voided</span>"));
  EXPECT_THAT(found.body, Not(HasSubstr("INV-HQ-2026-0007")));
  // The lower-case text still finds the capitalised name. Only one of this business's invoices
  // belongs to such a customer, so one row is shown.
  EXPECT_EQ(rows_on(owner_client().get("/sales/invoices?q=okello").body), 1U);
  // %25 decodes to a percent sign. Taken as a LIKE wildcard it would match all three invoices, and
  // so would the underscore below; taken literally, neither occurs in a number, name or phone
  // here.
  EXPECT_EQ(rows_on(owner_client().get("/sales/invoices?q=%25").body), 0U);
  EXPECT_EQ(rows_on(owner_client().get("/sales/invoices?q=_").body), 0U);
  // The longest search accepted is 100 characters. One more is refused with 422 and not cut short.
  EXPECT_EQ(owner_client().get("/sales/invoices?q=" + std::string(101, 'x')).status, 422);
  EXPECT_EQ(owner_client().get("/sales/invoices?q=" + std::string(100, 'x')).status, 200);
}

// Ten at 5,000 come to 50,000. The till takes 30,000 of it and the later payment 5,000, which
// leaves 15,000 owing. The operator's fee of 600 is shown on the page but doesn't change what the
// customer owes.
TEST_F(InvoiceScreens, AnInvoiceListsOnlyItsTillTendersWithTheirFeesAndALaterPaymentIsPostedOnce) {
  const auto customer = add_customer("Okello", "+256772123456");
  const auto invoice = sell("10", {tender("momo", 30'000, 600)}, customer);
  const auto page = manager().get(url("/sales/invoices/", invoice));
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_THAT(page.body, HasSubstr("Fees kept by payment operators: UGX 600"));
  // The page hands out the key that makes the payment safe to repeat, so the test has to read it
  // from the form before posting.
  const auto key = testing::hidden_field(page.body, "idempotency_key");
  ASSERT_EQ(key.size(), 32U);

  // The same form, key included, is posted twice below. The reference is a single space, which
  // must be accepted as if the optional field were left empty.
  const std::map<std::string, std::string> payment{
      {"amount", "5000"}, {"payment_method", "cash"}, {"reference", " "}, {"idempotency_key", key}};
  const auto paid = manager().submit_form(url("/sales/invoices/", invoice, "/payments"), payment);
  EXPECT_EQ(paid.status, 303);
  EXPECT_EQ(paid.header("Location"), url("/sales/invoices/", invoice));
  // The repeat is answered with the same redirect as the first post, so a double click looks like
  // success, but payments_of still shows a single 5,000 and the balance has dropped only once.
  EXPECT_EQ(manager().submit_form(url("/sales/invoices/", invoice, "/payments"), payment).status, 303);
  EXPECT_EQ(payments_of(invoice), "30000 momo, 5000 cash");
  EXPECT_EQ(number("SELECT balance_due FROM sales_invoices WHERE id = ?", invoice), 15'000);

  const auto after = manager().get(url("/sales/invoices/", invoice)).body;
  // The first and the last match being at one place means that no second entry is listed. The
  // 5,000 paid later is stored against the invoice but stays out of the list of till tenders.
  EXPECT_EQ(after.find("class=\"invoice-payment\""), after.rfind("class=\"invoice-payment\""));
  EXPECT_THAT(after, HasSubstr("MTN MoMo"));

  // One shilling above the 15,000 still owed is enough for a refusal. This form carries no key, so
  // the answer can't be a replay of the earlier payment.
  const auto too_much = manager().submit_form(url("/sales/invoices/", invoice, "/payments"),
                                              {{"amount", "15001"}, {"payment_method", "cash"}});
  EXPECT_EQ(too_much.status, 400);
  EXPECT_EQ(payments_of(invoice), "30000 momo, 5000 cash");
  // A method that isn't accepted answers 400, like the overpayment, while the fractional amount in
  // the next post answers 422 because it can't be read as whole shillings. The check after them
  // shows that neither left a payment.
  EXPECT_EQ(manager().submit_form(url("/sales/invoices/", invoice, "/payments"),
                                  {{"amount", "100"}, {"payment_method", "cheque"}})
                .status,
            400);
  EXPECT_EQ(manager().submit_form(url("/sales/invoices/", invoice, "/payments"),
                                  {{"amount", "1.5"}, {"payment_method", "cash"}})
                .status,
            422);
  EXPECT_EQ(payments_of(invoice), "30000 momo, 5000 cash");
}

// Voiding a sale also voids its tenders, and a total that skipped voided tenders would show no fee
// here. The page must go on showing the 300.
TEST_F(InvoiceScreens, AVoidedSaleStillAddsTheFeesOfItsVoidedTenders) {
  const auto invoice = sell("2", {tender("momo", 10'000, 300)});
  ASSERT_EQ(manager().submit_form(url("/sales/void/", invoice), {{"reason", "Wrong item"}}).status, 303);
  const auto page = manager().get(url("/sales/invoices/", invoice)).body;
  EXPECT_THAT(page, HasSubstr("Fees kept by payment operators: UGX 300"));
  EXPECT_THAT(page, HasSubstr("<span class=\"badge badge-danger\">Voided</span>"));
}

// The order matters: the refusals come first, while the invoice is still open, so that they can be
// shown to leave it open; the repeat needs the void that succeeds in between.
TEST_F(InvoiceScreens, AVoidIsRefusedOnItsPageWhenBlankOrRepeatedAndShowsTheInvoiceVoided) {
  const auto invoice = sell("2", {tender("cash", 10'000)});
  // Two spaces count as no reason, because the text is trimmed before it is checked.
  const auto blank = manager().submit_form(url("/sales/void/", invoice), {{"reason", "  "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_THAT(blank.body, HasSubstr("A reason is required to void an invoice."));
  // Leaving the field out altogether gets the same 400 as a blank one, and not the 422 of an
  // unreadable form.
  EXPECT_EQ(manager().submit_form(url("/sales/void/", invoice)).status, 400);
  // An empty optional stands for a NULL voided_at, so neither refused attempt has marked the
  // invoice.
  EXPECT_FALSE(text("SELECT voided_at FROM sales_invoices WHERE id = ?", invoice));

  const auto voided = manager().submit_form(url("/sales/void/", invoice), {{"reason", " Rang up twice "}});
  ASSERT_EQ(voided.status, 303);
  // Success leads back to the void screen with the invoice still chosen, so the user sees it
  // marked there; the payment form, by contrast, leads to the invoice's own page.
  EXPECT_EQ(voided.header("Location"), url("/sales/void?invoice_id=", invoice));
  EXPECT_THAT(manager().get(voided.header("Location")).body, HasSubstr("badge badge-danger\">Voided"));
  EXPECT_EQ(text("SELECT void_reason FROM sales_invoices WHERE id = ?", invoice), "Rang up twice");
  // Counted after the void that succeeded, so this number already includes its reversals. An equal
  // count after the second attempt shows that the books weren't reversed twice.
  const auto reversals = count("journal_entries WHERE is_reversal = 1");

  const auto again = manager().submit_form(url("/sales/void/", invoice), {{"reason", "Again"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(again.body, HasSubstr("This invoice is already voided."));
  EXPECT_EQ(count("journal_entries WHERE is_reversal = 1"), reversals);
}

// The three refused forms carry no key, so the one read from the page is still unused when the
// good form is sent.
TEST_F(InvoiceScreens, AReturnTakesTheLinesTypedAsNumbersAndIsMadeOnce) {
  const auto invoice = sell("3", {tender("cash", 15'000)});
  const auto line = number("SELECT id FROM sales_invoice_items WHERE invoice_id = ?", invoice).value();
  const auto form_page = manager().get(url("/sales/returns?invoice_id=", invoice)).body;
  const auto key = testing::hidden_field(form_page, "idempotency_key");
  ASSERT_EQ(key.size(), 32U);
  // Each invoice line has its own fields, told apart by the line's id at the end of the name. That
  // id has to come from sales_invoice_items, not from the product.
  const auto quantity = "quantity_" + std::to_string(line);

  // A blank quantity means that the line isn't being returned. With no other line on the form
  // nothing is left to return, and that is the sentence shown.
  const auto blank = manager().submit_form(url("/sales/returns/", invoice), {{quantity, " "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_THAT(blank.body, HasSubstr("Select at least one line and a quantity to return."));
  const auto words = manager().submit_form(url("/sales/returns/", invoice), {{quantity, "abc"}});
  EXPECT_EQ(words.status, 400);
  // Three were sold and none has come back yet, so four is one more than the line can still give.
  const auto too_many = manager().submit_form(url("/sales/returns/", invoice), {{quantity, "4"}});
  EXPECT_EQ(too_many.status, 400);
  EXPECT_THAT(too_many.body, HasSubstr("Only 3 of Soap can still be returned."));
  EXPECT_EQ(count("sales_returns"), 0);

  // A ticked box arrives as "on" and is stored as 1; an empty condition is stored as NULL and not
  // as empty text. No refund method is sent, and the money goes back in cash.
  const std::map<std::string, std::string> form{{quantity, "1"},
                                                {"restock_" + std::to_string(line), "on"},
                                                {"condition_" + std::to_string(line), ""},
                                                {"idempotency_key", key}};
  const auto returned = manager().submit_form(url("/sales/returns/", invoice), form);
  EXPECT_EQ(returned.status, 200);
  EXPECT_THAT(returned.body, HasSubstr("Return recorded: UGX 5,000 refunded (cash)."));
  // Unlike a payment or a void, a return answers with a page and no redirect, so reloading it
  // posts the form again. The key makes the second post show the first result, and the count stays
  // at one.
  const auto replayed = manager().submit_form(url("/sales/returns/", invoice), form);
  EXPECT_EQ(replayed.status, 200);
  EXPECT_THAT(replayed.body, HasSubstr("Return recorded: UGX 5,000 refunded (cash)."));
  EXPECT_EQ(count("sales_returns"), 1);
  // Quantities are kept as text with three decimals, so the 1 typed in the form reads back as
  // 1.000.
  EXPECT_EQ(text("SELECT quantity || ' ' || restock || ' ' || COALESCE(condition, 'none') FROM sales_return_items"),
            "1.000 1 none");
  EXPECT_THAT(manager().get(url("/sales/invoices/", invoice)).body, HasSubstr("class=\"invoice-return\""));
}

// A quantity that is no number drops its own line and nothing else; if it failed the whole form,
// the valid line beside it would be lost.
TEST_F(InvoiceScreens, AReturnOfTwoLinesLeavesOutTheOneThatIsNoNumber) {
  const auto invoice = sell("2", {tender("cash", 10'000)});
  const auto first_line = number("SELECT id FROM sales_invoice_items WHERE invoice_id = ?", invoice).value();
  // A second line on the same invoice, as a two-line sale leaves it.
  const auto second_line = insert(
      "INSERT INTO sales_invoice_items (invoice_id, product_id, product_name_snapshot, quantity, unit_price, "
      "line_total) VALUES (?, ?, 'Soap', '2.000', 5000, 10000)",
      invoice, soap_);
  // Neither line sends a restock field, as a browser does for an unticked box, so the stored flag
  // is 0.
  const auto returned = manager().submit_form(
      url("/sales/returns/", invoice),
      {{"quantity_" + std::to_string(first_line), "abc"}, {"quantity_" + std::to_string(second_line), "1"},
       {"refund_method", "credit_note"}});
  EXPECT_EQ(returned.status, 200) << returned.body;
  // All returned lines are joined into one text, so a row for the first line would show up as an
  // extra entry.
  EXPECT_EQ(text("SELECT group_concat(invoice_item_id || ' ' || quantity || ' ' || restock) FROM sales_return_items"),
            std::to_string(second_line) + " 1.000 0");
  EXPECT_EQ(text("SELECT refund_method FROM sales_returns"), "credit_note");
}

// Both branches have one sale each. The manager sees the two, the cashier only the one at the head
// office, and each screen has to apply that limit itself.
TEST_F(InvoiceScreens, ABranchCashierSeesOnlyTheHeadOfficesInvoices) {
  const auto here = sell("1", {tender("cash", 5'000)});
  const auto there = sell("1", {tender("cash", 5'000)}, std::nullopt, second_branch_id_);
  EXPECT_EQ(cashier().get(url("/sales/invoices/", here)).status, 200);
  // The answer is 404 and not 403, so it doesn't tell the cashier that an invoice with this id
  // exists elsewhere.
  EXPECT_EQ(cashier().get(url("/sales/invoices/", there)).status, 404);
  EXPECT_EQ(cashier().submit_form(url("/sales/receipt/", there, "/print")).status, 404);
  // A reason is sent because a blank one is refused with 400, which would hide whether the branch
  // was checked.
  EXPECT_EQ(cashier().submit_form(url("/sales/void/", there), {{"reason", "x"}}).status, 404);
  // No quantities are sent, which on a visible invoice would be a 400. The 404 shows that the
  // invoice is looked up before its lines are read.
  EXPECT_EQ(cashier().submit_form(url("/sales/returns/", there)).status, 404);
  // The void screen takes the id from the query and must not offer its form for an invoice that
  // the user may not see; the missing reason field shows that.
  EXPECT_THAT(cashier().get(url("/sales/void?invoice_id=", there)).body, Not(HasSubstr("name=\"reason\"")));
  EXPECT_EQ(rows_on(cashier().get("/sales/invoices").body), 1U);
  EXPECT_EQ(rows_on(cashier().get("/sales/returns").body), 1U);

  EXPECT_EQ(manager().get(url("/sales/invoices/", there)).status, 200);
  EXPECT_EQ(rows_on(manager().get("/sales/void").body), 2U);
  // Checked in the table as well, since a 404 alone wouldn't prove that the cashier's void did
  // nothing.
  EXPECT_FALSE(text("SELECT voided_at FROM sales_invoices WHERE id = ?", there));
}

TEST_F(InvoiceScreens, TheReprintAnswersHowItPrintedAndWritesNothing) {
  const auto invoice = sell("1", {tender("cash", 5'000)});
  // The request is built by hand because it asks for JSON and has an empty body, so the CSRF
  // token, taken from the manager's cookie, has to travel in a header.
  const auto printed = manager().request(
      "POST", url("/sales/receipt/", invoice, "/print"), "", "application/x-www-form-urlencoded",
      {{CSRF_HEADER_NAME, manager().cookie(CSRF_COOKIE_NAME).value_or("")}, {"Accept", "application/json"}});
  ASSERT_EQ(printed.status, 200) << printed.body;
  // Whole objects are compared, so an added, missing or renamed key fails the test just as a wrong
  // value does.
  EXPECT_EQ(nlohmann::json::parse(printed.body),
            (nlohmann::json{{"printed", true},
                            {"printError", nullptr},
                            {"browserPrint", true},
                            {"printMessage", "No printer is set up: the receipt was not printed. Print it from this "
                                             "browser instead."}}));
}

// The amount is everything the customer would owe after the sale, not the excess over the limit: a
// limit of 10,000 and a sale of 20,000 ask for 20,000.
TEST_F(InvoiceScreens, ACreditOverrideIsAskedForOrGrantedAndServesOneSale) {
  const auto customer = add_customer("Okello", "+256772123456", 10'000);
  // Kept in a variable because it is also where a granted request must redirect, with the same
  // customer and amount.
  const auto path = url("/sales/credit-override?customer_id=", customer, "&amount=20000");
  const auto page = manager().get(path);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_THAT(page.body, HasSubstr("UGX 20,000"));
  // A negative amount in the address still opens the page; it is refused only when the form is
  // posted. A missing customer can't be shown at all and answers 422.
  EXPECT_EQ(manager().get(url("/sales/credit-override?customer_id=", customer, "&amount=-5")).status, 200);
  EXPECT_EQ(manager().get("/sales/credit-override").status, 422);

  const auto ask = [&](testing::TestClient& client, const std::string& amount, const std::string& reason) {
    return client.submit_form("/sales/credit-override",
                              {{"customer_id", std::to_string(customer)}, {"amount", amount}, {"reason", reason}});
  };
  // The amount must be above zero and the reason must hold more than spaces. With no rule set up,
  // the cashier may not grant an override and gets 403. The count below shows that none of the
  // four left a request behind.
  EXPECT_EQ(ask(manager(), "0", "Regular customer").status, 400);
  EXPECT_EQ(ask(manager(), "-1", "Regular customer").status, 400);
  EXPECT_EQ(ask(manager(), "20000", "  ").status, 400);
  EXPECT_EQ(ask(cashier(), "20000", "Regular customer").status, 403);
  EXPECT_EQ(count("approval_requests"), 0);

  // Without a rule a holder of the credit permission grants it at once.
  const auto granted = ask(manager(), "20000", " Regular customer ");
  ASSERT_EQ(granted.status, 303);
  EXPECT_EQ(granted.header("Location"), path);
  // The title carries the customer, the new debt and the limit, so an approver can judge it
  // without opening the customer. The reason is stored without its outer spaces.
  EXPECT_EQ(text("SELECT status || ' ' || amount || ' ' || title || ' ' || context_json FROM approval_requests"),
            "approved 20000 Credit override — Okello — would owe UGX 20,000 (limit UGX 10,000) "
            R"({"reason":"Regular customer","requested_credit":20000})");
  EXPECT_THAT(manager().get(path).body, HasSubstr("the next credit sale up to UGX 20,000 may go through"));

  // The sale the limit refused goes through once with the allowance.
  const auto on_credit = sell("4", {}, customer);
  EXPECT_EQ(number("SELECT balance_due FROM sales_invoices WHERE id = ?", on_credit), 20'000);
  // The same sale again would bring the debt to 40,000. It is refused, and the count shows that no
  // half-made invoice stays.
  EXPECT_THROW((void)sell("4", {}, customer), ValueError);
  EXPECT_EQ(count("sales_invoices"), 1);
}

// A rule changes who may ask: the cashier, who gets 403 without one, can now send a request, but
// it waits for the manager's role.
TEST_F(InvoiceScreens, UnderARuleAskingTwiceForTheSameExposureLeavesOnePendingRequest) {
  const auto customer = add_customer("Okello", "+256772123456", 10'000);
  (void)insert("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, approver_role_id, "
               "sequence) VALUES (?, 'credit_override', 'always', '>', ?, 1)",
               business_id_, manager_role_);
  // Both posts are answered with a redirect, so the second isn't an error for the user; it has to
  // find the waiting request and add none.
  for (int n = 0; n < 2; ++n) {
    EXPECT_EQ(cashier()
                  .submit_form("/sales/credit-override",
                               {{"customer_id", std::to_string(customer)}, {"amount", "5000"}, {"reason", "Payday"}})
                  .status,
              303);
  }
  // Two requests would read "pending,pending", so this one word checks the count and the status
  // together.
  EXPECT_EQ(text("SELECT group_concat(status) FROM approval_requests"), "pending");
  EXPECT_THAT(cashier().get(url("/sales/credit-override?customer_id=", customer, "&amount=5000")).body,
              HasSubstr("Waiting for approval"));
}

// The invoice and the customer really exist, under the other business, so every 404 here comes
// from the business check and not from an unknown id.
TEST_F(InvoiceScreens, AnotherBusinesssRecordsAreNotFound) {
  const auto other_invoice = sell("1", {tender("cash", 5'000)}, std::nullopt, std::nullopt, other_business_id_);
  const auto other_customer = add_customer("Elsewhere", "+256700000001", 0, other_business_id_);
  // The same route lists are mounted under the same prefix as in use, so a route added to either
  // is covered here without a change to the test.
  const auto routes =
      web::Router("/sales").include(sales::invoice_routes()).include(sales::void_and_return_routes()).routes();
  // An empty list is expected rather than a yes or no, so a failure prints the routes that let the
  // id through.
  EXPECT_THAT(routes_reaching_other_business("sales", routes, {.id = other_invoice}), IsEmpty());
  // The credit override takes its customer from the query or the form and not from the path, so it
  // is tried by hand both ways. The posted forms are otherwise valid, which leaves the foreign
  // record as the reason for the 404.
  EXPECT_EQ(owner_client().get(url("/sales/credit-override?customer_id=", other_customer)).status, 404);
  EXPECT_EQ(owner_client()
                .submit_form("/sales/credit-override",
                             {{"customer_id", std::to_string(other_customer)}, {"amount", "5"}, {"reason", "x"}})
                .status,
            404);
  EXPECT_EQ(owner_client().submit_form(url("/sales/invoices/", other_invoice, "/payments"),
                                       {{"amount", "1"}, {"payment_method", "cash"}})
                .status,
            404);
  EXPECT_THAT(owner_client().get("/sales/void?q=INV").body, Not(HasSubstr("invoice-row")));
  EXPECT_THAT(routes_open_while_switched_off("sales", routes, {.id = other_invoice}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

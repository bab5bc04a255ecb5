// The billing screens over HTTP: a supplier invoice entered on its form and its refusals, a dispute settled, a
// supplier paid through the payments page and its fragment, the match screen, what the order and receipt pages
// show of them, and other businesses' invoices.
#include "app/modules/purchasing/billing_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/purchasing/orders.hpp"
#include "app/modules/purchasing/receipts.hpp"
#include "app/modules/purchasing/routes.hpp"
#include "app/web/http.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the billing screens end to end: forms are posted as the shop's owner, then the answer, the
// stored rows and the pages that show them are compared. Receipts are made by calling the
// purchasing functions directly, while this shop's invoices are entered through the invoice form.
// A test calls received() for a receipt id, hands that to bill(), and reads the new invoice's id
// with latest_invoice(). received() also leaves its order's id in last_po_, which the next call
// overwrites.
class BillingScreens : public testing::ShopFixture {
 protected:
  // The accounts are seeded in a write session of their own and committed before a test starts,
  // because receipts, invoices and payments post to them from other sessions, which see committed
  // rows only.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory", "accounting", "purchasing"});
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_);
    s.commit();
    // The company name matters: the payment tests look for it in the supplier list and in the
    // confirmation sentence.
    supplier_ = insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Mukwano Traders')", business_id_);
    cement_ = insert("INSERT INTO products (business_id, product_name) VALUES (?, 'Cement 50kg')", business_id_);
  }

  // An order of `quantity` cement at 1,000, approved and received in full; its receipt.
  std::int64_t received(const std::string& quantity = "10") {
    // Ordering, approving and receiving share one write transaction, committed before the id is
    // returned; without the commit the HTTP requests that follow would not find the receipt.
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const auto owner = user(owner_id_);
    auto po = purchasing::create_purchase_order(
        s, supplier_, head_office_id_, {{.product_id = cement_, .quantity_ordered = *Decimal::parse(quantity), .unit_cost = 1'000}},
        owner);
    po = purchasing::approve_po(s, po.id, owner);
    // Receiving refers to the order line by its generated id, so the line is read back. The order
    // has a single line, hence at(0).
    const auto line = purchasing::order_items(s, po.id).at(0);
    const auto grn = purchasing::receive_goods(
        s, po.id, {{.po_item_id = line.id, .quantity_received = *Decimal::parse(quantity)}}, std::nullopt, owner);
    s.commit();
    // Tests that make two orders must copy this value before the second call.
    last_po_ = po.id;
    return grn.id;
  }
  // Relies on received() ordering a single product: the receipt then has one line, and its id is
  // the suffix of the form's field names.
  std::int64_t receipt_line(std::int64_t grn) {
    return number("SELECT id FROM goods_received_items WHERE grn_id = ?", grn).value();
  }
  std::string invoice_url(std::int64_t grn) { return "/purchasing/grns/" + std::to_string(grn) + "/invoice"; }
  // Posts the invoice form for the receipt's one line. `more` adds fields or replaces the defaults
  // for cost and VAT, but the quantity is assigned last word and comes from the argument. It is
  // taken by value, so the caller's map stays as it was.
  testing::HttpResult bill(std::int64_t grn, const std::string& quantity, std::map<std::string, std::string> more = {}) {
    const auto line = std::to_string(receipt_line(grn));
    more["quantity_" + line] = quantity;
    // try_emplace leaves a value the caller already gave. With the defaults, billing "10" asks for
    // 10 x 1,000 = 10,000 and no VAT, which is the balance the payment tests count on.
    more.try_emplace("unit_cost_" + line, "1000");
    more.try_emplace("vat_amount", "0");
    return owner_client().submit_form(invoice_url(grn), std::move(more));
  }
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }
  // A form with repeated fields (one per ticked box), posted with the CSRF token.
  testing::HttpResult submit_pairs(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields) {
    // A map keeps one value per name, so paying two invoices at once needs this list of pairs, in
    // which invoice_ids may appear twice and keeps its order.
    auto& client = owner_client();
    // The form token is copied from the client's cookie, since this path builds the body by hand;
    // without the cookie an empty token is sent.
    std::string body = std::string(CSRF_FORM_FIELD) + "=" + web::percent_encode(client.cookie(CSRF_COOKIE_NAME).value_or(""));
    // Names and values are both encoded, so a "&" or "=" inside a value cannot split it into
    // another field.
    for (const auto& [name, value] : fields) body += "&" + web::percent_encode(name) + "=" + web::percent_encode(value);
    return client.request("POST", path, body, "application/x-www-form-urlencoded", {});
  }
  // Looks across businesses and takes the highest id, so it must be read before another invoice is
  // inserted for anyone.
  std::int64_t latest_invoice() { return number("SELECT MAX(id) FROM supplier_invoices").value(); }

  std::int64_t supplier_ = 0;
  std::int64_t cement_ = 0;
  // Order behind the latest received() call; 0 until the first one.
  std::int64_t last_po_ = 0;
};

// Follows one invoice from entry to settlement. Billing 12 against 10 received is not refused: it
// is saved as disputed, and the receipt page then carries both the reason and the way to settle
// it.
TEST_F(BillingScreens, AnOverBilledInvoiceIsRecordedDisputedShownAndResolved) {
  const auto grn = received();
  // The form proposes the received quantity, 10, under the field name that bill() later posts.
  const auto form = owner_client().get(invoice_url(grn));
  ASSERT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("name=\"quantity_" + std::to_string(receipt_line(grn)) + "\" value=\"10\""));

  // The reference is typed with spaces on both sides and must be stored without them.
  const auto recorded = bill(grn, "12", {{"supplier_ref", " MT-55 "}, {"due_date", "2026-12-31"}});
  ASSERT_EQ(recorded.status, 303) << recorded.body;
  EXPECT_EQ(recorded.header("Location"), "/purchasing/grns/" + std::to_string(grn));
  const auto invoice = latest_invoice();
  EXPECT_EQ(text("SELECT status FROM supplier_invoices WHERE id = ?", invoice), "disputed");
  EXPECT_EQ(text("SELECT supplier_invoice_ref FROM supplier_invoices WHERE id = ?", invoice), "MT-55");
  EXPECT_EQ(text("SELECT due_date FROM supplier_invoices WHERE id = ?", invoice), "2026-12-31");
  // The receipt page is read before settling, while the dispute is still open and its settling
  // address is on offer.
  const auto page = owner_client().get("/purchasing/grns/" + std::to_string(grn)).body;
  EXPECT_THAT(page, HasSubstr("billed 12 but only 10 received and unbilled"));
  EXPECT_THAT(page, HasSubstr("/purchasing/invoices/" + std::to_string(invoice) + "/resolve-dispute"));

  const auto resolve = "/purchasing/invoices/" + std::to_string(invoice) + "/resolve-dispute";
  const auto resolved = post(resolve, {{"note", "credit note for 2 bags"}});
  ASSERT_EQ(resolved.status, 303) << resolved.body;
  EXPECT_EQ(resolved.header("Location"), "/purchasing/grns/" + std::to_string(grn));
  EXPECT_EQ(text("SELECT status FROM supplier_invoices WHERE id = ?", invoice), "unpaid");
  // The invoice is unpaid by now, so a second settlement is refused. The check after it also shows
  // that the note "again" was not added to the reason.
  EXPECT_EQ(post(resolve, {{"note", "again"}}).status, 400);
  EXPECT_THAT(text("SELECT dispute_reason FROM supplier_invoices WHERE id = ?", invoice).value(),
              ::testing::EndsWith("| resolved: credit note for 2 bags"));

  // Settling changes the invoice's status, not its quantities: 12 billed against 10 received still
  // counts as a mismatch on the order page.
  const auto order_page = owner_client().get("/purchasing/orders/" + std::to_string(last_po_)).body;
  EXPECT_THAT(order_page, HasSubstr("MT-55"));
  EXPECT_THAT(order_page, HasSubstr("does not match"));
}

// Each case must answer 400 with its own sentence, give back the typed values and leave the number
// of invoices unchanged.
TEST_F(BillingScreens, TheInvoiceFormRefusesWithItsSentenceKeepsWhatWasTypedAndSavesNothing) {
  const auto grn = received();
  (void)bill(grn, "5", {{"supplier_ref", "MT-1"}});
  // Counted after the first bill, which takes the reference MT-1 and 5 of the 10 bags. The other 5
  // stay unbilled, so the cases that bill 5 are within what was received.
  const auto before = count("supplier_invoices");
  struct Case {
    const char* name;
    std::string quantity;
    std::map<std::string, std::string> more;
    std::string sentence;
  };
  // The reused reference has a leading space: it must be trimmed before it is compared with the
  // stored MT-1, or the duplicate would slip through. The VAT case replaces bill()'s default of 0.
  const std::vector<Case> cases = {
      {"no billed line", "0", {}, "Enter at least one billed line."},
      {"a blank quantity", " ", {}, "Enter at least one billed line."},
      {"a reused reference", "5", {{"supplier_ref", " MT-1"}},
       "supplier invoice MT-1 was already recorded as "},
      {"a date after today", "5", {{"invoice_date", "2062-01-01"}}, "an invoice date cannot be later than today"},
      {"VAT in cents", "5", {{"vat_amount", "10.5"}}, "Enter the VAT in whole shillings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = bill(grn, c.quantity, c.more);
    EXPECT_EQ(answer.status, 400);
    EXPECT_THAT(answer.body, HasSubstr(c.sentence));
    // The values are expected exactly as typed, so " MT-1" comes back with its space. Cases
    // without extra fields check nothing here.
    for (const auto& [name, value] : c.more) EXPECT_THAT(answer.body, HasSubstr("value=\"" + value + "\""));
  }
  EXPECT_EQ(count("supplier_invoices"), before);
}

// Two bills of one supplier, 10,000 and 8,000, go through listing, two refused payments and one
// payment that covers the first and part of the second.
TEST_F(BillingScreens, ASupplierIsPaidOverTheTickedInvoicesFromThePaymentsPage) {
  const auto first = received();
  const auto second = received("8");
  (void)bill(first, "10", {{"due_date", "2026-09-30"}});
  const auto ten = latest_invoice();
  (void)bill(second, "8");
  const auto eight = latest_invoice();

  EXPECT_THAT(owner_client().get("/purchasing/payments").body, HasSubstr("Mukwano Traders"));
  // The fragment lists one supplier's open invoices; the amounts and ids ticked below come from
  // these two.
  const auto fragment = owner_client().get("/purchasing/payments/outstanding?supplier_id=" + std::to_string(supplier_));
  ASSERT_EQ(fragment.status, 200);
  // The invoice with a due date comes first.
  EXPECT_LT(fragment.body.find("value=\"" + std::to_string(ten) + "\""),
            fragment.body.find("value=\"" + std::to_string(eight) + "\""));
  // Without a supplier the fragment still answers, but has no invoice to tick.
  EXPECT_THAT(owner_client().get("/purchasing/payments/outstanding").body, Not(HasSubstr("checkbox")));

  const auto supplier = std::to_string(supplier_);
  auto& client = owner_client();
  // Amount 0 and no ticked invoice: refused before anything is stored.
  const auto nothing = client.submit_form("/purchasing/payments", {{"supplier_id", supplier}, {"amount", "0"}});
  EXPECT_EQ(nothing.status, 400);
  EXPECT_THAT(nothing.body, HasSubstr("Enter a payment amount and select at least one invoice."));
  // The limit is the balance of the ticked invoice, 10,000; the other bill's 8,000 is not counted
  // because it is not ticked. The refused form keeps the typed amount.
  const auto too_much = client.submit_form(
      "/purchasing/payments", {{"supplier_id", supplier}, {"amount", "25000"}, {"invoice_ids", std::to_string(ten)}});
  EXPECT_EQ(too_much.status, 400);
  EXPECT_THAT(too_much.body, HasSubstr("The payment is more than the 10,000 still due on the ticked invoices."));
  EXPECT_THAT(too_much.body, HasSubstr("value=\"25000\""));
  EXPECT_EQ(count("supplier_payments"), 0);

  // 15,000 clears the first ticked invoice with 10,000 and leaves 5,000 for the second, whose
  // balance falls from 8,000 to 3,000. The order of the two invoice_ids fields decides which one
  // is cleared.
  const auto paid = submit_pairs(
      "/purchasing/payments",
      {{"supplier_id", supplier}, {"amount", "15000"}, {"method", "bank"}, {"invoice_ids", std::to_string(ten)},
       {"invoice_ids", std::to_string(eight)}});
  ASSERT_EQ(paid.status, 303) << paid.body;
  // The table was empty just before, so the highest id is this payment.
  const auto payment = number("SELECT MAX(id) FROM supplier_payments").value();
  EXPECT_EQ(paid.header("Location"), "/purchasing/payments?paid=" + std::to_string(payment));
  EXPECT_EQ(text("SELECT status FROM supplier_invoices WHERE id = ?", ten), "paid");
  EXPECT_EQ(number("SELECT balance_due FROM supplier_invoices WHERE id = ?", eight), 3'000);
  // Follows the redirect: the payment id in its query is what the page builds the confirmation
  // from. The sentence is compared on the page's text and shows the posted "bank" as "Bank".
  const auto confirmed = owner_client().get(paid.header("Location"));
  EXPECT_THAT(testing::html_text(confirmed.body),
              HasSubstr("Paid " + text("SELECT payment_number FROM supplier_payments WHERE id = ?", payment).value() +
                        ": UGX 15,000 to Mukwano Traders by Bank."));
}

// The supplier has a second open bill, so the test can tell one ticked invoice from one merely
// listed.
TEST_F(BillingScreens, ABillIsPaidFromItsReceiptWithItsSupplierAndItselfTickedAndItsBalanceAsTheAmount) {
  const auto first = received();
  (void)bill(first, "10");
  const auto ten = latest_invoice();
  (void)bill(received("8"), "8");
  const auto eight = latest_invoice();
  const auto pay_url = "/purchasing/payments?invoice_id=" + std::to_string(ten);
  const auto receipt = owner_client().get("/purchasing/grns/" + std::to_string(first)).body;
  EXPECT_THAT(receipt, HasSubstr("href=\"" + pay_url + "\">Pay this bill</a>"));

  // Only the invoice id is in the address; the form has to find the supplier and the amount from
  // it.
  const auto form = owner_client().get(pay_url);
  ASSERT_EQ(form.status, 200) << form.body;
  EXPECT_THAT(form.body, HasSubstr("value=\"" + std::to_string(supplier_) + "\" selected>Mukwano Traders"));
  EXPECT_THAT(form.body, HasSubstr("value=\"" + std::to_string(ten) + "\" checked"));
  // The next attribute follows the value directly, so there is no "checked" between them: the
  // other bill is listed but not ticked.
  EXPECT_THAT(form.body, HasSubstr("value=\"" + std::to_string(eight) + "\" aria-label"));
  // The amount is this bill's balance, 10,000, and not the 18,000 due on both. It is written
  // without a thousands separator, as the form posts it.
  EXPECT_THAT(form.body, HasSubstr("name=\"amount\" value=\"10000\""));
  EXPECT_THAT(form.body, HasSubstr(">MTN MoMo</option>"));
  // Payment methods are shown by their label, not by the key that is stored.
  EXPECT_THAT(form.body, Not(HasSubstr(">momo<")));

  // Paid in full, the bill offers no more payment.
  ASSERT_EQ(submit_pairs("/purchasing/payments",
                         {{"supplier_id", std::to_string(supplier_)}, {"amount", "10000"}, {"invoice_ids", std::to_string(ten)}})
                .status,
            303);
  // The other bill is still unpaid, but it belongs to another receipt and so puts no payment link
  // on this page.
  EXPECT_THAT(owner_client().get("/purchasing/grns/" + std::to_string(first)).body, Not(HasSubstr("Pay this bill")));
}

TEST_F(BillingScreens, PayingASupplierIsReachedFromThePurchasingHomeTheSuppliersPageAndTheScreenSearch) {
  // The supplier's edit page is under /crm, a module SetUp does not enable.
  enable_modules({"inventory", "accounting", "purchasing", "crm"});
  const auto supplier_page = owner_client().get("/crm/suppliers/" + std::to_string(supplier_) + "/edit");
  ASSERT_EQ(supplier_page.status, 200);
  EXPECT_THAT(supplier_page.body,
              HasSubstr("href=\"/purchasing/payments?supplier_id=" + std::to_string(supplier_) + "\">Pay this supplier"));
  // The link from the supplier's page names a supplier rather than an invoice, and the form must
  // preselect from that as well.
  const auto chosen = owner_client().get("/purchasing/payments?supplier_id=" + std::to_string(supplier_)).body;
  EXPECT_THAT(chosen, HasSubstr("value=\"" + std::to_string(supplier_) + "\" selected>Mukwano Traders"));

  EXPECT_THAT(owner_client().get("/purchasing/orders").body, HasSubstr("href=\"/purchasing/payments\""));
  const auto search = owner_client().get("/core/search?q=pay");
  ASSERT_EQ(search.status, 200);
  EXPECT_THAT(search.body, HasSubstr("Pay a supplier"));
  EXPECT_THAT(search.body, HasSubstr("/purchasing/payments"));
}

// One bill and one spare receipt are made while the period is open, since those steps post too.
// After closing, billing the spare receipt and paying the bill must both be refused.
TEST_F(BillingScreens, BillingOrPayingIntoAClosedPeriodAnswersThePeriodsSentenceAndWritesNothing) {
  (void)bill(received(), "10");
  const auto billed = latest_invoice();
  const auto unbilled = received();
  (void)insert("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ?", business_id_);
  const auto line = std::to_string(receipt_line(unbilled));
  // The bill carries VAT of 500 so that it has something to post: 10 x 1,000 without VAT equals
  // the receipt and would make no journal entry, so the closed period would not be met.
  const struct {
    const char* screen;
    std::string path;
    std::vector<std::pair<std::string, std::string>> fields;
  } posts[] = {
      {"a bill", invoice_url(unbilled), {{"quantity_" + line, "10"}, {"unit_cost_" + line, "1000"}, {"vat_amount", "500"}}},
      {"a payment", "/purchasing/payments",
       {{"supplier_id", std::to_string(supplier_)}, {"amount", "10000"}, {"invoice_ids", std::to_string(billed)}}},
  };
  // Taken after the preparations, whose own entries must not count as a change.
  const auto entries_before = number("SELECT COUNT(*) FROM journal_entries");
  for (const auto& post : posts) {
    SCOPED_TRACE(post.screen);
    const auto answer = submit_pairs(post.path, post.fields);
    EXPECT_EQ(answer.status, 400);
    // The expression must match the whole text, hence the ".*" at both ends; the one in the middle
    // leaves the period's description open.
    EXPECT_THAT(testing::html_text(answer.body), ::testing::MatchesRegex(".*the fiscal period covering .* is closed.*"));
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM journal_entries"), entries_before);
  // The one invoice is the bill recorded before the period was closed.
  EXPECT_EQ(count("supplier_invoices"), 1);
  EXPECT_EQ(count("supplier_payments"), 0);
}

TEST_F(BillingScreens, EachBusinessNumbersItsOwnSupplierPaymentsFromOne) {
  {
    // SetUp seeds accounts for the first business only, and the second one's payment has to post
    // as well. The block ends the session before the inserts below.
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, other_business_id_);
    s.commit();
  }
  // enable_modules takes no business, so the other shop's modules are switched on by writing their
  // rows.
  for (const auto* key : {"inventory", "accounting", "purchasing"}) {
    (void)insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, ?)", other_business_id_, key);
  }
  const auto their_supplier =
      insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Elsewhere Ltd')", other_business_id_);
  // Inserted as already unpaid with 500 due, with no order or receipt behind it; that is enough
  // for a payment of 500 to settle it.
  const auto their_invoice = insert("INSERT INTO supplier_invoices (business_id, invoice_number, supplier_id, status, "
                                    "total, balance_due) VALUES (?, 'SINV-X', ?, 'unpaid', 500, 500)",
                                    other_business_id_, their_supplier);
  (void)bill(received(), "10");
  // latest_invoice() finds this shop's bill because it was recorded after the other shop's invoice
  // was inserted.
  ASSERT_EQ(submit_pairs("/purchasing/payments", {{"supplier_id", std::to_string(supplier_)},
                                                 {"amount", "10000"},
                                                 {"invoice_ids", std::to_string(latest_invoice())}})
                .status,
            303);
  auto& theirs = other_owner_client();
  ASSERT_EQ(theirs.submit_form("/purchasing/payments", {{"supplier_id", std::to_string(their_supplier)},
                                                        {"amount", "500"},
                                                        {"invoice_ids", std::to_string(their_invoice)}})
                .status,
            303);
  // A missing payment becomes an empty string, which fails the pattern below instead of throwing.
  const auto first_number = [this](std::int64_t business) {
    return text("SELECT payment_number FROM supplier_payments WHERE business_id = ?", business).value_or("");
  };
  EXPECT_THAT(first_number(business_id_), ::testing::MatchesRegex("SPAY-[0-9]{4}-0001"));
  // Paid second, yet also 0001: a counter shared by the businesses would have given 0002.
  EXPECT_THAT(first_number(other_business_id_), ::testing::MatchesRegex("SPAY-[0-9]{4}-0001"));
}

// Two received orders: 10 received and 10 billed, which matches, and 3 received with no bill,
// which does not. By default the screen lists only the second.
TEST_F(BillingScreens, TheMatchScreenListsMismatchesOrEveryReceivedOrder) {
  const auto billed = received();
  (void)bill(billed, "10");
  // Copied now because the next received() overwrites last_po_.
  const auto matched_po = last_po_;
  (void)received("3");
  const auto unbilled_po = last_po_;
  const auto mismatches = owner_client().get("/purchasing/match");
  ASSERT_EQ(mismatches.status, 200);
  // The closing quote is part of the search, so order 1 is not found inside the address of order
  // 10.
  EXPECT_THAT(mismatches.body, HasSubstr("/purchasing/orders/" + std::to_string(unbilled_po) + "\""));
  EXPECT_THAT(mismatches.body, Not(HasSubstr("/purchasing/orders/" + std::to_string(matched_po) + "\"")));
  const auto every = owner_client().get("/purchasing/match?only_discrepancies=false").body;
  EXPECT_THAT(every, HasSubstr("/purchasing/orders/" + std::to_string(matched_po) + "\""));
  EXPECT_THAT(every, HasSubstr("/purchasing/orders/" + std::to_string(unbilled_po) + "\""));
}

// Tries the other shop's supplier and invoice through settling, paying and listing, then through
// the module's routes as a whole.
TEST_F(BillingScreens, AnotherBusinesssInvoiceIsNotFoundAndPayingTheirSupplierIsRefused) {
  const auto their_supplier =
      insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Elsewhere Ltd')", other_business_id_);
  // Inserted as disputed, so a settlement that wrongly went through would show as a changed
  // status.
  const auto their_invoice = insert("INSERT INTO supplier_invoices (business_id, invoice_number, supplier_id, status, "
                                    "balance_due) VALUES (?, 'SINV-X', ?, 'disputed', 500)",
                                    other_business_id_, their_supplier);
  EXPECT_EQ(post("/purchasing/invoices/" + std::to_string(their_invoice) + "/resolve-dispute", {{"note", "mine"}}).status,
            404);
  EXPECT_EQ(text("SELECT status FROM supplier_invoices WHERE id = ?", their_invoice), "disputed");
  EXPECT_EQ(submit_pairs("/purchasing/payments", {{"supplier_id", std::to_string(their_supplier)},
                                                             {"amount", "500"},
                                                             {"invoice_ids", std::to_string(their_invoice)}})
                .status,
            404);
  // The fragment is asked for the other shop's supplier by id and must not show the invoice's
  // number.
  EXPECT_THAT(owner_client().get("/purchasing/payments/outstanding?supplier_id=" + std::to_string(their_supplier)).body,
              Not(HasSubstr("SINV-X")));
  // The routes are taken from the router itself under its real prefix, so a route added there
  // later is covered without changing this test.
  const auto routes = web::Router("/purchasing").include(purchasing::router()).routes();
  EXPECT_THAT(routes_reaching_other_business("purchasing", routes, {.id = their_invoice}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

// The EFRIS worker's handling of each kind of document, one cycle at a time in the test's transaction
// (process_efris_once), with the system's unconfigured transport or a scripted one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/base/log.hpp"
#include "tests/modules/sales/efris_fixture.hpp"

namespace tavrio::efris {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives process_efris_once over entries queued by real sales, returns and voids, then reads back
// the entry, its attempts and the invoice's fiscal columns. Each call handles the entries due at
// the instant it is given and returns how many it handled, successful or not. An entry becomes
// submitted or failed, or stays pending until a later attempt. Order matters: a credit note needs
// its invoice's fiscal number first, and voiding an acknowledged invoice queues a cancellation.
// Some tests skip the worker and build payloads straight from the stored rows.
class EfrisWorker : public EfrisFixture {
 protected:
  // The fixture's clock supplies the base time. Tests let time pass by handing the worker now()
  // plus an offset, so a retry can be made due without waiting.
  UtcTime now() const { return clock_->now(); }

  // The transport is shared so that a test can hand it to a client and still read the recorded
  // calls afterwards, or give it to a second client that carries on with the same script.
  std::shared_ptr<MockTransport> scripted(MockTransport::Script script) {
    return std::make_shared<MockTransport>(std::move(script));
  }

  // Returns one bag from the invoice's first line for cash, which also queues the credit note
  // entry the tests look up. The unit price is before VAT: without a discount the refund is 10,000
  // plus 1,800, or 11,800. The invoice must have at least one item, since at(0) throws otherwise.
  sales::SalesReturn return_one_bag(const sales::SalesInvoice& invoice) {
    return sales::create_return(db(), invoice.id,
                                {{.invoice_item_id = sales::invoice_items(db(), invoice.id).at(0).id,
                                  .product_id = cement_,
                                  .quantity = dec("1"),
                                  .unit_price = 10'000}},
                                "cash", grace());
  }
};

TEST_F(EfrisWorker, ANewSaleIsTriedWithTheUnconfiguredTransportAndStaysPending) {
  const auto invoice = sell_cement("2");
  const EfrisClient unconfigured;
  // The 1 counts an entry handled, not one delivered: the attempt is recorded although nothing
  // reached the authority.
  EXPECT_EQ(process_efris_once(db(), unconfigured, now()), 1);

  auto entry = entry_of(invoice.id);
  const auto attempts = attempts_of(entry);
  ASSERT_EQ(attempts.size(), 1U);
  EXPECT_EQ(attempts[0].outcome, "not_configured");
  EXPECT_EQ(attempts[0].interface_code, "T109");
  EXPECT_EQ(attempts[0].environment, "sandbox");
  // The digest is checked against a payload built afresh from the same invoice, so the attempt row
  // identifies exactly what would have been sent.
  EXPECT_EQ(attempts[0].request_digest, digest(efris_invoice_payload(db(), invoice)));
  EXPECT_EQ(attempts[0].response_summary, std::string(NOT_CONNECTED_MESSAGE));
  EXPECT_EQ(entry.status, "pending");
  EXPECT_EQ(entry.error_class, "not_configured");
  const auto next = parse_utc(entry.next_attempt_at.value()).value();
  // The first delay is at least 60 seconds and stays under 72. That is why the calls below use 30
  // seconds, which is too early for any delay in that range, and 73 seconds, which is late enough
  // for all of them.
  EXPECT_GE(next, now() + 1min);
  EXPECT_LT(next, now() + 72s);
  EXPECT_EQ(fiscal_status(invoice.id), "pending");

  EXPECT_EQ(process_efris_once(db(), unconfigured, now() + 30s), 0) << "not due yet";
  EXPECT_EQ(process_efris_once(db(), unconfigured, now() + 73s), 1);
  const auto second = attempts_of(entry_of(invoice.id));
  ASSERT_EQ(second.size(), 2U);
  EXPECT_EQ(second[1].request_digest, second[0].request_digest) << "an unchanged invoice is the same document";
  EXPECT_EQ(entry_of(invoice.id).attempt_count, 2);
}

TEST_F(EfrisWorker, AnInvoiceVoidedBeforeSubmissionFailsAndQueuesNoCancellation) {
  const auto invoice = sell_cement();
  (void)sales::void_sale(db(), invoice.id, "Rang up the wrong product", grace());
  // The unconfigured client would have left a not_configured attempt. The permanent error below
  // therefore shows that the void is noticed before the client is asked to send anything.
  EXPECT_EQ(process_efris_once(db(), EfrisClient(), now()), 1);

  const auto entry = entry_of(invoice.id);
  EXPECT_EQ(entry.status, "failed");
  EXPECT_EQ(entry.error_message, "Invoice was voided before fiscal submission");
  const auto attempts = attempts_of(entry);
  ASSERT_EQ(attempts.size(), 1U);
  EXPECT_EQ(attempts[0].interface_code, "T109");
  // A dash stands where no document was built, while the interface code still names the call the
  // invoice would have used.
  EXPECT_EQ(attempts[0].request_digest, "-");
  EXPECT_EQ(attempts[0].outcome, "permanent_error");
  EXPECT_EQ(attempts[0].response_summary, "voided before submission");
  EXPECT_EQ(fiscal_status(invoice.id), "failed");
  EXPECT_EQ(db().scalar_text("SELECT fiscal_error FROM sales_invoices WHERE id = ?", invoice.id),
            "Invoice was voided before fiscal submission");
  // The authority never received this invoice, so there is nothing for it to cancel.
  EXPECT_EQ(count("efris_queue WHERE kind = 'cancellation'"), 0);
}

TEST_F(EfrisWorker, ACreditNoteWaitsForItsInvoicesFiscalNumberThenGoesOutAsRefunded) {
  const auto invoice = sell_cement("2");
  const auto sales_return = return_one_bag(invoice);
  // A list of items answers successive calls to the same code in turn: the first T109 fails as
  // busy and the second is acknowledged. T110 needs one answer only, because the credit note is
  // not sent in the first cycle.
  auto transport = scripted(
      {{"T109", std::vector<MockTransport::Item>{MockTransport::error(EfrisTemporaryError("URA 99: busy")),
                                                 acknowledgement("invoiceNo", "FDN-100")}},
       {"T110", MockTransport::Item(acknowledgement("referenceNo", "CN-7"))}});
  const EfrisClient client(transport);

  // Both entries are handled, but only the invoice causes a call. The credit note records a wait,
  // with a dash for its interface code as well as its digest, and keeps its place in the queue.
  EXPECT_EQ(process_efris_once(db(), client, now()), 2);
  const auto waiting = attempts_of(entry_of(invoice.id, KIND_CREDIT_NOTE));
  ASSERT_EQ(waiting.size(), 1U);
  EXPECT_EQ(waiting[0].outcome, "temporary_error");
  EXPECT_EQ(waiting[0].interface_code, "-");
  EXPECT_EQ(waiting[0].request_digest, "-");
  EXPECT_EQ(waiting[0].response_summary, "the original invoice has no fiscal number yet; waiting for it");
  EXPECT_EQ(entry_of(invoice.id).error_message, "URA 99: busy");

  // Both are due again after their backoff: the invoice is acknowledged first, then its credit note goes out.
  EXPECT_EQ(process_efris_once(db(), client, now() + 10min), 2);
  EXPECT_EQ(entry_of(invoice.id).status, "submitted");
  const auto note = entry_of(invoice.id, KIND_CREDIT_NOTE);
  EXPECT_EQ(note.status, "submitted");
  EXPECT_EQ(note.fiscal_number, "CN-7");
  EXPECT_EQ(db().scalar_text("SELECT fiscal_number FROM sales_invoices WHERE id = ?", invoice.id), "FDN-100")
      << "a credit note's acknowledgement leaves the invoice as it was";

  const auto calls = transport->calls();
  // Two tries of the invoice and one of the credit note. A fourth call would mean that the note
  // had gone out while its invoice still lacked a number.
  ASSERT_EQ(calls.size(), 3U);
  const auto& sent = calls[2].content;
  EXPECT_EQ(calls[2].interface_code, "T110");
  // This return has no number or reason of its own, so the payload falls back to "RET-" with the
  // return's id and to a standard reason.
  EXPECT_EQ(sent["credit_note_number"], "RET-" + std::to_string(sales_return.id));
  EXPECT_EQ(sent["reason"], "Goods returned");
  EXPECT_EQ(sent["original_fiscal_number"], "FDN-100");
  EXPECT_EQ(sent["original_invoice_number"], invoice.invoice_number.value());
  EXPECT_EQ(sent["issue_date"], "2026-06-15");
  EXPECT_EQ(sent["business_tin"], "1000012345");
  // Only the returned bag is credited, not the two that were sold: 10,000 before VAT plus 18 %
  // makes 11,800.
  EXPECT_EQ(sent["total"], 11'800);
  EXPECT_EQ(sent["vat_amount"], 1'800);
  EXPECT_EQ(sent["subtotal"], 10'000);
  // The line total includes VAT while the unit price does not. Quantity and rate travel as text
  // with fixed decimals, amounts as whole numbers.
  EXPECT_EQ(sent["lines"], json::parse(R"([{"commodity_code":null,"line_total":11800,"product_name":"Cement 50kg",
    "quantity":"1.000","unit_price":10000,"vat_amount":1800,"vat_rate":"18.00"}])"));
}

TEST_F(EfrisWorker, EachCreditNoteAddsUpToItsReturnAfterEarlierReturnsOfTheSameLine) {
  // A discount of 100 over three bags shares unevenly: each return's lines must still add up to its own refund.
  const auto invoice = sell({.cart = {line(cement_, "3", std::nullopt, 100)}, .payments = {tender("cash", 35'282)}});
  // Writing the number by hand stands in for an acknowledgement. It must come before the invoice
  // is read again below, because the object returned by the sale does not pick up later changes to
  // the row.
  db().execute("UPDATE sales_invoices SET fiscal_number = 'FDN-1' WHERE id = ?", invoice.id);
  const auto stored = sales::find_invoice(db(), sales::kShop, invoice.id).value();
  for (int bag = 0; bag < 3; ++bag) {
    const auto sales_return = return_one_bag(invoice);
    // From the second bag on, the invoice has several credit note entries, so the return's id is
    // needed to pick the right one. Each payload is built before the next return exists, as it
    // would be when notes go out one by one.
    const auto payload = efris_credit_note_payload(db(), entry_of(invoice.id, KIND_CREDIT_NOTE, sales_return.id),
                                                   stored);
    Money lines_total = 0;
    for (const auto& credited : payload.lines) lines_total += credited.line_total;
    EXPECT_EQ(lines_total, sales_return.total_amount) << "return " << bag + 1;
    EXPECT_EQ(payload.total, sales_return.total_amount);
    // VAT and subtotal must add up exactly as well, so rounding may not lose or add a shilling
    // between them.
    EXPECT_EQ(payload.subtotal + payload.vat_amount, payload.total);
  }
}

TEST_F(EfrisWorker, ACreditNoteIsDatedTheBusinessDayOfTheReturn) {
  // 22:30 UTC on the 15th is already the 16th in Kampala.
  clock_->set(parse_utc("2026-06-15 22:30:00").value());
  const auto invoice = sell_cement("2");
  db().execute("UPDATE sales_invoices SET fiscal_number = 'FDN-1' WHERE id = ?", invoice.id);
  const auto sales_return = return_one_bag(invoice);
  // The row is changed after the return was made, and the payload has to show the new values, so
  // it reads the stored return. A number and reason present there replace the fallbacks.
  db().execute("UPDATE sales_returns SET created_at = '2026-06-15 22:30:00', return_number = 'CN-HQ-1', "
               "reason = 'Torn bag' WHERE id = ?",
               sales_return.id);
  const auto payload = efris_credit_note_payload(db(), entry_of(invoice.id, KIND_CREDIT_NOTE),
                                                 sales::find_invoice(db(), sales::kShop, invoice.id).value());
  // The expected day is worked out in the configured business time zone. In Kampala, three hours
  // ahead of UTC, 22:30 becomes 01:30 the next morning, so taking the UTC date would give the
  // wrong day.
  const auto expected_day = format_date(
      local_date_of(parse_utc("2026-06-15 22:30:00").value(), settings().BUSINESS_TZ));
  EXPECT_EQ(payload.issue_date, expected_day);
  EXPECT_EQ(payload.credit_note_number, "CN-HQ-1");
  EXPECT_EQ(payload.reason, "Torn bag");
}

TEST_F(EfrisWorker, AnAcknowledgedInvoiceGetsItsNumberAndItsCancellationLeavesItSubmitted) {
  const auto invoice = sell_cement();
  // An old error is planted so that the acknowledgement has something to clear; fiscal_error must
  // be null afterwards.
  db().execute("UPDATE sales_invoices SET fiscal_error = 'earlier refusal' WHERE id = ?", invoice.id);
  // The two answers differ in shape: the invoice's return code sits inside returnStateInfo, the
  // cancellation's at the top level. Both have to be read as success.
  auto transport = scripted({{"T109", MockTransport::Item(acknowledgement("invoiceNo", "FDN-5"))},
                             {"T114", MockTransport::Item(json{{"returnCode", "00"}})}});
  const EfrisClient client(transport);
  EXPECT_EQ(process_efris_once(db(), client, now()), 1);

  auto row = db().query("SELECT fiscal_status, fiscal_number, fiscal_submitted_at, fiscal_error FROM sales_invoices "
                        "WHERE id = ?",
                        invoice.id);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.text(0), "submitted");
  EXPECT_EQ(row.text(1), "FDN-5");
  // The submission time is the instant handed to the worker.
  EXPECT_EQ(row.optional_text(2), format_utc(now()));
  EXPECT_EQ(row.optional_text(3), std::nullopt);
  const auto entry = entry_of(invoice.id);
  EXPECT_EQ(entry.fiscal_number, "FDN-5");
  EXPECT_EQ(entry.environment, "sandbox");
  EXPECT_EQ(json::parse(entry.acknowledgement_json.value()), acknowledgement("invoiceNo", "FDN-5"));
  EXPECT_EQ(attempts_of(entry).at(0).response_summary, "FDN-5");
  EXPECT_EQ(attempts_of(entry).at(0).response_code, "00");

  (void)sales::void_sale(db(), invoice.id, "Billed twice", grace());
  // The cancellation is due at once, without the delay that follows a failed attempt. The invoice
  // stays submitted with its number, since the cancellation is a document of its own.
  EXPECT_EQ(process_efris_once(db(), client, now() + 1s), 1);
  EXPECT_EQ(entry_of(invoice.id, KIND_CANCELLATION).status, "submitted");
  EXPECT_EQ(fiscal_status(invoice.id), "submitted");
  const auto calls = transport->calls();
  EXPECT_EQ(calls.back().content,
            json({{"fiscal_number", "FDN-5"}, {"reason", "Billed twice"}, {"business_tin", nullptr}}));
  EXPECT_EQ(process_efris_once(db(), client, now() + 1h), 0) << "a submitted document is never sent again";
}

TEST_F(EfrisWorker, ARefusedDocumentStopsWithItsCodeAndOtherFailuresRetry) {
  const auto refused = sell_cement();
  const auto broken = sell_cement();
  // Answers are used up in the order the entries are handled, so the sale made first gets the
  // refusal and the second gets the broken connection.
  auto transport = scripted(
      {{"T109", std::vector<MockTransport::Item>{
                    json{{"returnStateInfo", {{"returnCode", "2124"}, {"returnMessage", "Bad TIN"}}}},
                    MockTransport::error(std::runtime_error("socket closed"))}}});
  EXPECT_EQ(process_efris_once(db(), EfrisClient(transport), now()), 2);

  const auto failed = entry_of(refused.id);
  EXPECT_EQ(failed.status, "failed");
  EXPECT_EQ(failed.error_class, "permanent");
  EXPECT_EQ(attempts_of(failed).at(0).outcome, "permanent_error");
  EXPECT_EQ(attempts_of(failed).at(0).response_code, "2124");
  EXPECT_EQ(fiscal_status(refused.id), "failed");
  EXPECT_EQ(db().scalar_text("SELECT fiscal_error FROM sales_invoices WHERE id = ?", refused.id), "URA 2124: Bad TIN");

  // An exception of no EFRIS type counts as temporary and its text becomes the attempt's summary.
  // The invoice stays pending too, because the failure says nothing about whether the document is
  // acceptable.
  const auto retried = entry_of(broken.id);
  EXPECT_EQ(retried.status, "pending");
  EXPECT_EQ(retried.error_class, "temporary");
  EXPECT_EQ(attempts_of(retried).at(0).outcome, "temporary_error");
  EXPECT_EQ(attempts_of(retried).at(0).response_summary, "socket closed");
  EXPECT_EQ(fiscal_status(broken.id), "pending");
  EXPECT_EQ(process_efris_once(db(), EfrisClient(transport), now() + 1h), 1) << "the failed entry waits for a person";
}

TEST_F(EfrisWorker, TheInvoicePayloadNamesTheCustomerByBusinessNameElseContactPerson) {
  // A sale without a customer leaves both name and TIN unset instead of sending placeholder text.
  const auto walk_in = efris_invoice_payload(db(), sell_cement());
  EXPECT_EQ(walk_in.customer_tin, std::nullopt);
  EXPECT_EQ(walk_in.customer_name, std::nullopt);
  EXPECT_EQ(walk_in.business_tin, "1000012345");
  EXPECT_EQ(walk_in.currency, "UGX");
  ASSERT_EQ(walk_in.lines.size(), 1U);
  EXPECT_EQ(walk_in.lines[0].quantity, "1.000");
  EXPECT_EQ(walk_in.lines[0].vat_rate, "18.00");
  EXPECT_EQ(walk_in.total, 11'800);

  const auto trader = add_customer("Okello Traders");
  // The TIN is stored before the sale is made, and the payload takes it from the customer's row.
  db().execute("UPDATE customers SET tin_number = '1000099999' WHERE id = ?", trader);
  const auto named = efris_invoice_payload(db(), sell_cement("1", trader));
  EXPECT_EQ(named.customer_name, "Okello Traders");
  EXPECT_EQ(named.customer_tin, "1000099999");

  // An empty business name counts as missing, so the contact person is used instead of a blank
  // name.
  const auto person = add_customer("");
  db().execute("UPDATE customers SET contact_person = 'Sarah Achieng' WHERE id = ?", person);
  EXPECT_EQ(efris_invoice_payload(db(), sell_cement("1", person)).customer_name, "Sarah Achieng");
}

}  // namespace
}  // namespace tavrio::efris

// The EFRIS boundary without a database: how every answer is classified, what each submission takes from an
// acknowledgement, the scripted transport, and the digest that proves a retry sends the same document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/integrations/efris/client.hpp"
#include "app/integrations/efris/models.hpp"

namespace tavrio::efris {
namespace {

using nlohmann::json;

// Feeds hand-built answers through an EfrisClient over a scripted transport and checks the
// outcome: a parsed result, or a temporary, permanent or not-configured error. Many cases go
// through two helpers, one returning the result, the other flattening the outcome into text. Later
// cases hold the transport themselves to read its recorded calls, or hash payloads without a
// client. The sample invoice comes out identical on each call, which the retry and digest
// comparisons rely on, and its amounts agree: 2 x 5,000 = 10,000, plus 1,800 VAT = 11,800.
EfrisInvoicePayload invoice_payload() {
  return {.invoice_number = "INV-HQ-2026-0001",
          .sale_date = "2026-06-15",
          .business_tin = "1000012345",
          .customer_tin = std::nullopt,
          .subtotal = 10'000,
          .vat_amount = 1'800,
          .total = 11'800,
          .lines = {{.product_name = "Cement 50kg",
                     .quantity = "2.000",
                     .unit_price = 5'000,
                     .vat_amount = 1'800,
                     .line_total = 11'800,
                     .vat_rate = "18.00"}}};
}

// The client over a transport that answers every invoice with the response.
EfrisResult invoice_answered_with(const json& response) {
  // A new client and transport for each call, so no script state carries over from one assertion
  // to the next.
  EfrisClient client(std::make_shared<MockTransport>(MockTransport::Script{{"T109", MockTransport::Item(response)}}));
  return client.submit_invoice(invoice_payload());
}

// Puts the error's class and wording into one string. The "permanent: " prefix keeps a refusal
// from matching an expected temporary message, and an error of another type escapes and fails the
// test.
std::string temporary_message(const json& response) {
  try {
    (void)invoice_answered_with(response);
  } catch (const EfrisPermanentError& wrong) {
    return std::string("permanent: ") + wrong.what();
  } catch (const EfrisTemporaryError& waiting) {
    return waiting.what();
  }
  return "acknowledged";
}

TEST(EfrisClassification, SuccessTakesTheNumberAsTextAndKeepsTheWholeResponse) {
  // The number is a JSON integer too large for 32 bits, so a narrow conversion would corrupt it.
  // Both number members are present, and the expected result shows that invoiceNo wins over
  // fiscalDocumentNumber.
  const json response = {
      {"returnStateInfo", {{"returnCode", "00"}, {"returnMessage", "SUCCESS"}}},
      {"data", {{"invoiceNo", 32104500077}, {"fiscalDocumentNumber", "FDN-2"}, {"antifakeCode", "AF1"}}}};
  const auto result = invoice_answered_with(response);
  EXPECT_EQ(result.fiscal_number, "32104500077");
  EXPECT_EQ(result.verification_code, "AF1");
  EXPECT_EQ(result.acknowledgement, response);
  EXPECT_EQ(result.response_code, "00");

  // No state block: the top-level code counts; a block without a code falls back to it as well.
  EXPECT_EQ(invoice_answered_with({{"returnCode", "00"}, {"data", {{"fiscal_number", "F3"}}}}).fiscal_number, "F3");
  // The state block holds only a message, so "00" has to come from the top level. With no
  // invoiceNo in the data, fiscalDocumentNumber supplies the number.
  EXPECT_EQ(invoice_answered_with({{"returnStateInfo", {{"returnMessage", "ok"}}},
                                   {"returnCode", "00"},
                                   {"data", {{"fiscalDocumentNumber", "F4"}}}})
                .fiscal_number,
            "F4");
}

TEST(EfrisClassification, TemporaryCodesAndNoCodeRetryOtherCodesStopWithTheirCode) {
  for (const auto* code : {"99", "500", "503", "BUSY", "TIMEOUT"}) {
    EXPECT_EQ(temporary_message({{"returnStateInfo", {{"returnCode", code}, {"returnMessage", "later"}}}}),
              std::string("URA ") + code + ": later");
  }
  // A missing code is no refusal: the answer stays retryable, with "unknown" and "no message"
  // filling the gaps. An empty state block counts the same as none.
  EXPECT_EQ(temporary_message(json::object()), "URA unknown: no message");
  EXPECT_EQ(temporary_message({{"returnStateInfo", json::object()}}), "URA unknown: no message");

  // Calls the classifier directly and catches by hand, because both the text and the separate code
  // are checked. A refusal without a message reads "rejected", not the "no message" of a temporary
  // error.
  try {
    (void)classify_response({{"returnStateInfo", {{"returnCode", "2124"}}}});
    FAIL() << "a refusal code must raise";
  } catch (const EfrisPermanentError& refused) {
    EXPECT_EQ(std::string(refused.what()), "URA 2124: rejected");
    EXPECT_EQ(refused.code(), "2124");
  }
}

TEST(EfrisClassification, AnAcknowledgementWithoutTheNumberOrAnUndecodableAnswerIsTemporary) {
  // A success code is not enough by itself: an empty number counts as a missing one.
  EXPECT_EQ(temporary_message({{"returnCode", "00"}, {"data", {{"invoiceNo", ""}}}}),
            "URA acknowledged the invoice without a fiscal document number");
  // Valid JSON that is not an object is undecodable here, even the bare string "00", which equals
  // the success code.
  EXPECT_EQ(temporary_message(json::array({1, 2})), "URA returned a response that could not be decoded");
  EXPECT_EQ(temporary_message(json("00")), "URA returned a response that could not be decoded");

  // Credit notes go out under T110, so the script needs that key; the same rule about a missing
  // number applies to them.
  EfrisClient client(std::make_shared<MockTransport>(
      MockTransport::Script{{"T110", MockTransport::Item(json{{"returnCode", "00"}, {"data", json::object()}})}}));
  EXPECT_THROW((void)client.submit_credit_note({.credit_note_number = "RET-1"}), EfrisTemporaryError);
}

TEST(EfrisClient, ACancellationCarriesItsOwnNumberWhateverTheAnswerHolds) {
  // The answer offers "OTHER", yet the result must hold "FDN-9", the number taken from the
  // request.
  EfrisClient client(std::make_shared<MockTransport>(MockTransport::Script{
      {"T114", MockTransport::Item(json{{"returnCode", "00"}, {"data", {{"invoiceNo", "OTHER"}}}})}}));
  EXPECT_EQ(client.cancel_document({.fiscal_number = "FDN-9", .reason = "Voided"}).fiscal_number, "FDN-9");
}

TEST(EfrisClient, WithoutATransportEverySubmissionIsNotConfiguredInTheSandbox) {
  const EfrisClient client;
  EXPECT_EQ(client.environment(), "sandbox");
  EXPECT_THROW((void)client.submit_invoice(invoice_payload()), EfrisNotConfiguredError);
  EXPECT_THROW((void)client.cancel_document({.fiscal_number = "F"}), EfrisNotConfiguredError);
  // Having a transport is not enough: one that reports itself as not implemented ends in the same
  // error as none. The environment name now comes from the transport instead of the sandbox
  // default.
  const EfrisClient ura(
      std::make_shared<UraHttpTransport>("production", "https://ura.example", vault::SecretBytes("{}")));
  EXPECT_EQ(ura.environment(), "production");
  EXPECT_FALSE(ura.transport()->implemented());
  EXPECT_THROW((void)ura.submit_invoice(invoice_payload()), EfrisNotConfiguredError);
}

TEST(MockTransportScript, ListsAreConsumedErrorsRaisedAndEveryCallRecorded) {
  // A list gives one item per call, front to back, and an error item is thrown instead of
  // returned. The three invoice calls therefore meet the busy error, then F1, then an exhausted
  // list.
  auto transport = std::make_shared<MockTransport>(MockTransport::Script{
      {"T109", std::vector<MockTransport::Item>{MockTransport::error(EfrisTemporaryError("URA 99: busy")),
                                                json{{"returnCode", "00"}, {"data", {{"invoiceNo", "F1"}}}}}},
      {"T114", std::vector<MockTransport::Item>{}}});
  const EfrisClient client(transport);
  EXPECT_THROW((void)client.submit_invoice(invoice_payload()), EfrisTemporaryError);
  EXPECT_EQ(client.submit_invoice(invoice_payload()).fiscal_number, "F1");
  try {
    (void)client.submit_invoice(invoice_payload());
    FAIL() << "a used-up list answers nothing";
  } catch (const EfrisTemporaryError& nothing) {
    // Exhaustion raises the same class as the scripted busy error, so only the text tells the two
    // apart.
    EXPECT_EQ(std::string(nothing.what()), "no scripted response for T109");
  }
  EXPECT_THROW((void)client.cancel_document({.fiscal_number = "F1"}), EfrisTemporaryError);  // an empty list

  // Three invoices and one cancellation make four records, so calls that ended in an error are
  // recorded too. The size is asserted first because the indexing below depends on it.
  const auto calls = transport->calls();
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].interface_code, "T109");
  EXPECT_EQ(calls[3].interface_code, "T114");
  // A retry sends exactly the same document.
  EXPECT_EQ(payload_digest(calls[0].content), payload_digest(calls[2].content));
  EXPECT_EQ(calls[0].content, to_json(invoice_payload()));
}

TEST(EfrisDigest, IsTheSha256OfCanonicalJson) {
  // Worked out independently: the members sorted, no white space, everything outside ASCII as \u escapes.
  const EfrisCancellationPayload payload{
      .fiscal_number = "FDN-1", .reason = "Voided \u2014 wrong item \U0001F4E6", .business_tin = std::nullopt};
  EXPECT_EQ(canonical_json(to_json(payload)),
            R"({"business_tin":null,"fiscal_number":"FDN-1","reason":"Voided \u2014 wrong item \ud83d\udce6"})");
  EXPECT_EQ(digest(payload), "e34a72877d207c221ea6b04bd0d4c157c46708041fa12c7ff5088b79ee0169fa");
}

TEST(EfrisDigest, IgnoresMemberOrderAndChangesWithAnyField) {
  // Members are reordered at each level, including the object inside the array, so sorting only
  // the outermost object would fail. The array's own order is the same on both sides.
  EXPECT_EQ(payload_digest(json::parse(R"({"a":1,"b":{"y":2,"x":[3,{"q":null,"p":"é"}]}})")),
            payload_digest(json::parse(R"({"b":{"x":[3,{"p":"é","q":null}],"y":2},"a":1})")));

  const auto base = invoice_payload();
  EXPECT_EQ(digest(base), digest(invoice_payload()));
  // Each copy differs from the base in one field: a name added, a rate turned to null inside a
  // line, a total one higher.
  auto with_customer = base;
  with_customer.customer_name = "Kato";
  auto null_rate = base;
  null_rate.lines[0].vat_rate.reset();
  auto other_total = base;
  other_total.total += 1;
  for (const auto& changed : {with_customer, null_rate, other_total}) EXPECT_NE(digest(changed), digest(base));
}

}  // namespace
}  // namespace tavrio::efris

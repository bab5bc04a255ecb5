// The EFRIS settings, credentials and reconciliation screens, and the integrations page, through real HTTP as
// the owner of the first shop; the second shop's entries must stay out of reach.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/notifications/outbox.hpp"
#include "app/integrations/efris/queue.hpp"
#include "app/integrations/efris/settings.hpp"
#include "app/modules/integrations/notices.hpp"
#include "app/modules/integrations/routes.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::efris {
namespace {

using ::testing::HasSubstr;
using testing::html_text;
using ::testing::IsEmpty;
using ::testing::Not;

// Seeds rows straight into the database, sends requests through the owner's client, then checks
// both the page and what was stored. The fixture's helpers share one business: rows are added by
// id, forms go in under the EFRIS prefix, and stored values are read back through fresh sessions,
// so a check sees what the request committed. An invoice has to exist before its queue entry,
// because the entry carries the invoice's id. The credential encryption, the status summary and
// the failure notices are called directly, without a request.
class EfrisScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"integrations"});
  }

  std::int64_t add_invoice(std::int64_t business, const std::string& number, const std::string& fiscal_status) {
    return insert("INSERT INTO sales_invoices (business_id, invoice_number, total, sale_date, fiscal_status) "
                  "VALUES (?, ?, 11800, '2026-06-15', ?)",
                  business, number, fiscal_status);
  }
  // The idempotency key is built from kind and invoice id, so an invoice with id 7 gives
  // "invoice:7". A second entry of the same kind for that invoice would repeat the key. Each entry
  // starts with one attempt already counted.
  std::int64_t add_entry(std::int64_t invoice, const std::string& status, const std::string& kind = "invoice") {
    return insert("INSERT INTO efris_queue (invoice_id, kind, idempotency_key, status, attempt_count, "
                  "last_attempt_at) VALUES (?, ?, ?, ?, 1, '2026-06-15 09:00:00')",
                  invoice, kind, kind + ":" + std::to_string(invoice), status);
  }

  // Reads one value for one id. A missing row gives -1 or an empty string instead of an exception,
  // so the comparison in the test fails and shows that value. The query must have a placeholder
  // for the id.
  template <class T>
  T scalar(const std::string& sql, std::int64_t id) {
    db::Session s(engine());
    if constexpr (std::is_same_v<T, std::int64_t>) {
      return s.scalar_int64(sql, id).value_or(-1);
    } else {
      return s.scalar_text(sql, id).value_or("");
    }
  }

  // Empty until some request has written a settings row for the business, which lets a test tell
  // "nothing stored" from "stored with blank fields".
  std::optional<EfrisSettings> stored_settings() {
    db::Session s(engine());
    return get_settings(s, business_id_);
  }

  // The path is appended to the EFRIS prefix, so it starts with a slash. Routes that need no form
  // data, such as re-queueing, leave the fields out.
  testing::HttpResult post(const std::string& path, std::map<std::string, std::string> fields = {}) {
    return owner_client().submit_form("/integrations/efris" + path, std::move(fields));
  }

  // Meets the two conditions a shop can fulfil itself before switching on. The assertions leave
  // only this helper when they fail; the calling test carries on, so look at the first failure
  // reported.
  void certify_and_store_credentials() {
    ASSERT_EQ(post("/certification", {{"reference", "URA-CERT-1"}, {"certified_on", "2026-06-01"}}).status, 303);
    ASSERT_EQ(post("/credentials", {{"credentials", R"({"device_secret": "s3cret"})"}}).status, 303);
  }
};

TEST(EfrisCredentials, TheFingerprintFollowsTheContentAndTheStoredFormOpensOnlyUnderItsKey) {
  const vault::SecretBytes key(std::string(32, 'k'));
  const vault::SecretBytes other_key(std::string(32, 'o'));
  // The two texts hold the same data with keys in a different order at both levels, so equal
  // fingerprints show that key order does not count.
  const auto first = encrypt_credentials(nlohmann::json::parse(R"({"b": 1, "a": {"z": "é", "y": null}})"), &key);
  const auto second = encrypt_credentials(nlohmann::json::parse(R"({"a": {"y": null, "z": "é"}, "b": 1})"), &key);
  EXPECT_EQ(first.fingerprint, second.fingerprint);
  EXPECT_EQ(first.fingerprint.size(), 16U);
  EXPECT_NE(first.ciphertext, second.ciphertext) << "a fresh nonce every time";
  EXPECT_EQ(decrypt_credentials(first.ciphertext, &key).view(), R"({"a": {"y": null, "z": "\u00e9"}, "b": 1})");

  EXPECT_THROW((void)decrypt_credentials(first.ciphertext, &other_key), std::runtime_error);
  auto altered = first.ciphertext;
  // Puts a different character in place whatever was there: an A becomes B, anything else becomes
  // A. Both are valid base64, so the failure has to come from the decryption noticing the change
  // and not from the decoding.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  EXPECT_THROW((void)decrypt_credentials(altered, &key), std::runtime_error);
  EXPECT_THROW((void)decrypt_credentials("not base64!", &key), std::runtime_error);
}

TEST_F(EfrisScreens, CredentialsThatAreNotANonEmptyObjectAreRefusedAndNothingIsStored) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Each case is meant to reach a different check. In the unquoted secret the L is the 19th
  // character counting from one, hence the position in the message. The long text has over 102,400
  // bytes against a limit of 65,536. The nested one is only about 10,000 bytes, so it passes the
  // size check and is stopped by its depth.
  const std::vector<Case> cases = {
      {"{}", "expected a JSON object with the device credentials"},
      {"[]", "expected a JSON object with the device credentials"},
      {"5", "expected a JSON object with the device credentials"},
      {R"({"device_secret": LEAKED-SECRET})", "the text is not valid JSON (at character 19)"},
      {R"({"k": ")" + std::string(100 * 1024, 'x') + R"("})", "the text is longer than 64 KiB"},
      {R"({"k": )" + std::string(5'000, '[') + std::string(5'000, ']') + "}",
       "the text nests more than 64 levels deep"},
  };
  for (const auto& c : cases) {
    const auto answer = post("/credentials", {{"credentials", c.text}});
    EXPECT_EQ(answer.status, 400) << c.reason;
    EXPECT_THAT(html_text(answer.body), HasSubstr("Credentials were not stored: " + c.reason));
    // The raw body is searched here, so an echo of the input inside an attribute or a refilled
    // form field would be caught as well as visible text.
    EXPECT_THAT(answer.body, Not(HasSubstr("LEAKED-SECRET")));
  }
  EXPECT_EQ(stored_settings(), std::nullopt) << "a refused request keeps no row either";
  EXPECT_THAT(log_text(), Not(HasSubstr("LEAKED-SECRET")));
}

TEST_F(EfrisScreens, AStoredBundleReachesNoPageNoLogLineAndNoAuditRow) {
  ASSERT_EQ(post("/credentials", {{"credentials", R"({"private_key": "MARKER-7f3a9", "device": "D1"})"}}).status, 303);
  const auto row = stored_settings().value();
  ASSERT_TRUE(row.credentials_ciphertext.has_value());
  EXPECT_THAT(*row.credentials_ciphertext, Not(HasSubstr("MARKER")));
  const auto page = owner_client().get("/integrations/efris");
  // The fingerprint is the one trace of the bundle that the page may show, so that the owner can
  // tell which credentials are stored.
  EXPECT_THAT(page.body, HasSubstr(row.credentials_fingerprint.value()));
  // The list is evaluated from left to right, so the log is read last and includes whatever the
  // two page requests wrote to it. Both the plain marker and the encrypted form are looked for.
  for (const auto& text : {page.body, owner_client().get("/integrations").body, log_text()}) {
    EXPECT_THAT(text, Not(HasSubstr("MARKER-7f3a9")));
    EXPECT_THAT(text, Not(HasSubstr(*row.credentials_ciphertext)));
  }
  // The helper binds an id, which this count does not need. With 1 bound, "? = 0" is false and
  // leaves the table name as the only condition.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM audit_log WHERE table_name = 'efris_settings' OR ? = 0", 1), 0);
}

TEST_F(EfrisScreens, TheSwitchNamesTheFirstMissingGate) {
  const auto refused = post("/enabled", {{"enabled", "on"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(html_text(refused.body), HasSubstr("EFRIS cannot be enabled: URA certification has not been recorded."));

  // With certification and credentials in place, the missing transport is the gate that remains,
  // and its message takes over from the certification one. The form value "1" is understood as on,
  // just like "on" above.
  certify_and_store_credentials();
  const auto transport = post("/enabled", {{"enabled", "1"}});
  EXPECT_EQ(transport.status, 400);
  EXPECT_THAT(html_text(transport.body),
              HasSubstr("EFRIS cannot be enabled in this build: the URA web-service transport is not implemented. "
                        "Invoices will keep queueing locally."));
  EXPECT_EQ(post("/enabled", {{"enabled", "0"}}).status, 303) << "switching off is always allowed";
  EXPECT_FALSE(stored_settings().value().enabled);
}

TEST_F(EfrisScreens, ProductionWaitsForTheCertificationAndAnUnknownEnvironmentIsNamed) {
  // The number is sent with spaces around it here and again after certification, where it is
  // stored trimmed. The refusal here is about the environment, not the number.
  const auto early = post("/settings", {{"environment", "production"}, {"tin", " 1000012345 "}});
  EXPECT_EQ(early.status, 400);
  EXPECT_THAT(html_text(early.body), HasSubstr("Production can only be selected after URA has certified"));
  const auto unknown = post("/settings", {{"environment", "staging"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_THAT(html_text(unknown.body), HasSubstr("unknown EFRIS environment: staging"));

  const auto blank = post("/certification", {{"reference", "  "}});
  EXPECT_EQ(blank.status, 400);
  EXPECT_THAT(html_text(blank.body), HasSubstr("URA's certification reference is required"));
  // No date is sent, so the certification is recorded as of today in the computer's local date, at
  // midnight. The reference loses its outer spaces; the one before it was nothing but spaces and
  // therefore counted as missing.
  ASSERT_EQ(post("/certification", {{"reference", " URA-CERT-9 "}}).status, 303);
  const auto certified = stored_settings().value();
  EXPECT_EQ(certified.certified_at, format_date(computer_local_date(utc_now())) + " 00:00:00");
  EXPECT_EQ(certified.certification_reference, "URA-CERT-9");

  ASSERT_EQ(post("/settings", {{"environment", "production"}, {"tin", " 1000012345 "}, {"device_number", ""}}).status,
            303);
  const auto connected = stored_settings().value();
  EXPECT_EQ(connected.environment, "production");
  EXPECT_EQ(connected.tin, "1000012345");
  // A device number left blank is stored as null, not as an empty string.
  EXPECT_EQ(connected.device_number, std::nullopt);
}

TEST_F(EfrisScreens, TheListShowsTheHeadlineAndOnlyKnownFilters) {
  const auto pending = add_entry(add_invoice(business_id_, "INV-1", "pending"), "pending");
  const auto failed = add_entry(add_invoice(business_id_, "INV-2", "failed"), "failed");
  (void)add_entry(add_invoice(other_business_id_, "THEIRS-1", "pending"), "pending");

  // Neither odd parameter is an error: an unknown filter shows the whole list and page 0 becomes
  // page 1. The count of 2 leaves out the entry of the other shop.
  const auto page = owner_client().get("/integrations/efris?status_filter=bogus&page=0");
  ASSERT_EQ(page.status, 200);
  const auto text = html_text(page.body);
  EXPECT_THAT(text, HasSubstr("Not connected — URA web-service transport not implemented in this build"));
  EXPECT_THAT(text, HasSubstr("INV-1"));
  EXPECT_THAT(text, HasSubstr("INV-2"));
  EXPECT_THAT(text, Not(HasSubstr("THEIRS-1")));
  EXPECT_THAT(text, HasSubstr("Page 1 of 1 · 2 entries"));
  // Positions are compared in the raw page because the entry ids appear in the links.
  EXPECT_LT(page.body.find("/entries/" + std::to_string(pending)), page.body.find("/entries/" + std::to_string(failed)))
      << "pending before failed";

  const auto only_failed = html_text(owner_client().get("/integrations/efris?status_filter=failed").body);
  EXPECT_THAT(only_failed, HasSubstr("INV-2"));
  EXPECT_THAT(only_failed, Not(HasSubstr("INV-1")));
}

TEST_F(EfrisScreens, ReQueueingAFailedInvoiceEntryPutsItBackInLineAndASubmittedOneIsRefused) {
  const auto submitted = add_entry(add_invoice(business_id_, "INV-1", "submitted"), "submitted");
  // A refusal answers with the reconciliation page itself, carrying the reason, instead of a bare
  // error.
  const auto refused = post("/entries/" + std::to_string(submitted) + "/requeue");
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(html_text(refused.body), HasSubstr("only a failed entry can be re-queued; this one is submitted"));
  EXPECT_THAT(html_text(refused.body), HasSubstr("EFRIS reconciliation"));

  const auto invoice = add_invoice(business_id_, "INV-2", "failed");
  // The insert helper also runs other statements. The invoice gets an error text and the entry a
  // past attempt, so the test can see that re-queueing clears the first and keeps the second.
  insert("UPDATE sales_invoices SET fiscal_error = 'URA 2124: Bad TIN' WHERE id = ?", invoice);
  const auto failed = add_entry(invoice, "failed");
  insert("INSERT INTO efris_submission_attempts (queue_entry_id, attempted_at, environment, interface_code, "
         "request_digest, outcome) VALUES (?, '2026-06-15 09:00:00', 'sandbox', 'T109', 'abc', 'permanent_error')",
         failed);
  const auto answer = post("/entries/" + std::to_string(failed) + "/requeue");
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/integrations/efris/entries/" + std::to_string(failed));
  EXPECT_EQ(scalar<std::string>("SELECT status FROM efris_queue WHERE id = ?", failed), "pending");
  EXPECT_EQ(scalar<std::string>("SELECT fiscal_status FROM sales_invoices WHERE id = ?", invoice), "pending");
  // COALESCE turns a cleared error into "-". Without it, a null and an empty text would be hard to
  // tell apart, since the helper returns an empty string when it finds no value.
  EXPECT_EQ(scalar<std::string>("SELECT COALESCE(fiscal_error, '-') FROM sales_invoices WHERE id = ?", invoice), "-");

  const auto page = html_text(owner_client().get(answer.header("Location")).body);
  // The outcome is spelled without a hyphen, so this search does not hit the "re-queued by" note
  // checked below.
  const auto requeued = page.find("requeued");
  ASSERT_NE(requeued, std::string::npos);
  EXPECT_LT(requeued, page.find("permanent_error")) << "the newest attempt first";
  EXPECT_THAT(page, HasSubstr("re-queued by amina"));
}

TEST_F(EfrisScreens, AnotherBusinesssEntryIsNotFoundOnEveryRouteAndNothingAnswersWhileSwitchedOff) {
  const auto theirs = add_entry(add_invoice(other_business_id_, "THEIRS-1", "failed"), "failed");
  // The routes come from the router itself, under the prefix used by the requests above, so a
  // route added later is covered without editing this test.
  const auto routes = web::Router("/integrations/efris").include(efris_router()).routes();
  EXPECT_THAT(routes_reaching_other_business("integrations", routes, {.by_name = {{"entry_id", theirs}}}), IsEmpty());
  // The stored status is checked as well, because a route could answer "not found" and still have
  // changed the row.
  EXPECT_EQ(scalar<std::string>("SELECT status FROM efris_queue WHERE id = ?", theirs), "failed");

  // The entry belongs to the owner's shop this time, so the switched-off module is what must keep
  // the routes from answering.
  const auto ours = add_entry(add_invoice(business_id_, "INV-1", "failed"), "failed");
  auto every_route = web::Router("/integrations").include(integrations_router()).routes();
  every_route.insert(every_route.end(), routes.begin(), routes.end());
  EXPECT_THAT(routes_open_while_switched_off("integrations", every_route, {.by_name = {{"entry_id", ours}}}),
              IsEmpty());
  EXPECT_EQ(scalar<std::string>("SELECT status FROM efris_queue WHERE id = ?", ours), "failed");
}

TEST_F(EfrisScreens, TheIntegrationsPageListsItsCardsInOrder) {
  const auto page = owner_client().get("/integrations");
  ASSERT_EQ(page.status, 200);
  const auto text = html_text(page.body);
  const std::vector<std::string> names = {
      "Receipt printers", "Barcode scanners", "Local backups",    "URA EFRIS", "MTN Mobile Money",
      "Airtel Money",     "Bank feed",        "SMS and WhatsApp", "Email",     "Cloud backup"};
  // Each search starts where the previous name ended, so a card that has moved ahead of its
  // predecessor is not found and the test names it.
  std::size_t at = 0;
  for (const auto& name : names) {
    const auto found = text.find(name, at);
    ASSERT_NE(found, std::string::npos) << name << " in order";
    at = found + name.size();
  }
  EXPECT_THAT(text, HasSubstr("Simulation mode"));
  EXPECT_THAT(text, HasSubstr("Not connected — URA web-service transport not implemented in this build"));
  EXPECT_THAT(text, HasSubstr("Invoices, credit notes and cancellations are queued locally with a full attempt "
                              "history. Nothing is submitted to URA until the web-service transport is implemented"));
  EXPECT_THAT(text, HasSubstr("Cloud upload is not connected; existing local backup tools remain available."));
  EXPECT_THAT(page.body, HasSubstr(R"(href="/integrations/efris")"));
}

TEST_F(EfrisScreens, ARowSwitchedOnStaysOffWhileTheInstallationSwitchIsOff) {
  // Written directly to the table, since the switch on the screen would refuse to enable the row.
  // The summary still reports certification and credentials as present, and takes the stored
  // 'AAAA' as enough for the latter.
  insert("INSERT INTO efris_settings (business_id, enabled, certified_at, credentials_ciphertext) "
         "VALUES (?, 1, '2026-06-01 00:00:00', 'AAAA')",
         business_id_);
  db::Session s(engine());
  const auto summary = status_summary(s, business_id_);
  EXPECT_FALSE(summary.enabled);
  EXPECT_FALSE(summary.submitting);
  EXPECT_TRUE(summary.certified);
  EXPECT_TRUE(summary.credentials);
  // A client can be built even in this state, but its transport says that it is not implemented,
  // and production has no address to send to.
  EXPECT_FALSE(build_client(s, business_id_).transport()->implemented());
  EXPECT_EQ(base_url_for("production"), std::nullopt);
}

TEST_F(EfrisScreens, FailedSubmissionsAreAnnouncedOncePerDayToTheirOwnBusiness) {
  (void)add_entry(add_invoice(business_id_, "INV-1", "failed"), "failed");
  (void)add_entry(add_invoice(business_id_, "INV-2", "failed"), "failed");
  (void)add_entry(add_invoice(other_business_id_, "THEIRS-1", "failed"), "failed");
  db::Session s(engine());
  // Both calls and the query share one write transaction, so the second call sees the notice of
  // the first before anything is committed. The rollback at the end discards it.
  s.begin(db::TxMode::Write);
  const auto today = std::chrono::year{2026} / std::chrono::June / 15;
  EXPECT_EQ(failed_integration_notices(s, business_id_, today), 1);
  EXPECT_EQ(failed_integration_notices(s, business_id_, today), 0) << "once a day";
  // The key joins the business id and the day, which is what limits the notice to one a day. Two
  // failed entries make one notice that says 2; the third failure belongs to the other shop and is
  // not counted.
  auto row = s.query("SELECT payload FROM outbox_events WHERE dedupe_key = ?",
                     "integration_failed:" + std::to_string(business_id_) + ":2026-06-15");
  ASSERT_TRUE(row.next());
  EXPECT_THAT(row.text(0), HasSubstr("2 EFRIS submission(s) failed permanently"));
  EXPECT_THAT(row.text(0), HasSubstr("/integrations/efris"));
  s.rollback();
}

}  // namespace
}  // namespace tavrio::efris

// Tills and the printing settings screens over HTTP: the till cookie the sale screen's page gives and renews and the
// till the first work done there writes, the receipt settings as stored, the printer page's till list, saving a till
// with its refusals, and the test prints, which never hold the database while a printer is slow to answer. (The test
// client reads a Location header percent-decoded.)
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/business_settings.hpp"
#include "app/db/session.hpp"
#include "app/integrations/printing/tills.hpp"
#include "app/web/http.hpp"
#include "tests/integrations/printing/fake_printer.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using printing::testing::FakeNetworkPrinter;
using printing::testing::PrinterBehaviour;
using testing::HttpResult;
using testing::TestClient;

// Sends real requests through signed-in test clients and checks the answer, the till cookie and
// the rows they leave behind. A probe route takes the place of the sale screen: its GET only
// recognises a till, its POST makes sure there is one. The helpers read the database through a new
// session each time, so they see what a request has stored and not what a session still remembers.
// Time stands still unless a test moves clock_, which makes the last-seen times exact.
constexpr const char* kTillProbe = "/probe/till";

// Stands in for the sale screen: its page (GET) and the work a till does there (POST), which answers the till's name.
web::Router till_probe() {
  web::Router router;
  // The response is made before the till is recognised, because recognising may put the cookie on
  // it.
  router.get(kTillProbe, [](web::Request& request) {
    const auto user = get_current_user(request);
    auto response = web::Response::text("");
    printing::recognise_till(request, response, user.business_id);
    return response;
  });
  router.post(kTillProbe, [](web::Request& request) {
    const auto user = get_current_user(request);
    const auto till = printing::ensure_till(request.db(), request, user.business_id);
    // The till is committed before the answer is built, so the browser is not handed a token whose
    // row was never stored.
    request.db().commit();
    auto response = web::Response::text(till.till_name);
    printing::send_till_cookie(response, request, till.token);
    return response;
  });
  return router;
}

// The till cookie an answer sets, or nothing.
std::optional<std::string> till_cookie(const HttpResult& result) {
  // Gives the whole header value with its attributes, since one test checks Max-Age, HttpOnly and
  // SameSite in it.
  for (const auto& [name, value] : result.headers) {
    if (name == "Set-Cookie" && value.starts_with("tavrio_till=")) return value;
  }
  return std::nullopt;
}

// Cuts out what lies between the first '=' and the first ';'. In "tavrio_till=abc; Path=/" the
// start is 12 and the ';' is at 15, so three characters remain. The "=;" that till_token passes
// for a missing cookie gives start 1 and length 0, an empty token.
std::string token_in(const std::string& cookie) {
  const auto start = cookie.find('=') + 1;
  return cookie.substr(start, cookie.find(';') - start);
}

// The token of the till cookie an answer sets, or "" when it sets none.
std::string till_token(const HttpResult& result) { return token_in(till_cookie(result).value_or("=;")); }

// A shop with an owner and a second business, with the till probe added to its routes and a clock
// that the tests control.
class PrinterSettings : public testing::ShopFixture {
 protected:
  [[nodiscard]] std::vector<web::Router> extra_routers() const override { return {till_probe()}; }

  void SetUp() override {
    ShopFixture::SetUp();
    // Set after the base fixture is up; the tests expect exactly this time, to the microsecond, as
    // a till's last_seen_at.
    clock_ = std::make_shared<FixedClock>(parse_utc("2026-06-15 09:00:00").value());
    set_clock(clock_);
  }
  // Takes the fixed clock out again, so later tests in this process do not run at its time.
  void TearDown() override { set_clock(nullptr); }

  std::vector<printing::Till> tills_of(std::int64_t business) {
    db::Session s(engine());
    return printing::business_tills(s, business);
  }
  // Looks only among this business's tills. value() throws when the till is not found, so the test
  // stops there instead of comparing an empty till.
  printing::Till till(std::int64_t id) {
    db::Session s(engine());
    return printing::find_till(s, business_id_, id).value();
  }
  // Joins value, type and module so that one comparison covers all three, as in "80|int|sales". A
  // setting without a row reads "missing", which differs from one stored empty, "|string|sales".
  std::string setting(const std::string& key) {
    db::Session s(engine());
    return s.scalar_text("SELECT value || '|' || value_type || '|' || module FROM settings WHERE business_id = ? AND key = ?",
                         business_id_, key)
        .value_or("missing");
  }
  // The owner's browser sold something: its till.
  printing::Till owners_till() {
    (void)owner_client().submit_form(kTillProbe);
    // Takes the last till in the list, so call this while the owner's till is the business's only
    // one.
    return tills_of(business_id_).back();
  }
  static HttpResult work_at_the_till(TestClient& client) { return client.submit_form(kTillProbe); }
  // Posts as the owner unless another client is given.
  HttpResult save_till(std::int64_t id, std::map<std::string, std::string> fields, TestClient* client = nullptr) {
    return (client != nullptr ? *client : owner_client())
        .submit_form("/core/printer-settings/till/" + std::to_string(id), std::move(fields));
  }

  // Shared with the application's clock: moving it here moves the time the next request sees.
  std::shared_ptr<FixedClock> clock_;
};

TEST_F(PrinterSettings, PageViewsWriteNoTillAndTheFirstWorkWritesTillOneUnderTheirToken) {
  const auto first = owner_client().get(kTillProbe);
  ASSERT_EQ(first.status, 200);
  const auto cookie = till_cookie(first);
  ASSERT_TRUE(cookie);
  const auto token = token_in(*cookie);
  EXPECT_EQ(token.size(), 32U);
  // 315,360,000 seconds is 3,650 days of 86,400 seconds, about ten years.
  EXPECT_NE(cookie->find("Max-Age=315360000"), std::string::npos) << *cookie;
  EXPECT_NE(cookie->find("HttpOnly"), std::string::npos) << *cookie;
  EXPECT_NE(cookie->find("SameSite=Lax"), std::string::npos) << *cookie;
  // The client sends the cookie back each time, so ninety-nine more views must keep the token of
  // the first one.
  for (int view = 2; view <= 100; ++view) ASSERT_EQ(till_token(owner_client().get(kTillProbe)), token) << view;
  EXPECT_EQ(count("tills"), 0) << "a page view is not a till";

  const auto worked = work_at_the_till(owner_client());
  EXPECT_EQ(worked.body, "Till 1");
  // The row is written under the token the page views had already given out, so the browser's
  // cookie stays valid.
  EXPECT_EQ(till_token(worked), token);
  const auto minted = tills_of(business_id_);
  ASSERT_EQ(minted.size(), 1U);
  EXPECT_EQ(minted[0].token, token);
  EXPECT_EQ(minted[0].last_seen_at, "2026-06-15 09:00:00.000000");
  EXPECT_EQ(work_at_the_till(owner_client()).body, "Till 1");
  // Compares the whole till, so a second piece of work at the same minute may not change even its
  // last-seen time.
  EXPECT_EQ(tills_of(business_id_), minted);

  // Within fifteen minutes a page view writes nothing, and the cookie is sent again.
  clock_->set(clock_->now() + 14min);
  EXPECT_EQ(till_token(owner_client().get(kTillProbe)), token);
  EXPECT_EQ(tills_of(business_id_), minted);
  // Now sixteen minutes after the till was last seen, past the fifteen, so the next view writes
  // the new time.
  clock_->set(clock_->now() + 2min);
  (void)owner_client().get(kTillProbe);
  EXPECT_EQ(tills_of(business_id_).at(0).last_seen_at, "2026-06-15 09:16:00.000000");

  // Another browser is the next till, also without a page view first.
  EXPECT_EQ(work_at_the_till(*signed_in(owner_id_)).body, "Till 2");
}

TEST_F(PrinterSettings, ATokenOfAnotherBusinessOrNotOursIsReplaced) {
  (void)work_at_the_till(other_owner_client());
  const auto theirs = tills_of(other_business_id_).at(0).token;
  // Three cookies that must not be accepted: a real token of the other business, one that is too
  // short, and one of the right 32 characters with a '!' among them.
  for (const auto& held : {theirs, std::string("abc"), std::string(31, 'a') + "!"}) {
    owner_client().set_cookie("tavrio_till", held);
    const auto given = till_token(owner_client().get(kTillProbe));
    EXPECT_NE(given, held);
    EXPECT_EQ(given.size(), 32U);
  }
  // Set once more because the page views above replaced it; this time work, not a page view, meets
  // the foreign token.
  owner_client().set_cookie("tavrio_till", theirs);
  const auto answer = work_at_the_till(owner_client());
  // Tills are numbered per business: the other business already has one, and ours still starts at
  // 1.
  EXPECT_EQ(answer.body, "Till 1");
  const auto ours = tills_of(business_id_);
  ASSERT_EQ(ours.size(), 1U);
  EXPECT_NE(ours[0].token, theirs);
  EXPECT_EQ(till_token(answer), ours[0].token);
  EXPECT_EQ(tills_of(other_business_id_).size(), 1U);
}

TEST_F(PrinterSettings, AStoredModeOutsideTheFourCountsAsInstall) {
  // An unknown mode and no till at all both read as "install", while a known mode comes back as it
  // is.
  EXPECT_EQ(printing::print_mode(printing::Till{.print_mode = "foo"}), "install");
  EXPECT_EQ(printing::print_mode(std::nullopt), "install");
  EXPECT_EQ(printing::print_mode(printing::Till{.print_mode = "browser"}), "browser");
}

TEST_F(PrinterSettings, ReceiptSettingsAreStoredAsTyped) {
  // The footer is trimmed, and a blank width or copy count gives the defaults 80 and 1. The logo
  // field is left out, as a browser does with an unticked box, and is stored as "no".
  const auto saved = owner_client().submit_form(
      "/core/receipt-settings", {{"footer", "  Thank you  "}, {"paper_width_mm", " "}, {"copies", ""}});
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(saved.header("Location"), "/core/receipt-settings?saved=1");
  EXPECT_EQ(setting("sales.receipt_footer"), "Thank you|string|sales");
  EXPECT_EQ(setting("sales.receipt_paper_width_mm"), "80|int|sales");
  EXPECT_EQ(setting("sales.receipt_copies"), "1|int|sales");
  EXPECT_EQ(setting("sales.receipt_logo_enabled"), "no|string|sales");

  (void)owner_client().submit_form("/core/receipt-settings",
                                   {{"paper_width_mm", " 58 "}, {"copies", "two"}, {"logo_enabled", "yes"}});
  EXPECT_EQ(setting("sales.receipt_paper_width_mm"), "58|int|sales");
  // Text that is not a number is kept although the type says int, so whoever reads this setting
  // must be ready for it.
  EXPECT_EQ(setting("sales.receipt_copies"), "two|int|sales");
  EXPECT_EQ(setting("sales.receipt_logo_enabled"), "yes|string|sales");
  // The second form had no footer, and that clears the stored one instead of leaving it.
  EXPECT_EQ(setting("sales.receipt_footer"), "|string|sales");

  const auto page = owner_client().get("/core/receipt-settings?saved=1");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("value=\"two\""), std::string::npos);
  EXPECT_NE(page.body.find("The receipt settings are saved."), std::string::npos);
}

TEST_F(PrinterSettings, OnlyTheBrowserThatAsksIsThisDevice) {
  // A second browser of the same user. It works first and becomes Till 1, so the owner's usual
  // client is Till 2.
  auto counter = signed_in(owner_id_);
  (void)work_at_the_till(*counter);
  (void)work_at_the_till(owner_client());
  const auto page = owner_client().get("/core/printer-settings");
  ASSERT_EQ(page.status, 200);
  const auto marked = page.body.find("is-this-device");
  ASSERT_NE(marked, std::string::npos);
  EXPECT_EQ(page.body.find("is-this-device", marked + 1), std::string::npos);
  // Ends the slice at the next till's card. If the marked card is the last, find gives npos and
  // the slice runs to the end of the page.
  const auto next_till = page.body.find("class=\"card till", marked);
  EXPECT_NE(page.body.substr(marked, next_till - marked).find("Till 2"), std::string::npos);
}

TEST_F(PrinterSettings, SavingATillKeepsABlankNameClearsABlankHostAndReadsThePort) {
  const auto id = owners_till().id;
  EXPECT_EQ(save_till(id, {{"till_name", " Front counter "}, {"print_mode", "network"}, {"printer_host", " 192.168.1.50 "},
                           {"printer_port", " 9101 "}})
                .header("Location"),
            "/core/printer-settings?saved=1");
  EXPECT_EQ(till(id).till_name, "Front counter");
  EXPECT_EQ(till(id).printer_host, "192.168.1.50");
  EXPECT_EQ(till(id).printer_port, 9101);

  const struct {
    const char* port;
    // A port that is no number or blank becomes 9100, while 0 is a number and is kept as 0. 65535
    // is the highest port accepted.
    int stored;
  } ports[] = {{"abc", 9100}, {"", 9100}, {"0", 0}, {"65535", 65535}};
  for (const auto& p : ports) {
    // A blank name keeps the earlier one, since a till needs something to be called by, but a
    // blank host is stored as no host.
    EXPECT_EQ(save_till(id, {{"till_name", "  "}, {"print_mode", "network"}, {"printer_host", ""}, {"printer_port", p.port}})
                  .status,
              303);
    EXPECT_EQ(till(id).printer_port, p.stored) << p.port;
    EXPECT_EQ(till(id).till_name, "Front counter");
    EXPECT_EQ(till(id).printer_host, std::nullopt);
  }
}

TEST_F(PrinterSettings, RefusalsStoreNothing) {
  const auto ours = owners_till();
  (void)work_at_the_till(other_owner_client());
  const auto theirs = tills_of(other_business_id_).at(0);
  // Acceptable in every field, and each case below spoils one, so the refusal can only come from
  // that field.
  const std::map<std::string, std::string> good{
      {"till_name", "X"}, {"print_mode", "network"}, {"printer_host", "10.0.0.9"}, {"printer_port", "9100"}};
  const struct {
    const char* field;
    const char* value;
    int status;
  } cases[] = {{"print_mode", "foo", 400},       {"printer_host", "8.8.8.8", 400},
               {"printer_host", "bad host", 400}, {"printer_port", "70000", 400},
               {"printer_port", "-1", 400}};
  for (const auto& c : cases) {
    auto fields = good;
    fields[c.field] = c.value;
    EXPECT_EQ(save_till(ours.id, fields).status, c.status) << c.field << "=" << c.value;
    // The whole till is compared, so the good fields sent along with the bad one must not be
    // stored either.
    EXPECT_EQ(till(ours.id), ours) << c.field << "=" << c.value;
  }
  // The fields are fine here; the till belongs to another business and is answered as if it did
  // not exist. Its test print gets the same answer.
  EXPECT_EQ(save_till(theirs.id, good).status, 404);
  EXPECT_EQ(owner_client().submit_form("/core/printer-settings/till/" + std::to_string(theirs.id) + "/test").status, 404);
  EXPECT_EQ(tills_of(other_business_id_).at(0), theirs);
}

TEST_F(PrinterSettings, TestPrintsAnswerWithTheirOutcome) {
  const auto id = owners_till().id;
  const auto test_till = [&] {
    return owner_client().submit_form("/core/printer-settings/till/" + std::to_string(id) + "/test").header("Location");
  };
  // Neither mode involves the server in printing, so both get the same explanation and no job.
  for (const auto* mode : {"browser", "none"}) {
    (void)save_till(id, {{"till_name", ""}, {"print_mode", mode}});
    EXPECT_EQ(test_till(), "/core/printer-settings?test_error=This till prints in its own browser, so there is "
                           "nothing for the server to test.");
  }
  // The installation's printer is the dummy by default, so this succeeds without a fake, and so
  // does a till in "install" mode.
  EXPECT_EQ(owner_client().submit_form("/core/printer-settings/test").header("Location"),
            "/core/printer-settings?test_ok=1");
  (void)save_till(id, {{"till_name", ""}, {"print_mode", "install"}});
  EXPECT_EQ(test_till(), "/core/printer-settings?test_ok=1");

  FakeNetworkPrinter fake;
  (void)save_till(id, {{"till_name", "Front"}, {"print_mode", "network"}, {"printer_host", "127.0.0.1"},
                       {"printer_port", std::to_string(fake.port())}});
  EXPECT_EQ(test_till(), "/core/printer-settings?test_ok=1");
  const auto jobs = fake.wait_for_jobs(1);
  ASSERT_EQ(jobs.size(), 1U);
  // Shows that the till's own saved name and the signed-in user's name reach the paper.
  EXPECT_NE(jobs[0].find("Test print for Front.\nSent by Amina Nakato\n"), std::string::npos) << jobs[0];

  // A host name that resolves outside the shop's network is refused when it is reached.
  (void)save_till(id, {{"till_name", ""}, {"print_mode", "network"}, {"printer_host", "134744072"}});
  // Saving this host went through, because it counts as a name there; the address it resolves to
  // is judged when the test print connects.
  EXPECT_EQ(test_till(),
            "/core/printer-settings?test_error=Could not open the printer: 134744072 is not on this shop's network");
  const auto page = owner_client().get("/core/printer-settings?test_error=" +
                                       web::percent_encode("Could not open the printer: <b>"));
  // The message comes from the address bar, so the page must escape it: the tag shows as text.
  EXPECT_NE(page.body.find("Could not open the printer: &lt;b&gt;"), std::string::npos);
}

TEST_F(PrinterSettings, ATestPrintToAPrinterThatNeverAnswersHoldsNoLock) {
  FakeNetworkPrinter unanswering(PrinterBehaviour::Unanswering);
  const auto id = owners_till().id;
  (void)save_till(id, {{"till_name", ""}, {"print_mode", "network"}, {"printer_host", "127.0.0.1"},
                       {"printer_port", std::to_string(unanswering.port())}});
  // A client of its own, because the owner's client is used while this one is still waiting. It is
  // declared before the future, whose destructor waits for the thread, so it outlives the request.
  auto printing_client = signed_in(owner_id_);
  (void)printing_client->get("/core/printer-settings");
  // The fake has a waiting connection of its own from filling its queue, so the count is taken
  // before the print starts and only a rise above it means anything.
  const auto held_by_the_printer = unanswering.connects_waiting();
  // The launch policy forces a real thread; a deferred task would not start until get() and
  // nothing would overlap.
  auto print = std::async(std::launch::async, [&] {
    return printing_client->submit_form("/core/printer-settings/till/" + std::to_string(id) + "/test");
  });
  // Goes on only once the print is inside its connect. Saving earlier could succeed simply because
  // the print had not begun.
  ASSERT_TRUE(::tavrio::testing::eventually([&] { return unanswering.connects_waiting() > held_by_the_printer; }))
      << "the test print never tried to reach the printer";
  // A write while the test print waits for the printer goes through before it: a receipt setting saved on the
  // screen, within the print's three seconds of patience.
  EXPECT_EQ(owner_client().submit_form("/core/receipt-settings", {{"footer", "Meanwhile"}}).status, 303);
  // Asks without waiting, and before get(): the print must still be running after the save has
  // been answered, which shows that the save did not queue behind it.
  EXPECT_EQ(print.wait_for(0s), std::future_status::timeout) << "the test print was still waiting";
  EXPECT_EQ(setting("sales.receipt_footer"), "Meanwhile|string|sales");
  const auto answer = print.get();
  // Checked only up to the port, since the fake gets a different one on each run.
  EXPECT_NE(answer.header("Location").find("test_error=Could not open the printer: 127.0.0.1:"), std::string::npos)
      << answer.header("Location");
}

}  // namespace
}  // namespace tavrio

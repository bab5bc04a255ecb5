// The device screens through the running server: the signed-in devices of the business, signed out one at a time
// or all at once; network sharing and quiet hours as the sharing screen saves them; and the QR code it draws.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/files.hpp"
#include "app/core/access/devices.hpp"
#include "app/core/maintenance/quiet_hours.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/core/output/qr_svg.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using testing::HttpResult;
using testing::TestClient;

// Counts matches that do not overlap: each search resumes past the end of the last one, so "aa"
// occurs once in "aaa". `part` must not be empty, or the search would never move forward.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// ---- What a device is called, and the QR code

TEST(DescribeDevice, NamesTheFirstBrowserAndPlatformMarkFound) {
  // Most agents carry several marks at once, so the table fixes which one wins. The first has
  // Chrome, Safari and Edg and is Edge; the Android one also says Linux; the iPhone one also says
  // Mac OS X; WebView2 wins over Edg. Reordering the marks that describe_device looks for shows up
  // here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 "
       "Edg/120.0",
       "Edge on Windows"},
      {"Mozilla/5.0 (Linux; Android 13; SM-A145F) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile "
       "Safari/537.36",
       "Chrome on Android"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 Version/17.1 Mobile Safari/604.1",
       "Safari on iPhone"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1) Gecko/20100101 Firefox/121.0", "Firefox on Mac"},
      {"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36 OPR/105.0", "Opera on Linux"},
      {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0 WebView2",
       "The Tavrio window on this computer"},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Tavrio/0.1.0",
       "The Tavrio window on this computer"},
      {"Mozilla/5.0 (Windows NT 10.0)", "Windows"},
      {"curl/8.4.0", "Unknown device"},
      {"mozilla/5.0 (android) chrome", "Unknown device"},  // marks are matched with their case
      {"", "Unknown device"},
  };
  for (const auto& [agent, expected] : cases) EXPECT_EQ(describe_device(agent), expected) << agent;
}

// The side of the drawing for a code of `modules` modules a side.
std::string side_attribute(int modules) {
  // The quiet zone lies on both sides, hence twice. With the two-module zone and ten units a
  // module that the finder corner at 20,20 implies, 21 modules give (21 + 4) * 10 = 250.
  return "width=\"" + std::to_string((modules + 2 * QR_QUIET_ZONE) * QR_MODULE_SIZE) + "\"";
}

TEST(QrCodeSvg, IsOnePathInTheSmallestVersionWithAQuietZone) {
  // A version 1 code (21 modules) holds 14 bytes at medium correction; the 15th needs version 2 (25 modules).
  const std::vector<std::pair<std::string, int>> cases = {
      {"http://10.0.0.1", 25}, {"http://10.0.0.", 21}, {"http://192.168.100.200:65535", 29}};
  // The addresses are 15, 14 and 28 bytes long. The last is past the 26 bytes that version 2 holds
  // at medium correction, so it needs version 3 with 29 modules.
  for (const auto& [text, modules] : cases) {
    const auto svg = qr_code_svg(text);
    EXPECT_THAT(svg, ::testing::HasSubstr(side_attribute(modules))) << text;
    EXPECT_EQ(occurrences(svg, "<svg"), 1u) << text;
    EXPECT_EQ(occurrences(svg, "<path"), 1u) << text;
    // Counting every "<" rules out an XML prolog, a background rectangle or a second path, which
    // the two counts above would let through in part.
    EXPECT_EQ(occurrences(svg, "<"), 3u) << text << ": the svg, its path and the closing tag, nothing else";
    // The finder pattern's corner is the first dark module, two modules in from the edge.
    EXPECT_THAT(svg, ::testing::HasSubstr(R"(d="M20,20h70v10h-70z)")) << text;
  }
  // 5000 bytes are more than the largest QR version holds, so the call throws instead of returning
  // a partial drawing. The sharing page test below uses an address of the same length to reach
  // this failure.
  EXPECT_THROW((void)qr_code_svg(std::string(5000, 'a')), std::length_error);
}

// ---- The screens

class DeviceScreens : public testing::ShopFixture {
 protected:
  // Pins the time at the moment of set-up. The current time is read before the fixed clock goes
  // in, so sessions get realistic dates, and the offsets of a second or a minute that the tests
  // write do not drift while a test runs.
  void SetUp() override {
    ShopFixture::SetUp();
    clock_ = std::make_shared<FixedClock>(utc_now());
    set_clock(clock_);
  }
  // The clock is set through a free function and not held by the fixture alone, so it has to be
  // taken out again or it would outlast the test.
  void TearDown() override { set_clock(nullptr); }

  // The source captures the shared pointer and not the fixture, so the list lives as long as the
  // source does. It asks for the list on each call, which lets a test change the addresses while
  // the server is running. The pointer is filled when the fixture is constructed, so it is ready
  // before SetUp.
  [[nodiscard]] sharing::AddressSource lan_addresses() const override {
    return [addresses = addresses_] { return addresses->get(); };
  }

  // The condition goes into the SQL as it stands, so "1" counts the whole table. A query without a
  // value gives -1, which no expected count equals.
  std::int64_t sessions_where(const std::string& condition) {
    db::Session s(engine());
    return s.scalar_int64("SELECT count(*) FROM sessions WHERE " + condition).value_or(-1);
  }
  // Finds the row by the token in the client's cookie. The client must still be signed in: once
  // its row is deleted, value() throws, so tests read the ids they need before signing a device
  // out.
  std::int64_t session_of(const TestClient& client) {
    db::Session s(engine());
    return s.scalar_int64("SELECT id FROM sessions WHERE token = ?", *client.cookie(SESSION_COOKIE_NAME)).value();
  }
  // A column name cannot be a bound parameter, so it is joined into the text while the value and
  // id are bound. The fixture's insert helper runs the update, and its result is of no use here.
  void set_session(std::int64_t id, const std::string& column, const std::string& value) {
    (void)insert("UPDATE sessions SET " + column + " = ? WHERE id = ?", value, id);
  }
  // Serves both as the address to post to and as the mark of a device's row in the page. The
  // closing "/revoke" keeps session 1 from matching the row of session 12.
  std::string revoke_path(std::int64_t id) { return "/core/sessions/" + std::to_string(id) + "/revoke"; }

  // This machine's addresses, as the test sets them.
  class Addresses {
   public:
    // Returns a copy made under the lock, so the caller can walk through it while a test sets
    // another list.
    std::vector<std::string> get() {
      const std::lock_guard lock(mutex_);
      return list_;
    }
    void set(std::vector<std::string> list) {
      const std::lock_guard lock(mutex_);
      list_ = std::move(list);
    }

   private:
    std::mutex mutex_;
    std::vector<std::string> list_{"192.168.1.20"};
  };
  std::shared_ptr<Addresses> addresses_ = std::make_shared<Addresses>();
  std::shared_ptr<FixedClock> clock_;
};

TEST_F(DeviceScreens, TheListShowsTheBusinesssUnexpiredDevicesNewestSeenFirstAndMarksThisOne) {
  auto& owner = owner_client();
  auto phone = signed_in(owner_id_);
  auto expired = signed_in(owner_id_);
  (void)other_owner_client().get("/dashboard");
  const auto owner_session = session_of(owner);
  const auto phone_session = session_of(*phone);
  const auto expired_session = session_of(*expired);
  set_session(phone_session, "user_agent", "Mozilla/5.0 (Linux; Android 13) Chrome/120.0 Mobile Safari/537.36");
  // One minute ahead of the pinned time, so the phone stays the newest seen even if the owner's
  // own request for the page refreshes the owner's session.
  set_session(phone_session, "last_seen_at", format_utc(utc_now() + std::chrono::minutes(1)));
  // One second in the past is enough to count as expired, because the clock stands still.
  set_session(expired_session, "expires_at", format_utc(utc_now() - std::chrono::seconds(1)));

  const auto page = owner.get("/core/sessions").body;
  EXPECT_THAT(page, ::testing::HasSubstr("Chrome on Android"));
  EXPECT_EQ(page.find(revoke_path(expired_session)), std::string::npos) << "an expired sign-in is not listed";
  EXPECT_EQ(page.find(revoke_path(session_of(other_owner_client()))), std::string::npos) << "another business's";
  EXPECT_LT(page.find(revoke_path(phone_session)), page.find(revoke_path(owner_session))) << "the newest seen first";
  EXPECT_EQ(occurrences(page, "This device"), 1u);
  // With the next line this puts the mark after the phone's sign-out form and before the owner's.
  // As the phone is listed first, the mark can only belong to the owner's row.
  EXPECT_LT(page.find("This device"), page.find(revoke_path(owner_session)));
  EXPECT_GT(page.find("This device"), page.find(revoke_path(phone_session)));
  EXPECT_EQ(page.find(*owner.cookie(SESSION_COOKIE_NAME)), std::string::npos) << "no token reaches the page";
}

TEST_F(DeviceScreens, SigningOutOneDeviceEndsItsSessionAndOnlyOneOfTheBusiness) {
  auto& owner = owner_client();
  auto phone = signed_in(owner_id_);
  const auto phone_session = session_of(*phone);
  const auto foreign_session = session_of(other_owner_client());

  // Another business's session and an id that does not exist get the same 404, so the answer does
  // not tell them apart, and the foreign row is still there afterwards.
  EXPECT_EQ(owner.submit_form(revoke_path(foreign_session)).status, 404);
  EXPECT_EQ(owner.submit_form(revoke_path(999'999)).status, 404);
  EXPECT_EQ(sessions_where("id = " + std::to_string(foreign_session)), 1);

  const auto answer = owner.submit_form(revoke_path(phone_session));
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/core/sessions?revoked=1");
  EXPECT_EQ(sessions_where("id = " + std::to_string(phone_session)), 0);
  // The phone still has its cookie, but the row behind the token is gone, so its next request is
  // refused.
  EXPECT_EQ(phone->get("/dashboard").status, 401);
  EXPECT_NE(log_text().find("Session " + std::to_string(phone_session) + " signed out by amina"), std::string::npos);
  EXPECT_THAT(testing::html_text(owner.get("/core/sessions?revoked=1").body),
              ::testing::HasSubstr("The device is signed out."));
  // A value the flag cannot take is refused as bad input and not read as false.
  EXPECT_EQ(owner.get("/core/sessions?revoked=x").status, 422);

  // Its own session by id: the sign-in page, where the list would refuse it.
  const auto own = owner.submit_form(revoke_path(session_of(owner)));
  EXPECT_EQ(own.header("Location"), "/login");
  EXPECT_EQ(owner.get("/core/sessions").status, 401);
}

TEST_F(DeviceScreens, SigningEveryDeviceOutEndsTheExpiredOnesAndTheCallersToo) {
  auto& owner = owner_client();
  auto till = signed_in(owner_id_);
  auto expired = signed_in(owner_id_);
  set_session(session_of(*expired), "expires_at", format_utc(utc_now() - std::chrono::hours(1)));
  (void)other_owner_client().get("/dashboard");

  const auto answer = owner.submit_form("/core/sessions/revoke-all");
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/login");
  // Counts through the users of the business and without regard to expiry, so an expired row left
  // behind would fail this.
  EXPECT_EQ(sessions_where("user_id IN (SELECT id FROM users WHERE business_id = " + std::to_string(business_id_) + ")"),
            0);
  // No condition but "1": the one row left in the whole table is the other owner's, whose client
  // made a request before the sign-out so that there was a session to spare.
  EXPECT_EQ(sessions_where("1"), 1) << "the other business's device stays signed in";
  EXPECT_EQ(till->get("/dashboard").status, 401);
  EXPECT_EQ(owner.get("/core/sessions").status, 401);
  EXPECT_EQ(owner.get("/login").status, 200);
  EXPECT_EQ(other_owner_client().get("/dashboard").status, 200);
  // The three are the owner's own, the till's and the expired one, so the logged number includes
  // rows that no longer let anyone in.
  EXPECT_NE(log_text().find("All 3 sessions signed out by amina"), std::string::npos);
}

TEST_F(DeviceScreens, SharingStoresAPortOfOneThousandAndTwentyFourToSixtyFiveThousandFiveHundredAndThirtyFiveElse8770) {
  const std::vector<std::pair<std::optional<std::string>, int>> cases = {
      {"", 8770}, {"1023", 8770}, {"1024", 1024}, {"65535", 65535}, {"65536", 8770},
      {"nine thousand", 8770}, {" 9000 ", 9000}, {std::nullopt, 8770}};
  // Each case saves over the one before. "65536" follows a stored 65535 and still gives 8770, so a
  // refused port falls back to the default and does not keep the last good value.
  for (const auto& [port, stored] : cases) {
    std::map<std::string, std::string> fields = {{"enabled", "yes"}};
    // An empty port field and a form without the field are different requests; both must end at
    // 8770.
    if (port) fields["port"] = *port;
    const auto answer = owner_client().submit_form("/core/sharing", fields);
    EXPECT_EQ(answer.header("Location"), "/core/sharing?saved=1");
    EXPECT_EQ(sharing::load(), (SharingConfig{.enabled = true, .port = stored, .trust_proxy = false}))
        << port.value_or("(no field)");
  }
  (void)owner_client().submit_form("/core/sharing", {{"enabled", "on"}, {"port", "9000"}, {"trust_proxy", "yes"}});
  // Compares the file's text, so key order and spacing count too. The port is kept although
  // sharing is off.
  EXPECT_EQ(testing::read_file(sharing::file_path()), R"({"enabled": false, "port": 9000, "trust_proxy": true})")
      << "only \"yes\" switches on";
}

TEST_F(DeviceScreens, QuietHoursFromThreeToThreeAreStoredAndLetEveryHourThrough) {
  const auto answer = owner_client().submit_form("/core/sharing/quiet-hours",
                                                 {{"enabled", "yes"}, {"start_hour", "3"}, {"end_hour", "3"}});
  EXPECT_EQ(answer.header("Location"), "/core/sharing?saved=1");
  // Equal start and end hours are stored as sent and not corrected; the loop below shows that they
  // make an empty window, not a whole day of quiet.
  EXPECT_EQ(quiet_hours::load(), (QuietHours{.enabled = true, .start_hour = 3, .end_hour = 3}));
  const auto midnight = *parse_utc("2026-12-21 00:00:00");
  // Twenty-four steps of one hour touch every hour of a day, so the result does not depend on
  // which local hour the first step falls in.
  for (int hour = 0; hour < 24; ++hour) {
    EXPECT_TRUE(quiet_hours::background_writes_allowed(midnight + std::chrono::hours(hour))) << hour;
  }

  (void)owner_client().submit_form("/core/sharing/quiet-hours", {{"start_hour", "24"}, {"end_hour", "five"}});
  // 24 is no hour of the day and "five" is no number, so the hours become 21 and 5 and the 3 saved
  // above is not kept. Without the enabled field the switch is off.
  EXPECT_EQ(quiet_hours::load(), (QuietHours{.enabled = false, .start_hour = 21, .end_hour = 5}));
}

// The part of the sharing page that shows the QR code, or "".
std::string qr_figure(const std::string& page) {
  const auto start = page.find(R"(<figure class="qr-code">)");
  if (start == std::string::npos) return "";
  // Takes the text from the opening tag up to the closing tag, which is left out. The tests can
  // then count tags in the figure alone, apart from other drawings on the page.
  return page.substr(start, page.find("</figure>", start) - start);
}

TEST_F(DeviceScreens, TheSharingPageDrawsTheFirstAddressAsOneSvgPathAndNothingWhenDrawingFails) {
  EXPECT_EQ(qr_figure(owner_client().get("/core/sharing").body), "") << "sharing is off: no address, no code";
  EXPECT_THAT(owner_client().get("/core/sharing").body, ::testing::Not(::testing::HasSubstr("192.168.1.20")));

  (void)owner_client().submit_form("/core/sharing", {{"enabled", "yes"}});
  // Set after the server has started: the address source is asked again for the next page, so both
  // addresses appear without a restart.
  addresses_->set({"192.168.1.20", "10.0.0.7"});
  const auto page = owner_client().get("/core/sharing").body;
  const auto figure = qr_figure(page);
  EXPECT_EQ(occurrences(figure, "<svg"), 1u);
  EXPECT_EQ(occurrences(figure, "<path"), 1u);
  // Escaped markup would show up as "&lt;svg" and be read as text instead of drawn.
  EXPECT_EQ(occurrences(page, "&lt;svg"), 0u) << "the drawing is placed as it is";
  EXPECT_THAT(page, ::testing::HasSubstr("<code>http://192.168.1.20:8770</code>"));
  EXPECT_THAT(page, ::testing::HasSubstr("<code>http://10.0.0.7:8770</code>"));

  // Too long for a QR code, so drawing throws. The page must still answer 200, only without the
  // figure, and the reason goes to the log.
  addresses_->set({std::string(5000, '7')});
  const auto undrawn = owner_client().get("/core/sharing");
  EXPECT_EQ(undrawn.status, 200);
  EXPECT_EQ(qr_figure(undrawn.body), "");
  EXPECT_NE(log_text().find("Could not render the sharing QR code"), std::string::npos);
}

TEST_F(DeviceScreens, TheSharingPageSaysWhenItIsViewedFromAnotherMachine) {
  (void)owner_client().submit_form("/core/sharing", {{"enabled", "yes"}});
  // The Host header alone makes the difference here, since every request comes from the same
  // client. A loopback address with a port and a bare "localhost" both count as this machine.
  const auto from_elsewhere = owner_client().get("/core/sharing", {{"Host", "192.168.1.20:8770"}});
  EXPECT_EQ(from_elsewhere.status, 200);
  EXPECT_THAT(from_elsewhere.body, ::testing::HasSubstr("from another machine"));
  for (const auto* host : {"127.0.0.1:8770", "localhost"}) {
    EXPECT_THAT(owner_client().get("/core/sharing", {{"Host", host}}).body,
                ::testing::Not(::testing::HasSubstr("from another machine")))
        << host;
  }
  EXPECT_EQ(owner_client().get("/core/sharing?saved=perhaps").status, 422);
  EXPECT_THAT(owner_client().get("/core/sharing?saved=1").body, ::testing::HasSubstr("Saved."));
}

}  // namespace
}  // namespace tavrio

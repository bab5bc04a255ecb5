// Every page that shows a moment reads it on the business's clock, with the computer's clock on UTC: the clock
// stands at 09:00 UTC on 15 June 2026, noon in Kampala, and each record is stored in UTC.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/config.hpp"
#include "app/core/shell/shown_time.hpp"
#include "tests/modules/sales/screen_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The sample moment sits late on 31 December in UTC so that adding Kampala's three hours changes
// the day, the month and the year as well as the hour.
TEST(ShownTime, IsTheBusinessClockToTheMinuteAndLeavesTextThatIsNoInstantAlone) {
  // With the computer on UTC, a conversion that used the computer's zone would give 21:30 and fail
  // here.
  testing::ScopedTimeZone computer{"UTC0"};
  ASSERT_EQ(settings().BUSINESS_TZ, "Africa/Kampala");
  using namespace std::chrono;
  // 21:30:09 UTC plus three hours is 00:30:09 on 1 January 2027.
  const UtcTime late_evening = sys_days{2026y / December / 31} + 21h + 30min + 9s;
  EXPECT_EQ(shown_time(late_evening), "2027-01-01 00:30");
  EXPECT_EQ(shown_time_to_second(late_evening), "2027-01-01 00:30:09");
  EXPECT_EQ(shown_clock_time(late_evening), "00:30");
  // The text form takes an instant as the database stores it, and a fraction of a second is
  // accepted but not shown.
  EXPECT_EQ(shown_time(std::string_view{"2026-06-15 09:00:00.250000"}), "2026-06-15 12:00");
  EXPECT_EQ(shown_time_to_second(std::string_view{"2026-06-15 09:00:59"}), "2026-06-15 12:00:59");
  // Text that can't be read as an instant comes back unchanged, not as an error or an empty
  // string.
  EXPECT_EQ(shown_time(std::string_view{"not yet"}), "not yet");
}

class ShownTimes : public testing::SalesScreenFixture {
 protected:
  void SetUp() override {
    SalesScreenFixture::SetUp();
    enable_modules({"crm", "inventory", "accounting", "sales", "purchasing"});
  }

  // Uses EXPECT because gtest's ASSERT can't be used in a function that returns a value; after a
  // wrong status the text still comes back and the caller's loop goes on.
  std::string page_text(const std::string& path) {
    const auto page = owner_client().get(path);
    EXPECT_EQ(page.status, 200) << path << "\n" << page.body;
    return testing::html_text(page.body);
  }

  // As a member it is in force before SetUp runs and until the test's own teardown is over.
  testing::ScopedTimeZone computer_{"UTC0"};
};

TEST_F(ShownTimes, EveryPageShowsTheBusinessClock) {
  const auto customer = add_customer("Mukasa Traders", "0772 100200");
  const auto invoice = sell("1", {tender("cash", 5'000)}, customer);
  (void)insert("INSERT INTO held_sales (branch_id, user_id, cart_json, held_at) VALUES (?, ?, '[]', ?)",
               head_office_id_, owner_id_, "2026-06-15 06:30:00");
  (void)insert("UPDATE users SET last_login_at = '2026-06-15 05:15:00' WHERE id = ?", owner_id_);
  (void)owner_client().get("/");
  (void)insert("UPDATE sessions SET created_at = '2026-06-15 04:20:00' WHERE user_id = ?", owner_id_);
  const auto request = insert(
      "INSERT INTO approval_requests (business_id, entity_type, entity_id, requested_by, requested_at, title) "
      "VALUES (?, 'credit_override', ?, ?, '2026-06-15 07:45:00', 'Credit for Mukasa')",
      business_id_, customer, owner_id_);
  const auto supplier = insert("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Roofings Ltd')",
                               business_id_);
  const auto grn = insert(
      "INSERT INTO goods_received_notes (business_id, branch_id, grn_number, supplier_id, received_by, received_at) "
      "VALUES (?, ?, 'GRN-HQ-2026-0001', ?, ?, '2026-06-15 03:10:00')",
      business_id_, head_office_id_, supplier, owner_id_);
  // The form sends back the window_start that the page itself offered, and 303 is the redirect
  // after a successful close. This is an ASSERT because the next step reads the id of the close
  // made here.
  ASSERT_EQ(owner_client().submit_form("/sales/end-of-day",
                                       {{"counted_cash", "5000"},
                                        {"notes", ""},
                                        {"window_start", testing::hidden_field(owner_client().get("/sales/end-of-day").body,
                                                                               "window_start")}})
                .status,
            303);
  const auto close = number("SELECT id FROM till_closes").value();

  struct Case {
    std::string path;
    std::string local;  // the moment on the business's clock
    std::string utc;    // the same moment as stored, which the page must not show
  };
  // Stored times gain three hours: the cart held at 06:30 shows 09:30. The close's day begins at
  // 21:00 UTC on the 14th, which is midnight on the 15th in Kampala. Where utc is a bare time, it
  // may not appear anywhere in the page's text, whatever date stands beside it.
  const Case cases[] = {
      {"/sales/receipt/" + std::to_string(invoice), "2026-06-15 12:00", "2026-06-15 09:00"},
      {"/sales/held-sales", "2026-06-15 09:30", "06:30"},
      {"/sales/end-of-day/" + std::to_string(close), "2026-06-15 00:00", "2026-06-14 21:00"},
      {"/crm/customers/" + std::to_string(customer), "2026-06-15 12:00", "2026-06-15 09:00"},
      {"/core/users", "2026-06-15 08:15", "05:15"},
      {"/core/sessions", "2026-06-15 07:20", "04:20"},
      {"/approvals/" + std::to_string(request), "2026-06-15 10:45", "07:45"},
      {"/purchasing/grns/" + std::to_string(grn), "2026-06-15 06:10", "03:10"},
  };
  for (const auto& c : cases) {
    const auto text = page_text(c.path);
    EXPECT_THAT(text, HasSubstr(c.local)) << c.path;
    EXPECT_THAT(text, Not(HasSubstr(c.utc))) << c.path;
  }
  // This answer carries the moment in a JSON field, so the raw body is searched, key and quotes
  // included.
  EXPECT_THAT(owner_client().get("/sales/held").body, HasSubstr(R"("heldAtShown":"2026-06-15 09:30")"))
      << "the till's held-cart picker shows the business's clock too";
}

}  // namespace
}  // namespace tavrio

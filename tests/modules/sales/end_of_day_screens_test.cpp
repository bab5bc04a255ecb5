// The end-of-day screens over HTTP: the count form with how its expected cash is worked, the close and its page, a
// double submit and a stale form, the refusals, and closes of another business.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/modules/accounting/expenses.hpp"
#include "app/modules/sales/after_sale.hpp"
#include "app/modules/sales/routes_end_of_day.hpp"
#include "tests/modules/sales/screen_fixture.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Drives the end-of-day screens through signed-in clients, then checks the reply, the page and the
// stored rows. A test usually sells, refunds or draws first, then count_form fetches the form with
// its hidden window start and key, and submit_form posts it; a good close answers 303 with the
// address of its page. The order matters: the form must be fetched after the trade it should
// cover, and the test clock decides which window that trade falls in. A test for a repeat or a
// stale form keeps the returned map, because another call to count_form draws a new page.
class EndOfDayScreens : public testing::SalesScreenFixture {
 protected:
  // The form as the page drew it, with the count typed in.
  std::map<std::string, std::string> count_form(testing::TestClient& client, const std::string& counted) {
    const auto page = client.get("/sales/end-of-day");
    // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(page.status, 200) << page.body;
    return {{"counted_cash", counted},
            {"notes", ""},
            {"window_start", testing::hidden_field(page.body, "window_start")},
            {"idempotency_key", testing::hidden_field(page.body, "idempotency_key")}};
  }

  // One soap of the invoice's first line taken back for cash; one drawing of the owner's at the head office. The
  // clock then moves on a second, as after a sale.
  void refund_one_soap(std::int64_t invoice) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const auto line = sales::invoice_items(s, invoice).front().id;
    (void)sales::create_return(
        s, invoice,
        {{.invoice_item_id = line, .product_id = soap_, .quantity = Decimal::parse("1").value(), .unit_price = 5'000}},
        "cash", user(owner_id_));
    // Without the commit, the session that serves the next request would not see the refund.
    s.commit();
    clock_->set(clock_->now() + std::chrono::seconds(1));
  }
  void draw(Money amount, const std::string& method) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    (void)accounting::record_drawing(
        s, business_id_,
        {.branch_id = head_office_id_, .amount = amount, .reason = "Rent at home", .payment_method = method},
        user(owner_id_));
    s.commit();
    clock_->set(clock_->now() + std::chrono::seconds(1));
  }
};

// How a page works out the cash expected in the drawer: each label of its working with the amount beside it.
std::string till_cash_working(const std::string& page) {
  std::string working;
  for (const auto* label : {"Cash received", "Less cash refunded", "Less owner's drawings paid in cash",
                            "Cash expected in the drawer (UGX)"}) {
    const auto row = page.find(std::string("<td>") + label + "</td>");
    // A missing row ends the string with its label, so a failed comparison says which line of the
    // working the page lacks.
    if (row == std::string::npos) return working + "no row " + label;
    // Looks for the first number cell after the label, then steps past the end of its opening tag
    // to the amount. The class is matched without its closing quote, so a cell with further
    // classes is found too.
    const auto cell = page.find('>', page.find("class=\"num", row)) + 1;
    working += std::string(label) + " " + page.substr(cell, page.find("</td>", cell) - cell) + "; ";
  }
  return working;
}

TEST_F(EndOfDayScreens, ARefundAndADrawingComeOffTheDrawerAndItsExactCountPostsNothing) {
  // 20 soaps at 5,000 make 100,000. With 5,000 refunded and 12,000 drawn in cash, 83,000 is left;
  // the 7,000 drawn by mobile money never touches the drawer.
  refund_one_soap(sell("20", {tender("cash", 100'000)}));
  draw(12'000, "cash");
  draw(7'000, "momo");
  const std::string working = "Cash received 100,000; Less cash refunded −5,000; "
                              "Less owner's drawings paid in cash −12,000; Cash expected in the drawer (UGX) 83,000; ";
  EXPECT_EQ(till_cash_working(cashier().get("/sales/end-of-day").body), working);

  const auto closed = cashier().submit_form("/sales/end-of-day", count_form(cashier(), "83000"));
  ASSERT_EQ(closed.status, 303) << closed.body;
  EXPECT_EQ(count("journal_entries WHERE source_type = 'till_close'"), 0);
  // The refund and the drawings are stored as positive amounts; only the page shows them with a
  // minus.
  EXPECT_EQ(text("SELECT expected_cash || ' ' || variance || ' ' || cash_refunded || ' ' || cash_drawings "
                 "FROM till_closes"),
            "83000 0 5000 12000");
  const auto shown = cashier().get(closed.header("Location")).body;
  EXPECT_EQ(till_cash_working(shown), working) << "the stored close shows the same working";
  EXPECT_THAT(shown, HasSubstr("nothing was posted"));
}

TEST_F(EndOfDayScreens, AClosePostsTheShortageAndADoubleSubmitLandsOnTheSameClose) {
  (void)sell("20", {tender("cash", 100'000)});
  (void)sell("1", {tender("momo", 5'000)});
  const auto page = cashier().get("/sales/end-of-day");
  // The 5,000 paid by mobile money is listed on the page but stays out of the expected cash.
  EXPECT_THAT(page.body, HasSubstr(R"(till-cash-expected">100,000<)"));
  EXPECT_THAT(page.body, HasSubstr("MTN MoMo"));
  // The field holds UTC: midnight on 15 June in Kampala, three hours ahead, is 21:00 on the 14th.
  EXPECT_EQ(testing::hidden_field(page.body, "window_start"), "2026-06-14 21:00:00.000000");
  EXPECT_EQ(testing::hidden_field(page.body, "idempotency_key").size(), 32U);

  // One map is posted twice, so both submits carry the same key and the same window start. 95,000
  // counted against 100,000 is a shortage of 5,000.
  auto form = count_form(cashier(), "95000");
  const auto closed = cashier().submit_form("/sales/end-of-day", form);
  ASSERT_EQ(closed.status, 303) << closed.body;
  const auto close_id = number("SELECT id FROM till_closes").value();
  EXPECT_EQ(closed.header("Location"), "/sales/end-of-day/" + std::to_string(close_id));
  // The first close has already moved the window on, yet the repeat must be sent to that close,
  // not refused as a stale form.
  const auto again = cashier().submit_form("/sales/end-of-day", form);
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(again.header("Location"), closed.header("Location"));
  EXPECT_EQ(count("till_closes"), 1);
  EXPECT_EQ(count("journal_entries WHERE source_type = 'till_close'"), 1);

  const auto shown = cashier().get(closed.header("Location"));
  EXPECT_EQ(shown.status, 200);
  EXPECT_THAT(shown.body, HasSubstr("EOD-HQ-2026-0001"));
  EXPECT_THAT(shown.body, HasSubstr("-5,000"));
  EXPECT_THAT(shown.body, HasSubstr("closed by Sarah Auma"));
  EXPECT_THAT(cashier().get("/sales/end-of-day").body, HasSubstr("EOD-HQ-2026-0001"));
}

TEST_F(EndOfDayScreens, AFormDrawnBeforeAColleaguesCloseIsRefusedAndWritesNothing) {
  (void)sell("2", {tender("cash", 10'000)});
  // Drawn before the manager's close and kept, so its window start is still the start of the day.
  const auto stale = count_form(cashier(), "10000");
  clock_->set(clock_->now() + std::chrono::minutes(5));
  // The manager's form is drawn just before it is posted, so its window start is current and the
  // close goes through.
  ASSERT_EQ(manager().submit_form("/sales/end-of-day", count_form(manager(), "10000")).status, 303);

  clock_->set(clock_->now() + std::chrono::minutes(5));
  const auto refused = cashier().submit_form("/sales/end-of-day", stale);
  EXPECT_EQ(refused.status, 400);
  // The time is that of the manager's close in local time, not of the refused submit five minutes
  // later.
  EXPECT_THAT(refused.body, HasSubstr("This till was closed at 12:05 since you opened this page; count again."));
  EXPECT_EQ(count("till_closes"), 1);
  // The manager counted exactly the 10,000 expected, so even the close that succeeded has no
  // entry.
  EXPECT_EQ(count("journal_entries WHERE source_type = 'till_close'"), 0);
}

TEST_F(EndOfDayScreens, BadCountsAreRefusedAndACloseNeedsABranch) {
  auto form = count_form(cashier(), "-1");
  const auto negative = cashier().submit_form("/sales/end-of-day", form);
  EXPECT_EQ(negative.status, 400);
  EXPECT_THAT(negative.body, HasSubstr("The counted cash cannot be negative."));
  // Text that is no number fails with 422 when the form is read, while -1 is a number and is
  // refused with 400 by the rule on counts.
  form["counted_cash"] = "abc";
  EXPECT_EQ(cashier().submit_form("/sales/end-of-day", form).status, 422);
  // The same map, key included, goes in a third time: the two refusals must not have used the key
  // up.
  form["counted_cash"] = "0";
  form["notes"] = "   ";
  EXPECT_EQ(cashier().submit_form("/sales/end-of-day", form).status, 303);
  EXPECT_EQ(text("SELECT COALESCE(notes, 'none') || ' ' || counted_cash FROM till_closes"), "none 0");

  // The new business has the modules and the user has the permission, so the missing branch is the
  // one reason left for the 400s.
  const auto branchless = add_business("Empty Shop");
  (void)insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, 'crm'), (?, 'inventory'), "
               "(?, 'accounting'), (?, 'sales')",
               branchless, branchless, branchless, branchless);
  const auto role = add_role("Cashier", {"sales.view", "sales.close_day"}, false, branchless);
  auto client = signed_in(add_user("ali", "Ali", "Kato", role, std::nullopt, branchless));
  EXPECT_EQ(client->get("/sales/end-of-day").status, 400);
  EXPECT_EQ(client->submit_form("/sales/end-of-day", {{"counted_cash", "0"}, {"window_start", "2026-06-14 21:00:00"}})
                .status,
            400);
}

TEST_F(EndOfDayScreens, TheScreensNeedTheirPermissionAndKeepToTheirBusiness) {
  // Seeing sales is not enough: the role lacks sales.close_day, which the cashier role above has.
  const auto viewer = add_role("Viewer", {"sales.view"});
  auto client = signed_in(add_user("viewer", "Vera", "Apio", viewer));
  EXPECT_EQ(client->get("/sales/end-of-day").status, 403);

  // The close belongs to the other business, so its id exists and a route that ignored the
  // business would find it.
  ASSERT_EQ(other_owner_client().submit_form("/sales/end-of-day", count_form(other_owner_client(), "0")).status, 303);
  const auto other_close = number("SELECT id FROM till_closes WHERE business_id = ?", other_business_id_).value();
  const auto routes = web::Router("/sales").include(sales::end_of_day_routes()).routes();
  // The helper returns the offending routes, so an empty list is a pass and a failure names them.
  EXPECT_THAT(routes_reaching_other_business("sales", routes, {.id = other_close}), ::testing::IsEmpty());
  EXPECT_THAT(other_owner_client().get("/sales/end-of-day/" + std::to_string(other_close)).body,
              HasSubstr("EOD-HQ-2026-0001"));
  EXPECT_THAT(owner_client().get("/sales/end-of-day").body, Not(HasSubstr("EOD-HQ-2026-0001")));
  EXPECT_THAT(routes_open_while_switched_off("sales", routes, {.id = other_close}), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavrio

// The daily sales summary's own screens over HTTP, among the report screens: its page for today, a chosen day and a
// chosen branch, its print on the installation's receipt printer, its PDF, the refusals, and the links that lead to
// it from the report catalogue, the summary report's page and the till's close.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/modules/sales/screen_fixture.hpp"
#include "tests/support/pdf_text.hpp"

namespace tavrio {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Signs in as different users and requests the daily summary's page, print and PDF over HTTP,
// after making real sales through the fixture. What a reader sees is checked on the page's text,
// while links and form values are checked on the raw HTML. The tests cover how the day and the
// branch are chosen, who is refused and with which status, and which other screens link here.
// Expected dates rest on the fixture's clock, whose today is 15 June 2026.
class DailySummaryScreens : public testing::SalesScreenFixture {
 protected:
  void SetUp() override {
    SalesScreenFixture::SetUp();
    // The summary's addresses answer 404 while the reports module is off, so it is switched on
    // once the base has built the installation.
    enable_modules({"reports"});
  }

  // Expects status 200 and returns the page as text without its markup. Attributes such as an href
  // or an input's value are therefore looked for in the raw body instead.
  std::string page_text(testing::TestClient& client, const std::string& query = "") {
    const auto answer = client.get("/reports/daily-summary" + query);
    EXPECT_EQ(answer.status, 200) << query << answer.body;
    return testing::html_text(answer.body);
  }
};

TEST_F(DailySummaryScreens, ThePageShowsTheBusinessTodayUnlessAnotherDayIsChosen) {
  (void)sell("20", {tender("cash", 100'000)});
  (void)sell("3", {tender("momo", 15'000, 300)});

  const auto today = page_text(owner_client());
  EXPECT_THAT(today, HasSubstr("15 Jun 2026 · Head Office")) << "Kampala's today, the owner's default branch";
  // At 5,000 each, 20 + 3 soaps make 100,000 + 15,000. The mobile-money fee of 300 is not part of
  // the sales.
  EXPECT_THAT(today, HasSubstr("UGX 115,000")) << "total sales";
  EXPECT_THAT(today, HasSubstr("MTN MoMo"));
  EXPECT_THAT(today, HasSubstr("Amina Nakato"));
  EXPECT_THAT(today, HasSubstr("Soap"));
  EXPECT_THAT(today, HasSubstr("Cash expected in the drawer (UGX)"));
  // The cash expected in the drawer comes from the cash sale alone, without the 15,000 paid by
  // mobile money.
  EXPECT_THAT(today, HasSubstr("100,000"));
  EXPECT_THAT(owner_client().get("/reports/daily-summary").body, HasSubstr("value=\"2026-06-15\""));

  const auto yesterday = page_text(owner_client(), "?date=2026-06-14");
  EXPECT_THAT(yesterday, HasSubstr("14 Jun 2026"));
  EXPECT_THAT(yesterday, HasSubstr("No sales this day."));
  EXPECT_THAT(yesterday, Not(HasSubstr("115,000")));

  // A date that cannot be read is not refused: the page falls back to today and says so, quoting
  // what was typed.
  const auto not_a_date = page_text(owner_client(), "?date=yesterday");
  EXPECT_THAT(not_a_date, HasSubstr("15 Jun 2026"));
  EXPECT_THAT(not_a_date, HasSubstr("\u201cyesterday\u201d is not a date, so today's summary is shown."));
  EXPECT_THAT(not_a_date, HasSubstr("UGX 115,000"));
}

TEST_F(DailySummaryScreens, ABranchIsChosenOnlyByThoseWhoMaySeeEveryBranch) {
  (void)sell("20", {tender("cash", 100'000)});
  (void)sell("2", {tender("cash", 10'000)}, {}, second_branch_id_);
  const auto second = "?branch_id=" + std::to_string(second_branch_id_);

  const auto owners_choice = page_text(owner_client(), second);
  EXPECT_THAT(owners_choice, HasSubstr("15 Jun 2026 · Wandegeya"));
  EXPECT_THAT(owners_choice, HasSubstr("UGX 10,000"));
  // The second branch sold 2 × 5,000 = 10,000, so the head office's 100,000 appearing here would
  // mean that the branches were mixed.
  EXPECT_THAT(owners_choice, Not(HasSubstr("100,000")));
  EXPECT_THAT(page_text(owner_client(), "?branch_id=" + std::to_string(other_head_office_id_)),
              HasSubstr("15 Jun 2026 · Head Office"))
      << "another business's branch gives the default";

  // Holds reports.view and nothing more, which opens the page but does not allow a choice of
  // branch.
  auto clerk = signed_in(add_user("clerk", "Peter", "Okello", add_role("Clerk", {"reports.view"}), head_office_id_));
  const auto clerks = page_text(*clerk, second);
  EXPECT_THAT(clerks, HasSubstr("15 Jun 2026 · Head Office")) << "their own branch, whatever they ask";
  EXPECT_THAT(clerks, HasSubstr("UGX 100,000"));
  // Read from the raw HTML, so the other branch's name may not appear even as an option in a form.
  EXPECT_THAT(clerk->get("/reports/daily-summary").body, Not(HasSubstr("Wandegeya")));
}

TEST_F(DailySummaryScreens, PrintingAnswersWhatHappenedOnTheReceiptPrinter) {
  (void)sell("2", {tender("cash", 10'000)});
  const auto answer = owner_client().submit_form("/reports/daily-summary/print?date=2026-06-15");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto body = nlohmann::json::parse(answer.body);
  // Printed is true and the error null although no paper comes out: the message is what tells the
  // user that no receipt printer is set up.
  EXPECT_EQ(body["printed"], true);
  EXPECT_TRUE(body["printError"].is_null());
  EXPECT_THAT(body["printMessage"].get<std::string>(), HasSubstr("No receipt printer is set up"))
      << "the test installation's printer is the capture-only one";
  // post_form sends the request without the token that submit_form adds, so the same user is
  // refused here and accepted above.
  EXPECT_EQ(owner_client().post_form("/reports/daily-summary/print", {}).status, 403) << "no CSRF token";
}

TEST_F(DailySummaryScreens, ThePdfDownloadsUnderTheDaysNameHeadedWithTheTradingName) {
  (void)sell("20", {tender("cash", 100'000)});
  (void)insert("UPDATE businesses SET trading_name = 'Kato Tools' WHERE id = ?", business_id_);
  const auto answer = owner_client().get("/reports/daily-summary/pdf?date=2026-06-15");
  ASSERT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, StartsWith("%PDF"));
  EXPECT_EQ(answer.header("Content-Type"), "application/pdf");
  // Only the start is compared, so the header may carry more after the plain file name.
  EXPECT_THAT(answer.header("Content-Disposition"), StartsWith("attachment; filename=\"daily-summary-2026-06-15.pdf\""));
  const auto text = testing::pdf_text(answer.body);
  // The heading uses the trading name set just before, together with the chosen day.
  EXPECT_THAT(text, HasSubstr("Kato Tools - 2026-06-15"));
  EXPECT_THAT(text, HasSubstr("100,000"));
  // As on the page, an unreadable date gives today's summary, and the file is named after the day
  // actually used, not after the text that was sent.
  EXPECT_THAT(owner_client().get("/reports/daily-summary/pdf?date=someday").header("Content-Disposition"),
              HasSubstr("daily-summary-2026-06-15.pdf"))
      << "not a date: today";
}

TEST_F(DailySummaryScreens, RefusalsAnswerTheirStatus) {
  const std::vector<std::string> gets = {"/reports/daily-summary", "/reports/daily-summary/pdf"};
  for (const auto& path : gets) {
    // A branch that is not a whole number, such as "head" or 1.5, is an error with status 422,
    // unlike a well-formed id from another business, which gives the default branch.
    EXPECT_EQ(owner_client().get(path + "?branch_id=head").status, 422) << path;
    EXPECT_EQ(cashier().get(path).status, 403) << path << ": the cashier has no reports.view";
  }
  EXPECT_EQ(owner_client().submit_form("/reports/daily-summary/print?branch_id=1.5").status, 422);
  EXPECT_EQ(cashier().submit_form("/reports/daily-summary/print").status, 403);
  // The refusal is also written to the log with the name of the permission that was missing.
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: reports.view"));

  for (const auto* module : {"reports", "sales"}) {
    // Switches both modules on again first, because the round before left one off. Each round thus
    // shows that turning off either one alone is enough for a 404.
    enable_modules({"reports", "sales"});
    disable_module(module);
    for (const auto& path : gets) EXPECT_EQ(owner_client().get(path).status, 404) << path << " with " << module << " off";
    EXPECT_EQ(owner_client().submit_form("/reports/daily-summary/print").status, 404) << module << " off";
  }
}

TEST_F(DailySummaryScreens, TheCatalogueTheSummaryReportAndTheTillsCloseLeadToIt) {
  const auto home = owner_client().get("/reports").body;
  EXPECT_THAT(home, HasSubstr("href=\"/reports/daily-summary\""));
  EXPECT_THAT(owner_client().get("/reports/daily_sales_summary").body,
              HasSubstr("href=\"/reports/daily-summary/pdf\""));
  // The PDF link belongs to the summary report, so another report's page must not offer it.
  EXPECT_THAT(owner_client().get("/reports/sales_by_product").body, Not(HasSubstr("Download PDF")));

  const auto close = owner_client().get("/sales/end-of-day").body;
  // The link carries the till's own day and branch, so the summary opens on what is being closed.
  // The ampersand is written &amp; because the raw HTML is compared.
  EXPECT_THAT(close, HasSubstr("href=\"/reports/daily-summary?date=2026-06-15&amp;branch_id=" +
                               std::to_string(head_office_id_) + "\""));
  // The link is left out for a user without reports.view, who would only get a 403 from it.
  EXPECT_THAT(cashier().get("/sales/end-of-day").body, Not(HasSubstr("/reports/daily-summary")))
      << "the cashier could not open it";
}

}  // namespace
}  // namespace tavrio

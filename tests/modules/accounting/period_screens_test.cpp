// The period and year-end screens and the integrity screen through real HTTP: what each form answers, where a
// refused close goes, the permission and module-switch guards, business scoping, and two writes that arrive
// together.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/web/http.hpp"
#include "main/modules.hpp"
#include "tests/modules/accounting/screen_fixture.hpp"

namespace tavrio::accounting {
namespace {

using namespace std::chrono_literals;
using std::chrono::August;
using std::chrono::June;
using std::chrono::March;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Both shops' ledgers are seeded on 15 June 2026 (months 2025-07 to 2026-06); the clock stands at 15 July 2026, so
// the financial year from July 2025 has ended.
class PeriodScreens : public testing::AccountingScreenFixture {
 protected:
  // Looks the period up by name in the given business, or in the first one when none is named. A
  // name the business does not have makes value() throw, so a mistyped month stops the test.
  std::int64_t period_id(const std::string& name, std::optional<std::int64_t> business = std::nullopt) {
    db::Session s(engine());
    return s.scalar_int64("SELECT id FROM fiscal_periods WHERE business_id = ? AND period_name = ?",
                          business.value_or(business_id_), name)
        .value();
  }

  // Reads the stored status in a fresh session on each call, so it sees what the last request
  // committed whatever the page says.
  std::string status_of(const std::string& name) {
    db::Session s(engine());
    return s.scalar_text("SELECT status FROM fiscal_periods WHERE id = ?", period_id(name)).value();
  }

  std::string periods_path(const std::string& name, const std::string& action) {
    return "/accounting/periods/" + std::to_string(period_id(name)) + "/" + action;
  }

  // Adds a bank account with one unreconciled credit of 500 on the date. That line makes the
  // bank_matched item fail, with a count of 1, for the month that holds the date.
  void add_unmatched_bank_line(const std::string& date) {
    const auto bank = insert("INSERT INTO bank_accounts (business_id, account_name, currency, is_active) "
                             "VALUES (?, 'Stanbic', 'UGX', 1)",
                             business_id_);
    (void)insert("INSERT INTO bank_transactions (bank_account_id, transaction_date, credit, is_reconciled) "
                 "VALUES (?, ?, 500, 0)",
                 bank, date);
  }

  // Books a balanced cash sale through the ledger without a request, and commits before returning
  // so that the screens see it. source_id is fixed at 1, so two calls in one test would give two
  // entries the same origin; no test here calls it twice.
  void post_sale(Money amount, Date date) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const std::vector<JournalLineEntry> lines{
        {.account_id = resolve_system_account(s, business_id_, SystemAccount::CASH), .debit = amount},
        {.account_id = resolve_system_account(s, business_id_, SystemAccount::SALES_REVENUE), .credit = amount}};
    accounting::post(s, lines, {.source_module = "sales", .source_id = 1, .date = date, .description = "Sale"});
    s.commit();
  }

  // Takes the routes from the module catalogue instead of a list kept here, so a route added to
  // accounting joins the tests that walk them.
  [[nodiscard]] static std::vector<web::Route> accounting_routes() {
    return module_catalogue().routers().at("accounting").routes();
  }
};

TEST_F(PeriodScreens, TheMonthsAreListedAndAMonthIsOpenedByHand) {
  auto& owner = owner_client();
  const auto page = owner.get("/accounting/periods");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("July 2025"));
  EXPECT_THAT(page.body, HasSubstr("June 2026"));

  // 13 is a readable number, so the form is taken and the month itself is refused with 400 and a
  // sentence. A missing or unreadable field answers 422, as at the end of this test.
  const auto thirteen = owner.submit_form("/accounting/periods/new", {{"year", "2026"}, {"month", "13"}});
  EXPECT_EQ(thirteen.status, 400);
  EXPECT_THAT(testing::html_text(thirteen.body), HasSubstr("month must be between 1 and 12"));
  // February 2031 lies outside the seeded months, so the first request opens it. The same request
  // again meets the range just created, which ends on the 28th because 2031 is not a leap year.
  EXPECT_EQ(owner.submit_form("/accounting/periods/new", {{"year", "2031"}, {"month", "2"}}).header("Location"),
            "/accounting/periods");
  const auto again = owner.submit_form("/accounting/periods/new", {{"year", "2031"}, {"month", "2"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(testing::html_text(again.body), HasSubstr("2031-02 (2031-02-01 to 2031-02-28) already covers part of "
                                                        "that month"));
  EXPECT_THAT(again.body, HasSubstr("February 2031")) << "the page is read afresh, with the month just opened";
  EXPECT_EQ(owner.submit_form("/accounting/periods/new", {{"month", "2"}}).status, 422);
  EXPECT_EQ(owner.submit_form("/accounting/periods/new", {{"year", "twenty"}, {"month", "2"}}).status, 422);
}

TEST_F(PeriodScreens, ABlockedCloseGoesBackToTheChecklistAndAReasonClosesTheMonth) {
  add_unmatched_bank_line("2026-03-10");
  auto& owner = owner_client();
  const std::string sentence =
      "2026-03 is not ready to close: Bank statement lines in the period are matched (1). Fix these, or close with a "
      "recorded override reason.";
  // Sent without an override_reason. The refusal is a redirect, not an error status, and carries
  // its sentence in the query so that the checklist page can show it.
  const auto blocked = owner.submit_form(periods_path("2026-03", "close"));
  EXPECT_EQ(blocked.status, 303);
  // The client hands Location back percent-decoded.
  EXPECT_EQ(blocked.header("Location"), periods_path("2026-03", "checklist") + "?error=" + sentence);
  const auto checklist = owner.get(blocked.header("Location"));
  EXPECT_EQ(checklist.status, 200);
  EXPECT_THAT(testing::html_text(checklist.body), HasSubstr(sentence));
  EXPECT_EQ(status_of("2026-03"), "open");

  // Blanks count as no reason. A close that succeeds also answers 303, so the status code cannot
  // tell the two apart and the stored status has to be read.
  EXPECT_EQ(owner.submit_form(periods_path("2026-03", "close"), {{"override_reason", "   "}}).status, 303);
  EXPECT_EQ(status_of("2026-03"), "open");
  const auto closed = owner.submit_form(periods_path("2026-03", "close"),
                                        {{"override_reason", "statement comes late"}});
  EXPECT_EQ(closed.header("Location"), "/accounting/periods");
  EXPECT_EQ(status_of("2026-03"), "closed");
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE table_name = 'fiscal_periods' AND "
                   "json_extract(changes, '$.override_reason') = 'statement comes late' AND "
                   "json_extract(changes, '$.overridden_items[0]') = 'bank_matched' AND "
                   "json_extract(changes, '$.checklist.bank_matched') = 0"),
            1);

  // A reason overrides failed checklist items, not the fact that the month is already closed, so a
  // second close is refused with 400.
  EXPECT_EQ(owner.submit_form(periods_path("2026-03", "close"), {{"override_reason", "again"}}).status, 400);
  // Blanks get past the form check and are refused as a reason with 400, while an empty or absent
  // field stops at 422. The status read afterwards shows that none of these reopened the month.
  EXPECT_EQ(owner.submit_form(periods_path("2026-03", "reopen"), {{"reason", "   "}}).status, 400);
  EXPECT_EQ(owner.submit_form(periods_path("2026-03", "reopen"), {{"reason", ""}}).status, 422);
  EXPECT_EQ(owner.submit_form(periods_path("2026-03", "reopen")).status, 422);
  EXPECT_EQ(status_of("2026-03"), "closed");
  EXPECT_EQ(owner.submit_form(periods_path("2026-03", "reopen"), {{"reason", "late invoice"}}).header("Location"),
            "/accounting/periods");
  EXPECT_EQ(status_of("2026-03"), "open");
}

TEST_F(PeriodScreens, TheChecklistShowsTheSentenceItIsGivenAsText) {
  // The query holds a script element in percent-encoded form. The raw body is compared, since the
  // escaping of the angle brackets is what is being tested.
  const auto page = owner_client().get(periods_path("2026-04", "checklist") +
                                       "?error=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page.body, Not(HasSubstr("<script>alert")));
}

TEST_F(PeriodScreens, TheYearIsClosedOnceThroughThePeriodsPage) {
  auto& owner = owner_client();
  const auto close_year = [&](const std::string& year) {
    return owner.submit_form("/accounting/periods/close-year", {{"year", year}});
  };
  // A financial year is named by the year it starts in: 2024 runs from July 2024 to June 2025,
  // where nothing is posted, so there is nothing to close.
  const auto nothing = close_year("2024");
  EXPECT_EQ(nothing.status, 400);
  EXPECT_THAT(testing::html_text(nothing.body), HasSubstr("There was no income or expense activity in 2024 to close."));

  post_sale(100'000, 2025y / August / 5);
  // The closing entry is dated the last day of the year, 2026-06-30, so the year cannot be closed
  // while 2026-06 is. The month has to be reopened before the close further down can succeed.
  ASSERT_EQ(owner.submit_form(periods_path("2026-06", "close")).header("Location"), "/accounting/periods");
  const auto last_month_closed = close_year("2025");
  EXPECT_EQ(last_month_closed.status, 400);
  EXPECT_THAT(testing::html_text(last_month_closed.body),
              HasSubstr("the fiscal period covering 2026-06-30 (2026-06) is closed"));
  ASSERT_EQ(owner.submit_form(periods_path("2026-06", "reopen"), {{"reason", "year-end first"}}).status, 303);

  EXPECT_EQ(close_year("2025").header("Location"), "/accounting/periods");
  const auto entry = scalar("SELECT id FROM journal_entries WHERE is_closing = 1 AND entry_date = '2026-06-30'");
  const auto twice = close_year("2025");
  EXPECT_EQ(twice.status, 400);
  EXPECT_THAT(testing::html_text(twice.body),
              HasSubstr("the financial year ending 2026-06-30 has already been closed (journal entry " +
                        std::to_string(entry) + ")"));
  (void)insert("UPDATE businesses SET financial_year_start_month = 1 WHERE id = ?", business_id_);
  // With the start month moved to January, 2025 means January to December 2025. Its end differs
  // from the closed year's, yet July to December is shared, so the check has to compare ranges and
  // not just end dates.
  EXPECT_THAT(testing::html_text(close_year("2025").body),
              HasSubstr("overlaps the financial year already closed by journal entry " + std::to_string(entry)));
  EXPECT_EQ(close_year("").status, 422);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE is_closing = 1"), 1);
}

TEST_F(PeriodScreens, TwoWritesArrivingTogetherGiveOneChangeAndOneRefusal) {
  post_sale(100'000, 2025y / August / 5);
  auto first = signed_in(owner_id_);
  auto second = signed_in(owner_id_);
  // Sends the same form from two threads and waits for both, so the captured references outlive
  // their use. The multiset sorts the two statuses, so 303 and 400 match whichever request wins.
  const auto together = [&](const std::string& path, const std::map<std::string, std::string>& fields) {
    auto a = std::async(std::launch::async, [&] { return first->submit_form(path, fields).status; });
    auto b = std::async(std::launch::async, [&] { return second->submit_form(path, fields).status; });
    std::multiset<int> statuses{a.get(), b.get()};
    return statuses;
  };
  EXPECT_THAT(together("/accounting/periods/close-year", {{"year", "2025"}}), ElementsAre(303, 400));
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE is_closing = 1"), 1);
  EXPECT_THAT(together(periods_path("2026-05", "close"), {}), ElementsAre(303, 400));
  // One update row shows that the losing request changed no period; the year-end close before it
  // adds no such row either.
  EXPECT_EQ(scalar("SELECT count(*) FROM audit_log WHERE table_name = 'fiscal_periods' AND action = 'update'"), 1);
}

TEST_F(PeriodScreens, AnotherBusinessesPeriodAnswersAsOneThatDoesNotExist) {
  const auto walk_with = [&](std::int64_t id) {
    // The other screens' records are named by ids nobody has.
    return routes_reaching_other_business(
        "accounting", accounting_routes(),
        {.id = 999'999, .by_name = {{"period_id", id}}});
  };
  // The two routes expected in the list, with their answers. Reopen gives 422, the same answer as
  // a form without a reason gets for the business's own period.
  const auto expected = [](std::int64_t id) {
    const auto periods = "/accounting/periods/" + std::to_string(id);
    return std::vector<std::string>{
        "POST " + periods + "/close (/accounting/periods/{period_id:int}/close): 400",
        "POST " + periods + "/reopen (/accounting/periods/{period_id:int}/reopen): 422"};
  };
  const auto others = period_id("2026-03", other_business_id_);
  EXPECT_EQ(walk_with(others), expected(others));
  // An id that no period has must give the same answers, so the caller cannot learn from them that
  // the other business's period exists.
  EXPECT_EQ(walk_with(999'999), expected(999'999));
  EXPECT_EQ(owner_client().get(periods_path("2026-03", "checklist")).status, 200) << "its own answers";
}

TEST_F(PeriodScreens, SwitchedOffEveryRouteAnswers404) {
  // The id is a real period of the business itself, so a 404 cannot come from a missing record.
  EXPECT_THAT(routes_open_while_switched_off("accounting", accounting_routes(), {.id = period_id("2026-03")}),
              ::testing::IsEmpty());
}

TEST_F(PeriodScreens, WithoutTheClosePermissionThePagesShowButNoFormChangesAnything) {
  const auto viewer_role = add_role("Viewer", {"accounting.view"});
  auto viewer = signed_in(add_user("juma", "Juma", "Okello", viewer_role));
  const auto periods = viewer->get("/accounting/periods");
  EXPECT_EQ(periods.status, 200);
  EXPECT_THAT(periods.body, Not(HasSubstr("Open this month")));
  EXPECT_EQ(viewer->get(periods_path("2026-03", "checklist")).status, 200);
  // One set of fields serves the four forms. It holds a reason and a valid year and month, so a
  // 403 cannot be confused with the 422 for a missing field.
  for (const auto& path : {std::string("/accounting/periods/new"), std::string("/accounting/periods/close-year"),
                           periods_path("2026-03", "close"), periods_path("2026-03", "reopen")}) {
    EXPECT_EQ(viewer->submit_form(path, {{"year", "2031"}, {"month", "3"}, {"reason", "x"}}).status, 403) << path;
  }
  EXPECT_EQ(status_of("2026-03"), "open");
  EXPECT_EQ(scalar("SELECT count(*) FROM fiscal_periods WHERE period_name = '2031-03'"), 0);
}

TEST_F(PeriodScreens, TheIntegrityScreenShowsTheChecksAndRebuildsTheRollUp) {
  // The sale leaves a roll-up row with a debit of 1,000. Overwriting it with 1 makes the roll-up
  // disagree with the journal lines, which stay as posted.
  post_sale(1'000, 2026y / March / 2);
  (void)insert("UPDATE ledger_daily_balances SET debit = 1 WHERE business_id = ? AND debit = 1000", business_id_);
  auto& owner = owner_client();
  const auto quick = owner.get("/core/integrity");
  ASSERT_EQ(quick.status, 200);
  EXPECT_THAT(quick.body, HasSubstr("Trial balance sums to zero"));
  EXPECT_THAT(quick.body, Not(HasSubstr("Ledger roll-up agrees with the journal lines"))) << "a full-run check";
  const auto full = owner.get("/core/integrity?full=true");
  EXPECT_THAT(full.body, HasSubstr("Ledger roll-up agrees with the journal lines"));
  EXPECT_THAT(testing::html_text(full.body), HasSubstr("Settings > Data integrity > Rebuild ledger balances"));

  const auto rebuilt = owner.submit_form("/core/integrity/rebuild-ledger-balances");
  EXPECT_EQ(rebuilt.status, 303);
  EXPECT_EQ(rebuilt.header("Location"), "/core/integrity?full=true");
  EXPECT_EQ(scalar("SELECT count(*) FROM ledger_daily_balances WHERE debit = 1000"), 1);
  EXPECT_THAT(owner.get("/core/integrity?full=true").body, HasSubstr("Every check passed."));

  // accounting.view, enough for the period pages, opens neither the integrity screen nor its
  // rebuild.
  auto viewer = signed_in(add_user("juma", "Juma", "Okello", add_role("Viewer", {"accounting.view"})));
  EXPECT_EQ(viewer->get("/core/integrity").status, 403);
  EXPECT_EQ(viewer->submit_form("/core/integrity/rebuild-ledger-balances").status, 403);
}

}  // namespace
}  // namespace tavrio::accounting

// The ledger screens through real HTTP: the account forms and their refusals, manual entries posted as JSON, the
// correction of an entry of a closed month, the journal's filter and document links; and the chart tree itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/listings.hpp"
#include "main/modules.hpp"
#include "tests/modules/accounting/screen_fixture.hpp"

namespace tavrio::accounting {
namespace {

using namespace std::chrono_literals;
using std::chrono::June;
using std::chrono::March;
using ::testing::HasSubstr;
using ::testing::Not;

// The helpers that touch the database open a session of their own and commit what they write,
// because the pages under test read through other sessions.
class LedgerScreens : public testing::AccountingScreenFixture {
 protected:
  // Counts matches that don't overlap, as the search resumes after the whole part. The part must
  // not be empty, or the search would never move on.
  static std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }

  // Reads the first value as text in a new session, so it sees what the last request committed. A
  // null or a missing row both come back as an empty text.
  std::string text(const std::string& sql) {
    db::Session s(engine());
    return s.scalar_text(sql).value_or("");
  }

  // The body is JSON, so the CSRF token travels in a header, copied from the client's cookie.
  // Without that cookie an empty token is sent.
  static testing::HttpResult post_entry(testing::TestClient& client, const std::string& body) {
    return client.post_json("/accounting/journal/new", body,
                            {{CSRF_HEADER_NAME, client.cookie(CSRF_COOKIE_NAME).value_or("")}});
  }

  // Posts through the ledger itself and not over HTTP, to set up entries with a source document.
  // The source id is fixed at 7, which is the number that a receipt link on the journal page must
  // carry.
  std::int64_t post_sale(Money amount, Date date, const std::string& source_type = "sales_invoice") {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const std::vector<JournalLineEntry> lines{{.account_id = account("1000"), .debit = amount},
                                              {.account_id = account("4000"), .credit = amount}};
    const auto entry = accounting::post(
        s, lines, {.source_module = "sales", .source_id = 7, .date = date, .description = "Sale",
                   .source_type = source_type});
    // Without the commit the entry would be dropped with the session and no page would show it.
    s.commit();
    return entry.id;
  }

  // Sets the status directly, without going through the closing screen. The name is the year and
  // month, as in "2026-03", and just the first business's period is touched. Entries that belong
  // in the month must be posted before this, since the ledger refuses them afterwards.
  void close_month(const std::string& name) {
    (void)insert("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ? AND period_name = ?",
                 business_id_, name);
  }
};

TEST_F(LedgerScreens, TheAccountFormsRefuseWhatWouldBreakTheChart) {
  auto& owner = owner_client();
  const auto created = owner.submit_form(
      "/accounting/chart/new", {{"account_code", "6100"}, {"account_name", "Fuel"}, {"account_type", "expense"}});
  // The rest of the test edits this account, so there is no point in going on without it.
  ASSERT_EQ(created.status, 303);
  const auto fuel = account("6100");
  EXPECT_EQ(created.header("Location"), fmt::format("/accounting/chart/{}/edit", fuel));

  // This id exists but belongs to the other business. It must get the same answer as "x1", which
  // is no id at all.
  const std::string parent_of_other = std::to_string(account("5100", other_business_id_));
  // Each row breaks one rule and is otherwise acceptable, so the sentence shows which rule refused
  // it. The first reuses the code just created; the others use 6200, a code that must still be
  // free at the end.
  const struct {
    std::map<std::string, std::string> fields;
    std::string sentence;
  } refusals[] = {
      {{{"account_code", "6100"}, {"account_name", "Fuel again"}, {"account_type", "expense"}},
       "Account code 6100 is already in use."},
      {{{"account_code", "6200"}, {"account_name", "Odd"}, {"account_type", "cost"}},
       "account_type must be one of asset, liability, equity, income, expense"},
      {{{"account_code", "6200"}, {"account_name", "Odd"}, {"account_type", "expense"},
        {"parent_account_id", parent_of_other}},
       "Choose the parent account from the list."},
      {{{"account_code", "6200"}, {"account_name", "Odd"}, {"account_type", "expense"}, {"parent_account_id", "x1"}},
       "Choose the parent account from the list."},
      {{{"account_code", "6200"}, {"account_name", "  "}, {"account_type", "expense"}},
       "account_code and account_name are required"},
  };
  for (const auto& refusal : refusals) {
    const auto answer = owner.submit_form("/accounting/chart/new", refusal.fields);
    EXPECT_EQ(answer.status, 400) << refusal.sentence;
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr(refusal.sentence));
    EXPECT_THAT(answer.body, HasSubstr("name=\"account_code\"")) << "the form is shown again";
  }
  // Four of the refused forms carried this code, and none may have left a row behind.
  EXPECT_EQ(scalar("SELECT count(*) FROM chart_of_accounts WHERE account_code = '6200'"), 0);

  const auto edit = fmt::format("/accounting/chart/{}/edit", fuel);
  // The shortest possible loop: the account is offered its own id as parent.
  const auto under_itself = owner.submit_form(
      edit, {{"account_name", "Fuel"}, {"account_type", "expense"}, {"parent_account_id", std::to_string(fuel)}});
  EXPECT_EQ(under_itself.status, 400);
  EXPECT_THAT(testing::html_text(under_itself.body),
              HasSubstr("An account can't sit under itself or one of its own sub-accounts."));

  // Saved without the tick box: the account is deactivated.
  EXPECT_EQ(owner.submit_form(edit, {{"account_name", "Fuel and oil"}, {"account_type", "expense"}}).header("Location"),
            edit);
  // Joining both columns into one text checks the new name and the cleared flag together.
  EXPECT_EQ(text(fmt::format("SELECT account_name || ':' || is_active FROM chart_of_accounts WHERE id = {}", fuel)),
            "Fuel and oil:0");
  // A field that is absent from the form gives 422, whereas the blank name in the table above was
  // sent and gives 400.
  EXPECT_EQ(owner.submit_form("/accounting/chart/new", {{"account_name", "No code"}, {"account_type", "asset"}}).status,
            422);
}

TEST_F(LedgerScreens, AnAccountCaughtInAParentLoopIsListedOnTheChartMarkedWithItsEditLink) {
  // The forms refuse a loop, so it is written straight to the table. Fuel goes in first without a
  // parent because Travel needs its id; the update after that closes the circle.
  const auto fuel = insert(
      "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type) "
      "VALUES (?, '6100', 'Fuel', 'expense')",
      business_id_);
  const auto travel = insert(
      "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type, parent_account_id) "
      "VALUES (?, '6110', 'Travel', 'expense', ?)",
      business_id_, fuel);
  (void)insert("UPDATE chart_of_accounts SET parent_account_id = ? WHERE id = ?", travel, fuel);

  const auto page = owner_client().get("/accounting/chart");
  ASSERT_EQ(page.status, 200);
  const auto shown = testing::html_text(page.body);
  EXPECT_THAT(shown, HasSubstr("Fuel"));
  EXPECT_THAT(shown, HasSubstr("Travel"));
  EXPECT_THAT(page.body, HasSubstr(fmt::format("/accounting/chart/{}/edit", fuel)));
  EXPECT_THAT(page.body, HasSubstr(fmt::format("/accounting/chart/{}/edit", travel)));
  // Counts in the raw page, because a class name is not part of the text a reader sees.
  const auto marks = [&](const std::string& html) {
    std::size_t count = 0;
    for (auto at = html.find("chart-unreachable"); at != std::string::npos; at = html.find("chart-unreachable", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_EQ(marks(page.body), 1U) << "the loop's first account is at the top, marked; the other under it";
  EXPECT_THAT(shown, HasSubstr("Caught in a parent loop"));

  (void)insert("UPDATE chart_of_accounts SET parent_account_id = NULL WHERE id = ?", fuel);
  // With its parent cleared, Fuel is an ordinary top account again and Travel simply sits below
  // it, so neither needs a mark.
  EXPECT_EQ(marks(owner_client().get("/accounting/chart").body), 0U) << "a corrected chart has no mark";
}

TEST_F(LedgerScreens, ASystemAccountKeepsItsTypeAndAnotherBusinesssAccountIsNotFound) {
  auto& owner = owner_client();
  const auto cash = account("1000");
  // The name and the tick box are sent in an acceptable form, so the change from asset to expense
  // is the one thing left to refuse.
  const auto answer = owner.submit_form(fmt::format("/accounting/chart/{}/edit", cash),
                                        {{"account_name", "Cash"}, {"account_type", "expense"}, {"is_active", "on"}});
  EXPECT_EQ(answer.status, 400);
  EXPECT_THAT(testing::html_text(answer.body), HasSubstr("'Cash' is a system account — its type can't be changed"));
  EXPECT_EQ(text(fmt::format("SELECT account_type FROM chart_of_accounts WHERE id = {}", cash)), "asset");

  // Both businesses have an account with code 1000, so this address differs from the user's own
  // cash account by its id alone.
  const auto foreign = fmt::format("/accounting/chart/{}/edit", account("1000", other_business_id_));
  EXPECT_EQ(owner.get(foreign).status, 404);
  EXPECT_EQ(owner.submit_form(foreign, {{"account_name", "Mine"}, {"account_type", "asset"}}).status, 404);
  // The refused form asked for the name "Mine"; the stored name shows that the 404 came without a
  // write.
  EXPECT_EQ(text(fmt::format("SELECT account_name FROM chart_of_accounts WHERE id = {}",
                             account("1000", other_business_id_))),
            "Cash");
}

TEST_F(LedgerScreens, AManualEntryPostsOnlyWhenEveryPartIsTheBusinesssAndBalanced) {
  auto& owner = owner_client();
  // March has to be closed before the table below is sent, as one case is refused for that reason
  // alone.
  close_month("2026-03");
  const auto cash = account("1000");
  const auto rent = account("5100");
  const auto foreign = account("5100", other_business_id_);
  // Builds a two-line entry: a debit to the given account and a credit to cash. The extra text is
  // put in right after the description, so it must start with a comma. The doubled braces are how
  // fmt writes a single one.
  const auto entry = [&](const std::string& date, std::int64_t debit_account, Money debit, Money credit,
                         const std::string& extra = "") {
    return fmt::format(R"({{"date": "{}", "description": "Rent"{}, "lines": [
        {{"account_id": {}, "debit": {}}}, {{"account_id": {}, "credit": {}}}]}})",
                       date, extra, debit_account, debit, cash, credit);
  };
  // A body that can't be read into an entry gives 422: a missing field, or 18446744073709551615,
  // which no signed 64-bit number can hold. A readable entry that breaks a rule gives 400. In the
  // last case each debit is 9223372036854775807, the largest value that fits, so the amounts pass
  // one by one and it is their sum that overflows.
  const struct {
    std::string name;
    std::string body;
    int status;
  } cases[] = {
      {"no lines", R"({"date": "2026-07-10", "description": "", "lines": []})", 400},
      {"lines missing", R"({"date": "2026-07-10", "description": ""})", 422},
      {"a line without an account", R"({"date": "2026-07-10", "description": "", "lines": [{"debit": 5}]})", 422},
      {"an amount past 64 bits", fmt::format(R"({{"date": "2026-07-10", "description": "", "lines": [
          {{"account_id": {}, "debit": 18446744073709551615}}]}})", rent), 422},
      {"unequal totals", entry("2026-07-10", rent, 50'000, 40'000), 400},
      {"a closed month", entry("2026-03-10", rent, 50'000, 50'000), 400},
      {"another business's account", entry("2026-07-10", foreign, 50'000, 50'000), 400},
      {"another business's branch", entry("2026-07-10", rent, 50'000, 50'000,
                                          fmt::format(R"(, "branch_id": {})", other_head_office_id_)), 400},
      {"a negative amount", entry("2026-07-10", rent, -50'000, -50'000), 400},
      {"totals beyond 64 bits", fmt::format(R"({{"date": "2026-07-10", "description": "", "lines": [
          {{"account_id": {0}, "debit": 9223372036854775807}}, {{"account_id": {0}, "debit": 9223372036854775807}},
          {{"account_id": {1}, "credit": 1}}]}})", rent, cash), 400},
  };
  for (const auto& refused : cases) {
    EXPECT_EQ(post_entry(owner, refused.body).status, refused.status) << refused.name;
  }
  // A refusal must leave nothing behind, not even an entry without lines.
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE source_type = 'manual_entry'"), 0);
  // Several cases share the status 400, so the logged sentences are what show that these three
  // were refused for the intended reason.
  EXPECT_THAT(log_text(), HasSubstr("Add at least one line"));
  EXPECT_THAT(log_text(), HasSubstr(fmt::format("unknown branch_id: {}", other_head_office_id_)));
  EXPECT_THAT(log_text(), HasSubstr("Those amounts are too large."));

  // The same helper with a balanced July entry and a branch of the business itself, so the
  // refusals above came from their one wrong part.
  const auto posted = post_entry(owner, entry("2026-07-10", rent, 50'000, 50'000,
                                              fmt::format(R"(, "branch_id": {})", second_branch_id_)));
  ASSERT_EQ(posted.status, 200);
  // There were no manual entries a moment ago, so this finds the one just posted.
  const auto id = scalar("SELECT id FROM journal_entries WHERE source_type = 'manual_entry'");
  EXPECT_EQ(nlohmann::json::parse(posted.body),
            (nlohmann::json{{"entryId", id}, {"redirectUrl", "/accounting/journal"}}));
  EXPECT_EQ(scalar(fmt::format("SELECT branch_id FROM journal_entries WHERE id = {}", id)), second_branch_id_);
}

TEST_F(LedgerScreens, AnEntryOfAClosedMonthIsCorrectedTodayAndStaysAsItWas) {
  auto& owner = owner_client();
  // Posted while March is still open; the month is closed further down.
  const auto sale = post_sale(80'000, 2026y / March / 3);
  const auto adjust = fmt::format("/accounting/journal/{}/adjust", sale);
  // The amount stays a text, as a form sends it, and the two accounts can be swapped or repeated
  // from call to call.
  const auto fields = [&](const std::string& amount, std::int64_t debit, std::int64_t credit) {
    return std::map<std::string, std::string>{{"reason", "miscounted"},
                                              {"amount", amount},
                                              {"debit_account_id", std::to_string(debit)},
                                              {"credit_account_id", std::to_string(credit)}};
  };
  const auto revenue = account("4000");
  const auto cash = account("1000");
  // These same fields are accepted further down, so what is refused here is the open month.
  EXPECT_EQ(owner.submit_form(adjust, fields("5000", revenue, cash)).status, 400);
  EXPECT_THAT(log_text(), HasSubstr("Only an entry in a closed or locked period can be adjusted here."));

  close_month("2026-03");
  // From here the month is closed, and each refusal has one thing wrong: a zero amount, the same
  // account on both sides, then an account of the other business.
  EXPECT_EQ(owner.submit_form(adjust, fields("0", revenue, cash)).status, 400);
  EXPECT_THAT(log_text(), HasSubstr("An adjustment must be a positive amount."));
  EXPECT_EQ(owner.submit_form(adjust, fields("5000", cash, cash)).status, 400);
  EXPECT_THAT(log_text(), HasSubstr("An adjustment must move value between two different accounts."));
  EXPECT_EQ(owner.submit_form(adjust, fields("5000", account("4000", other_business_id_), cash)).status, 400);
  EXPECT_EQ(scalar("SELECT count(*) FROM journal_entries WHERE is_adjustment = 1"), 0);

  // Debiting revenue and crediting cash runs against the original sale, so this takes 5,000 off
  // it.
  EXPECT_EQ(owner.submit_form(adjust, fields("5000", revenue, cash)).header("Location"), "/accounting/journal");
  // The correction carries the current date instead of 3 March, so the closed month gains no
  // entry, and it names the sale it corrects. One row is enough to read, as there were no
  // adjustments before.
  EXPECT_EQ(text(fmt::format("SELECT entry_date || ' ' || adjusts_entry_id FROM journal_entries "
                             "WHERE is_adjustment = 1")),
            fmt::format("2026-07-15 {}", sale));
  // The sale keeps its own 80,000, because the correction is a separate entry.
  EXPECT_EQ(scalar(fmt::format("SELECT sum(debit) FROM journal_lines WHERE entry_id = {}", sale)), 80'000);

  // The fields were accepted a moment ago from the owner, so the 404 comes from the entry
  // belonging to another business.
  const auto foreign = other_owner_client().submit_form(adjust, fields("5000", revenue, cash));
  EXPECT_EQ(foreign.status, 404);
}

TEST_F(LedgerScreens, TheJournalFilterShowsWholeEntriesAndLinksOnlyWhatTheUserMayOpen) {
  const auto sale = post_sale(12'345, 2026y / June / 3);
  (void)post_sale(67'890, 2026y / June / 4, "supplier_payment");
  {
    // This entry uses neither 1000 nor 4000, so filtering by revenue must leave it out. Its
    // amount, 999, is what the test then looks for in the page.
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    const std::vector<JournalLineEntry> lines{{.account_id = account("5100"), .debit = 999},
                                              {.account_id = account("1010"), .credit = 999}};
    (void)accounting::post(s, lines, {.source_module = "accounting", .source_id = 0, .date = 2026y / June / 5,
                                      .description = "Rent by phone"});
    s.commit();
  }
  auto& owner = owner_client();
  // The filter is on account 4000, the credit side of a sale. Finding the cash line as well shows
  // that the filter picks entries and does not trim their lines.
  const auto by_cash = owner.get(fmt::format("/accounting/journal?account_id={}", account("4000")));
  ASSERT_EQ(by_cash.status, 200);
  EXPECT_THAT(by_cash.body, HasSubstr("12,345"));
  EXPECT_THAT(by_cash.body, HasSubstr("1000 Cash")) << "the entry's other line is shown too";
  EXPECT_THAT(by_cash.body, Not(HasSubstr("999")));
  EXPECT_THAT(by_cash.body, HasSubstr(fmt::format("/sales/receipt/7")));

  // The owner holds every code; a clerk who may view the books but not pay suppliers gets no payments link.
  const auto clerk_role = add_role("Books", {"accounting.view"});
  auto clerk = signed_in(add_user("clerk", "Ivan", "Okello", clerk_role));
  EXPECT_THAT(owner.get("/accounting/journal").body, HasSubstr("/purchasing/payments"));
  const auto seen_by_clerk = clerk->get("/accounting/journal");
  EXPECT_EQ(seen_by_clerk.status, 200);
  // The clerk does see the supplier payment itself, so the missing link is due to the permission
  // and not to a missing entry.
  EXPECT_THAT(seen_by_clerk.body, HasSubstr("67,890"));
  EXPECT_THAT(seen_by_clerk.body, Not(HasSubstr("/purchasing/payments")));
  // Viewing the books does not include writing to them.
  EXPECT_EQ(clerk->get("/accounting/journal/new").status, 403);

  // Both conditions apply together. The sale fails each of them, being from the sales module and
  // dated 3 June, while the rent entry meets both, its date being the first day included.
  const auto by_module = owner.get("/accounting/journal?source_module=accounting&date_from=2026-06-05");
  EXPECT_THAT(by_module.body, HasSubstr("Rent by phone"));
  EXPECT_THAT(by_module.body, Not(HasSubstr(fmt::format("#{} ·", sale))));
}

// The page reads its entries' lines and closed months for all of them at once: each entry must still show exactly
// its own lines, be offered a correction only in a closed month, and the page stop at the newest 200.
TEST_F(LedgerScreens, TheJournalPageShowsEachOfItsEntriesWithItsOwnLines) {
  {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // Three more than a page holds, so the three oldest must fall off the end.
    for (int i = 0; i < 203; ++i) {
      // The division gives ten entries to a day, so many share a date and their order depends on
      // the id. Entries 0 to 119 fall in March and the other 83 in April, which puts both a closed
      // and an open month on the page.
      const Date day{std::chrono::sys_days{2026y / March / 20} + std::chrono::days{i / 10}};  // March 20 to April 9
      // No two entries have the same amount, so a total shown under the wrong entry is noticed.
      const Money amount = 10'000 + i;
      std::vector<JournalLineEntry> lines{{.account_id = account("1000"), .debit = amount},
                                          {.account_id = account("4000"), .credit = amount}};
      // The entry stays balanced: for the first one the credits are 9,999 and 1 against a debit of
      // 10,000. Mixing two and three lines reveals rows that land in a neighbour's section.
      if (i % 3 == 0) {  // every third entry of three lines
        lines[1].credit = amount - 1;
        lines.push_back({.account_id = account("2100"), .credit = 1});
      }
      (void)accounting::post(s, lines,
                             {.source_module = "sales",
                              .source_id = i + 1,
                              .date = day,
                              .description = "Sale",
                              .source_type = "sales_invoice"});
    }
    s.commit();
  }
  // Closed after the posting, since the ledger would have refused the March entries otherwise.
  close_month("2026-03");
  // The origins offered are the business's own, non-empty ones.
  (void)insert("INSERT INTO journal_entries (business_id, entry_date, source_module, is_reversal, is_closing, "
               "is_adjustment) VALUES (?, '2026-01-05', 'payroll', 0, 0, 0)",
               other_business_id_);
  const auto page = owner_client().get("/accounting/journal");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<option value=\"sales\">sales</option>"));
  // The payroll entry belongs to the other business, so its origin must not be offered here.
  EXPECT_THAT(page.body, Not(HasSubstr("payroll")));

  db::Session s(engine());
  // Reads the entries in the order the page should have, with the number of lines and the largest
  // debit. Each entry has a single debit line, so that debit is also its total.
  auto newest = s.query("SELECT id, entry_date, (SELECT count(*) FROM journal_lines WHERE entry_id = je.id), "
                        "(SELECT max(debit) FROM journal_lines WHERE entry_id = je.id) FROM journal_entries je "
                        "WHERE business_id = ? ORDER BY entry_date DESC, id DESC",
                        business_id_);
  std::size_t at = 0;
  std::size_t shown = 0;
  while (newest.next()) {
    const auto marker = fmt::format("<section class=\"card journal-entry\" id=\"entry-{}\"", newest.int64(0));
    const auto start = page.body.find(marker);
    // Past the page's limit the loop goes on, to make sure that none of the older entries is
    // shown.
    if (shown == JOURNAL_PAGE_ENTRIES) {
      EXPECT_EQ(start, std::string::npos) << "entry " << newest.int64(0) << " is past the page";
      continue;
    }
    ASSERT_NE(start, std::string::npos) << "entry " << newest.int64(0);
    // Each section must start further down than the one before it, which proves the order without
    // reading the dates.
    EXPECT_GT(start, at) << "entry " << newest.int64(0) << " is out of order";
    at = start;
    ++shown;
    // Cuts out this entry's part of the page, up to the next closing tag, so that rows of other
    // entries aren't counted with it.
    const auto section = page.body.substr(start, page.body.find("</section>", start) - start);
    EXPECT_EQ(count_of(section, "<tr><td>"), static_cast<std::size_t>(newest.int64(2))) << "entry " << newest.int64(0);
    EXPECT_THAT(section, HasSubstr(fmt::format("total {}", format_money(newest.int64(3)))));
    // Dates written as year, month and day sort correctly as text, so this comparison is true for
    // the March entries, the closed month, and false for April.
    EXPECT_EQ(section.find("Correct this entry") != std::string::npos, newest.text(1) < "2026-04-01")
        << "entry " << newest.int64(0) << " of " << newest.text(1);
  }
  // The loop would pass without checking anything if the query gave no rows; this makes sure that
  // a full page was compared.
  EXPECT_EQ(shown, JOURNAL_PAGE_ENTRIES);
}

TEST_F(LedgerScreens, ThePagesRenderAndAnotherBusinesssRecordsAreNotReached) {
  auto& owner = owner_client();
  for (const auto* path : {"/accounting/chart", "/accounting/chart/new", "/accounting/journal",
                           "/accounting/journal/new", "/accounting/profit-loss?date_from=2026-01-01"}) {
    EXPECT_EQ(owner.get(path).status, 200) << path;
  }
  EXPECT_EQ(owner.get("/accounting").header("Location"), "/accounting/chart");
  // The routes come from the module's own catalogue and not from a list kept here, so a route
  // added later is tried as well.
  const auto routes = module_catalogue().routers().at("accounting").routes();
  // One record of each kind is needed in the other business, because the ids must be real ones: an
  // id that doesn't exist would be refused whoever asked.
  const auto other_bank = insert("INSERT INTO bank_accounts (business_id, account_name, currency, is_active) "
                                 "VALUES (?, 'Centenary', 'UGX', 1)",
                                 other_business_id_);
  const auto other_line = insert("INSERT INTO bank_transactions (bank_account_id, debit, is_reconciled) "
                                 "VALUES (?, 10, 0)",
                                 other_bank);
  const auto other_entry = insert("INSERT INTO journal_entries (business_id, entry_date, description, is_reversal, is_closing, "
                                  "is_adjustment) "
                                  "VALUES (?, '2026-03-03', 'Theirs', 0, 0, 0)",
                                  other_business_id_);
  // Any period of the other business will do, so the first one found is taken.
  const auto other_period = scalar(fmt::format("SELECT id FROM fiscal_periods WHERE business_id = {} LIMIT 1",
                                               other_business_id_));
  // Closing and reopening name a period the way the period services refuse it (400, or the missing reason).
  EXPECT_THAT(routes_reaching_other_business("accounting", routes,
                                             {.by_name = {{"account_id", account("1000", other_business_id_)},
                                                          {"entry_id", other_entry},
                                                          {"bank_account_id", other_bank},
                                                          {"transaction_id", other_line},
                                                          {"period_id", other_period}}}),
              ::testing::ElementsAre(::testing::HasSubstr("/close"), ::testing::HasSubstr("/reopen")));
}

// A chart made of three levels, an account of a type of its own and two accounts caught in a loop.
TEST(ChartTree, NestsByParentAndListsAccountsThatNeverReachTheTopAtTheTopMarked) {
  // Fills in just the fields that these checks turn on and leaves the others at their defaults.
  const auto make = [](std::int64_t id, std::string code, std::string type, std::optional<std::int64_t> parent) {
    ChartOfAccount account;
    account.id = id;
    account.account_code = std::move(code);
    account.account_type = std::move(type);
    account.parent_account_id = parent;
    return account;
  };
  // 1000 has 1100 and 1050 below it, and 1110 is under 1100. 7000 and 7100 name each other as
  // parent, and 7200 names itself. 1050 is listed after 1100 on purpose, so the expected order can
  // come from the codes alone.
  const std::vector<ChartOfAccount> accounts{
      make(1, "1000", "asset", std::nullopt), make(2, "1100", "asset", 1),  make(3, "1110", "asset", 2),
      make(4, "1050", "asset", 1),            make(5, "9000", "memo", std::nullopt), make(6, "7000", "expense", 7),
      make(7, "7100", "expense", 6),          make(8, "7200", "expense", 8)};
  const auto tree = chart_tree(accounts);
  // The accounts have just three types between them, so the six groups include empty ones for the
  // ordinary types without accounts. The unfamiliar type, memo, gets a group of its own at the
  // end.
  ASSERT_EQ(tree.size(), 6U);
  EXPECT_EQ(tree[0].account_type, "asset");
  ASSERT_EQ(tree[0].nodes.size(), 1U);
  const auto& cash = tree[0].nodes[0];
  ASSERT_EQ(cash.children.size(), 2U);
  EXPECT_EQ(cash.children[0].account.account_code, "1050") << "children by code";
  EXPECT_EQ(cash.children[1].children.at(0).account.id, 3);
  EXPECT_FALSE(cash.unreachable);
  // Expense is the fifth group even though the groups between it and asset are empty, so the
  // position does not depend on which types are in use.
  const auto& expenses = tree[4].nodes;
  ASSERT_EQ(expenses.size(), 2U) << "the looping expense accounts are listed, each once";
  EXPECT_EQ(expenses[0].account.id, 6);
  EXPECT_TRUE(expenses[0].unreachable);
  // 7100 hangs below 7000 and is not repeated at the top, which is why the two looping accounts
  // and 7200 make two top entries and not three.
  ASSERT_EQ(expenses[0].children.size(), 1U);
  EXPECT_EQ(expenses[0].children[0].account.id, 7);
  EXPECT_TRUE(expenses[0].children[0].children.empty()) << "the loop back to 7000 ends";
  EXPECT_EQ(expenses[1].account.id, 8) << "an account that is its own parent";
  EXPECT_TRUE(expenses[1].unreachable);
  EXPECT_TRUE(expenses[1].children.empty());
  EXPECT_EQ(tree[5].account_type, "memo");

  // Walking up from the proposed parent 3 leads through 2 to 1, the account being moved, so the
  // change would close a loop.
  EXPECT_FALSE(parent_keeps_tree(accounts, 1, 3)) << "a grandchild cannot become the parent";
  EXPECT_FALSE(parent_keeps_tree(accounts, 1, 1));
  // From 4 the walk goes to 1 and then to the top without meeting 3, so the move is allowed.
  EXPECT_TRUE(parent_keeps_tree(accounts, 3, 4));
  // From 6 the walk goes to 7 and back to 6 and would never reach the top. It has to stop by
  // itself, and as account 1 was not met on the way the answer is yes.
  EXPECT_TRUE(parent_keeps_tree(accounts, 1, 6)) << "a stored loop above ends the walk";
}

}  // namespace
}  // namespace tavrio::accounting

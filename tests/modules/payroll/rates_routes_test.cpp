// The statutory rates screen over HTTP: seeding offered only while nothing is in force, a check against a new source
// that keeps the old one in the trail, approval behind its own permission before anything else, the sets of another
// business, source addresses that are links only on the web, the replacement forms read row by row, every form value
// the screen refuses (drawn again with its sentence, nothing stored), a replacement a posted run refuses with its
// trail entry kept, and the guards. The clock stands at 09:00 UTC on 15 July 2026.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/modules/payroll/rates_in_force.hpp"
#include "app/modules/payroll/routes.hpp"
#include "app/web/http.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Form fields in their order; a name may repeat, as the band rows post them.
using Rows = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kRatesUrl = "/payroll/rates";

// Fixture for the tests below: a shop with the hr, accounting and payroll modules on and a fixed
// clock. Tests act through HTTP requests and then read the tables with SQL, so both the answer and
// what was stored are checked.
class RatesScreens : public testing::ShopFixture {
 protected:
  // The clock goes in before the base fixture is set up, so anything that setup reads from the
  // clock already gets the fixed time. The modules are enabled last, because they need the
  // businesses the base class creates.
  void SetUp() override {
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"hr", "accounting", "payroll"});
  }
  // Runs in the reverse order of SetUp: the base fixture is taken down while the fixed clock is
  // still in place, and only then is the clock cleared so that it does not leak into the next
  // test.
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // Loads the bare address, without the query flags such as seeded=1 that a redirect carries, so
  // no success sentence is expected on this page.
  testing::HttpResult page(testing::TestClient& client) { return client.get(kRatesUrl); }
  std::string page_text() { return testing::html_text(page(owner_client()).body); }

  // A form post with repeated fields, as the browser sends the band rows.
  testing::HttpResult post_rows(const std::string& path, const Rows& fields) {
    // The token is read from the owner's cookie and sent as the first field, so cookie and form
    // agree. Without a cookie the token is empty. Values are percent-encoded but names are not, so
    // a field name must already be plain form text.
    auto& client = owner_client();
    auto body = fmt::format("{}={}", CSRF_FORM_FIELD,
                            web::percent_encode(client.cookie(CSRF_COOKIE_NAME).value_or("")));
    for (const auto& [name, value] : fields) body += fmt::format("&{}={}", name, web::percent_encode(value));
    return client.request("POST", path, body, "application/x-www-form-urlencoded", {});
  }

  // Gives 303 the first time and 400 once rate rows exist. Tests that need sets call it first and
  // assert the 303, since open_set has nothing to find otherwise.
  testing::HttpResult seed() { return owner_client().submit_form("/payroll/rates/seed"); }

  // The open set of the kind (for LST, of the district; none: the fallback) of the first business.
  std::int64_t open_set(const std::string& kind, const std::optional<std::string>& district = std::nullopt) {
    // District is compared with IS because = never matches NULL in SQL; with nullopt the query
    // finds the rows without a district. The status test leaves out a superseded set that has no
    // end date. The final value() throws when no row matches, so a missing set ends the test
    // there.
    return number("SELECT id FROM statutory_rate_sets WHERE business_id = ? AND kind = ? AND effective_to IS NULL "
                  "AND district IS ? AND status <> 'superseded'",
                  business_id_, kind, district)
        .value();
  }

  std::int64_t other_business_set() {
    // The set is already verified, the state from which approval succeeds for an own set, so a
    // refusal to approve it can be put down to its owner and not to its status.
    return insert("INSERT INTO statutory_rate_sets (business_id, kind, label, effective_from, legal_source, status) "
                  "VALUES (?, 'nssf', 'Their NSSF', '2026-07-01', 'NSSF Act', 'verified')",
                  other_business_id_);
  }

  // How many rows the rate tables and their trail hold: a refusal changes none of them.
  std::array<std::int64_t, 5> stored() {
    // Compares row counts, not contents: an update in place, such as closing a set by giving it an
    // end date, leaves all five numbers the same and needs its own check.
    return {count("statutory_rate_sets"), count("statutory_rate_amendments"), count("paye_brackets"),
            count("nssf_rates"), count("lst_bands")};
  }

  // Someone who holds only the given codes.
  std::unique_ptr<testing::TestClient> holder_of(const std::string& username, const std::vector<std::string>& codes) {
    // The role is named after the user, so two holders in one test get separate roles as long as
    // their usernames differ.
    return signed_in(add_user(username, "Sam", "Holder", add_role(username + " role", codes)));
  }

  // Sets dated 2026-08-01 in the tests start 17 days after this instant, so they are replacements
  // for the future. Moving the clock past that date would change what those tests prove.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{2026y / std::chrono::July / 15} + 9h);
};

// ---- Seeding

TEST_F(RatesScreens, SeedingIsOfferedOnlyWhileNothingIsInForceAndNeverTwice) {
  auto before = page(owner_client());
  ASSERT_EQ(before.status, 200);
  EXPECT_THAT(before.body, HasSubstr("action=\"/payroll/rates/seed\""));
  EXPECT_THAT(testing::html_text(before.body), HasSubstr("No PAYE bands are in force."));

  const auto seeded = seed();
  ASSERT_EQ(seeded.status, 303);
  EXPECT_EQ(seeded.header("Location"), "/payroll/rates?seeded=1");
  EXPECT_EQ(count("statutory_rate_sets"), 5);
  // Follows the redirect by hand, because the query flag in Location is what makes the page show
  // its success sentence.
  const auto after = owner_client().get(seeded.header("Location"));
  EXPECT_THAT(after.body, Not(HasSubstr("action=\"/payroll/rates/seed\"")));
  const auto shown = testing::html_text(after.body);
  EXPECT_THAT(shown, HasSubstr("The rates are seeded."));
  EXPECT_THAT(shown, HasSubstr("5.00 %")) << "rates with two decimals and a percent sign";
  EXPECT_THAT(shown, HasSubstr("Superseded")) << "the legacy schedule, in words";
  EXPECT_THAT(shown, HasSubstr("Verified"));

  // Taken after the first seeding, so the comparison at the end covers the second attempt alone.
  const auto rows = stored();
  // Posts straight to the route although the page no longer offers the form: the refusal has to
  // come from the server and not from the missing button.
  const auto again = seed();
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(testing::html_text(again.body),
              HasSubstr(fmt::format("business {} already has statutory rate rows -- refusing to reseed over them",
                                    business_id_)));
  EXPECT_EQ(stored(), rows);
}

// The row goes into nssf_rates with no rate set behind it. A page that looked only at
// statutory_rate_sets would find nothing and offer seeding again.
TEST_F(RatesScreens, ALegacyRowInForceWithoutAnySetStillTakesTheSeedingAway) {
  (void)insert("INSERT INTO nssf_rates (business_id, employee_rate, employer_rate, effective_from) "
               "VALUES (?, '5.00', '10.00', '2020-01-01')",
               business_id_);
  const auto shown = page(owner_client());
  ASSERT_EQ(shown.status, 200);
  EXPECT_THAT(shown.body, Not(HasSubstr("action=\"/payroll/rates/seed\"")));
  // The employer rate of 10.00 appears on the page, so the form is gone because the row was found
  // and not because the screen came up blank.
  EXPECT_THAT(testing::html_text(shown.body), HasSubstr("10.00 %"));
}

// ---- Checking and approving

TEST_F(RatesScreens, AVerifyWithANewSourceKeepsTheOldAndTheNewInTheTrail) {
  ASSERT_EQ(seed().status, 303);
  const auto nssf = open_set("nssf");
  // Read before the post, which overwrites this column; afterwards the old wording can no longer
  // be taken from the set.
  const auto old_source = text("SELECT legal_source FROM statutory_rate_sets WHERE id = ?", nssf).value();
  // The blanks around the three values are deliberate: the checks below compare with the trimmed
  // text, so storing them as typed would fail.
  const auto answer = owner_client().submit_form(fmt::format("/payroll/rates/sets/{}/verify", nssf),
                                                 {{"notes", "  Read against the gazette  "},
                                                  {"legal_source", "  NSSF (Amendment) Act 2022  "},
                                                  {"source_url", " https://www.nssfug.org/act "}});
  ASSERT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/payroll/rates?verified=1");
  EXPECT_EQ(text("SELECT legal_source FROM statutory_rate_sets WHERE id = ?", nssf), "NSSF (Amendment) Act 2022");
  EXPECT_EQ(text("SELECT source_url FROM statutory_rate_sets WHERE id = ?", nssf), "https://www.nssfug.org/act");
  EXPECT_EQ(text("SELECT verification_notes FROM statutory_rate_sets WHERE id = ?", nssf), "Read against the gazette");
  // Reads the newest 'verified' entry of this set, so an earlier entry of the same action cannot
  // stand in for the one this post wrote.
  const auto detail = text("SELECT detail FROM statutory_rate_amendments WHERE rate_set_id = ? AND action = 'verified' "
                           "ORDER BY id DESC LIMIT 1",
                           nssf)
                          .value();
  EXPECT_THAT(detail, HasSubstr(old_source));
  EXPECT_THAT(detail, HasSubstr("NSSF (Amendment) Act 2022"));

  const auto shown = testing::html_text(owner_client().get(answer.header("Location")).body);
  EXPECT_THAT(shown, HasSubstr("The rate set is verified."));
  // The set itself now holds only the new source, so the old wording on the page shows that the
  // trail is displayed and not just stored.
  EXPECT_THAT(shown, HasSubstr(old_source));
  EXPECT_THAT(shown, HasSubstr("NSSF (Amendment) Act 2022"));
}

// Covers both kinds of blank: a source of three spaces and an empty address. Either one stored as
// typed would wipe out the reference the set already had.
TEST_F(RatesScreens, ABlankSourceOnTheVerifyFormKeepsTheSetsOwn) {
  ASSERT_EQ(seed().status, 303);
  const auto nssf = open_set("nssf");
  // Kept as optionals without value(), so the comparison below also holds for a column that is
  // NULL both before and after.
  const auto source = text("SELECT legal_source FROM statutory_rate_sets WHERE id = ?", nssf);
  const auto address = text("SELECT source_url FROM statutory_rate_sets WHERE id = ?", nssf);
  ASSERT_EQ(owner_client()
                .submit_form(fmt::format("/payroll/rates/sets/{}/verify", nssf),
                             {{"notes", ""}, {"legal_source", "   "}, {"source_url", ""}})
                .status,
            303);
  EXPECT_EQ(text("SELECT legal_source FROM statutory_rate_sets WHERE id = ?", nssf), source);
  EXPECT_EQ(text("SELECT source_url FROM statutory_rate_sets WHERE id = ?", nssf), address);
  // Empty notes are stored as NULL and not as an empty string. Counting with IS NULL in the query
  // tells the two apart.
  EXPECT_EQ(number("SELECT COUNT(*) FROM statutory_rate_sets WHERE id = ? AND verification_notes IS NULL", nssf), 1);
}

TEST_F(RatesScreens, ApprovingAsksForTheApprovalCodeBeforeLookingForTheSet) {
  ASSERT_EQ(seed().status, 303);
  const auto paye = open_set("paye");
  const auto theirs = other_business_set();
  const auto clerk = holder_of("clerk", {"payroll.manage_rates"});
  const auto approver = holder_of("approver", {"payroll.manage_rates", "payroll.approve"});
  struct Case {
    testing::TestClient* client;
    std::int64_t set;
    int status;
  };
  // The order matters: the one approval that succeeds comes last, so the refusals before it meet a
  // set that could still be approved. The clerk gets 403 for an own set, a foreign set and an id
  // meant to match no row, so the answer does not reveal which of them exist. Only with the
  // approval code does the foreign set become a 404.
  for (const auto& [client, set, status] : {
           Case{clerk.get(), paye, 403},
           Case{clerk.get(), theirs, 403},
           Case{clerk.get(), 999'999, 403},
           Case{approver.get(), theirs, 404},
           Case{approver.get(), paye, 303},
       }) {
    // The same padded fields go out in each case; only the last one is stored, and the checks
    // below expect its name and notes trimmed.
    const auto answer = client->submit_form(fmt::format("/payroll/rates/sets/{}/approve", set),
                                            {{"notes", " Checked "}, {"approved_by_name", " A. Nakato "}});
    EXPECT_EQ(answer.status, status) << set;
  }
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: payroll.approve"));
  EXPECT_EQ(text("SELECT status FROM statutory_rate_sets WHERE id = ?", paye), "approved");
  EXPECT_EQ(text("SELECT approved_by_name FROM statutory_rate_sets WHERE id = ?", paye), "A. Nakato");
  EXPECT_EQ(text("SELECT approval_notes FROM statutory_rate_sets WHERE id = ?", paye), "Checked");
  // Neither the clerk's 403 nor the approver's 404 changed the other business's set.
  EXPECT_EQ(text("SELECT status FROM statutory_rate_sets WHERE id = ?", theirs), "verified");

  // The closing quote ties the match to the end of an attribute value, so it finds a form address
  // and not the word in running text. The clerk may still open the page, since viewing needs only
  // payroll.manage_rates.
  EXPECT_THAT(page(*clerk).body, Not(HasSubstr("/approve\""))) << "no approval form without the code";
  const auto shown = page(*approver);
  // The NSSF set is still waiting, so its form must be there. This shows that the approver does
  // see approval forms, which gives the missing PAYE form below its meaning.
  EXPECT_THAT(shown.body, HasSubstr(fmt::format("/payroll/rates/sets/{}/approve\"", open_set("nssf"))));
  EXPECT_THAT(shown.body, Not(HasSubstr(fmt::format("/payroll/rates/sets/{}/approve\"", paye))))
      << "an approved set is not offered again";
  EXPECT_THAT(testing::html_text(shown.body), HasSubstr("A. Nakato"));
}

TEST_F(RatesScreens, ApprovingADraftComesBackWithTheReason) {
  // Written directly with SQL and without seeding, so the set is a draft from the start and no
  // verify step has touched it.
  const auto draft = insert(
      "INSERT INTO statutory_rate_sets (business_id, kind, label, effective_from, legal_source, status) "
      "VALUES (?, 'nssf', 'NSSF from August', '2026-08-01', 'NSSF Act', 'draft')",
      business_id_);
  const auto rows = stored();
  // The owner gets past the permission check and the set belongs to the first business, so the 400
  // comes from the draft status alone.
  const auto answer = owner_client().submit_form(fmt::format("/payroll/rates/sets/{}/approve", draft));
  EXPECT_EQ(answer.status, 400);
  EXPECT_THAT(testing::html_text(answer.body),
              HasSubstr("NSSF from August is draft; it must be verified against its legal source before approval"));
  EXPECT_EQ(stored(), rows);
}

TEST_F(RatesScreens, OnlyAWebAddressIsALink) {
  struct Case {
    std::string address;
    bool link;
  };
  for (const auto& [address, link] :
       {Case{"javascript:alert(1)", false}, Case{"JavaScript:alert(1)", false}, Case{"data:text/html,hello", false},
        Case{"www.ura.go.ug", false}, Case{"https://www.ura.go.ug/paye", true}, Case{"HTTP://ura.go.ug", true}}) {
    // One row per round, deleted at the end of it, so the page never carries an address from an
    // earlier case.
    const auto set = insert("INSERT INTO statutory_rate_sets (business_id, kind, label, effective_from, source_url) "
                            "VALUES (?, 'nssf', 'Sourced', '2026-07-01', ?)",
                            business_id_, address);
    const auto shown = page(owner_client());
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body.find("href=\"" + address + "\"") != std::string::npos, link) << address;
    // Searches the raw body, which works because these addresses hold nothing that HTML escaping
    // would change. A new case with an ampersand or a quote would have to look for its escaped
    // form.
    EXPECT_THAT(shown.body, HasSubstr(address)) << "shown as text either way";
    (void)insert("DELETE FROM statutory_rate_sets WHERE id = ?", set);
  }
}

// ---- Replacing a table

TEST_F(RatesScreens, ThePayeFormPairsItsRowsByPositionAndLeavesEmptyRowsOut) {
  // Fields of one name form a list, and equal positions form a row. Here lower_bound has five
  // values and the other three names have four, so the fifth lower bound, 5000000, has no partners
  // and is dropped. The fourth row is complete except for its rate and is dropped as well, which
  // leaves three brackets.
  const auto answer = post_rows("/payroll/rates/paye", {
                                                           {"effective_from", "2026-08-01"},
                                                           {"label", "  PAYE from August  "},
                                                           {"legal_source", "Income Tax Act"},
                                                           {"source_url", ""},
                                                           {"lower_bound", "0"},
                                                           {"upper_bound", "235,000"},
                                                           {"rate", "0"},
                                                           {"residency", ""},
                                                           {"lower_bound", "235000"},
                                                           {"upper_bound", ""},
                                                           {"rate", "10.5"},
                                                           {"residency", "resident"},
                                                           {"lower_bound", "0"},
                                                           {"upper_bound", ""},
                                                           {"rate", "15"},
                                                           {"residency", "non_resident"},
                                                           {"lower_bound", "900000"},
                                                           {"upper_bound", ""},
                                                           {"rate", ""},
                                                           {"residency", "resident"},
                                                           {"lower_bound", "5000000"},
                                                       });
  ASSERT_EQ(answer.status, 303) << testing::html_text(answer.body);
  EXPECT_EQ(answer.header("Location"), "/payroll/rates?paye_saved=1");
  // Looking the set up by the trimmed label also proves the trimming: with the blanks kept there
  // is no match and value() throws.
  const auto set = number("SELECT id FROM statutory_rate_sets WHERE label = 'PAYE from August'").value();
  EXPECT_EQ(text("SELECT status FROM statutory_rate_sets WHERE id = ?", set), "draft");
  // The inner query fixes the order before the rows are joined: residency descending puts resident
  // before non_resident, then the lower bound rises. The typed rates 0, 10.5 and 15 come back with
  // two decimals as 0.00, 10.50 and 15.00.
  EXPECT_EQ(text("SELECT group_concat(residency || ':' || lower_bound || ':' || rate, ' ') FROM "
                 "(SELECT * FROM paye_brackets WHERE rate_set_id = ? ORDER BY residency DESC, lower_bound)",
                 set),
            "resident:0:0.00 resident:235000:10.50 non_resident:0:15.00")
      << "an empty residency is resident; a row without its rate and one past the shortest list are left out";
  const auto shown = testing::html_text(owner_client().get(answer.header("Location")).body);
  EXPECT_THAT(shown,
              HasSubstr("The new PAYE schedule is saved as a draft; verify and approve it before payroll uses it."));
  EXPECT_THAT(shown, HasSubstr("Draft"));
}

TEST_F(RatesScreens, TheNssfAndLstFormsSaveDraftsFromTheirDate) {
  const auto nssf = owner_client().submit_form("/payroll/rates/nssf", {{"employee_rate", "5"},
                                                                       {"employer_rate", "10.00"},
                                                                       {"ceiling", ""},
                                                                       {"effective_from", "2026-08-01"},
                                                                       {"legal_source", " NSSF Act "},
                                                                       {"source_url", ""}});
  ASSERT_EQ(nssf.status, 303) << testing::html_text(nssf.body);
  EXPECT_EQ(nssf.header("Location"), "/payroll/rates?nssf_saved=1");
  // No WHERE is needed, because this test does not seed and the table holds just the row from this
  // form. IFNULL is needed, because joining a NULL ceiling with || would turn the whole text into
  // NULL.
  EXPECT_EQ(text("SELECT employee_rate || '/' || employer_rate || '/' || IFNULL(ceiling, 'none') FROM nssf_rates"),
            "5.00/10.00/none");
  EXPECT_EQ(text("SELECT legal_source FROM statutory_rate_sets WHERE kind = 'nssf'"), "NSSF Act");

  // District and months are sent once and apply to each band, while the three band fields repeat.
  // The months text " 8, ,9 " has an empty item in the middle that is skipped, giving [8, 9]. The
  // third band is blank throughout and is left out.
  const auto lst = post_rows("/payroll/rates/lst", {{"effective_from", "2026-08-01"},
                                                    {"district", "Wakiso"},
                                                    {"deduction_months", " 8, ,9 "},
                                                    {"income_lower_bound", "0"},
                                                    {"income_upper_bound", "100,000"},
                                                    {"annual_amount", "0"},
                                                    {"income_lower_bound", "100001"},
                                                    {"income_upper_bound", ""},
                                                    {"annual_amount", "10,000"},
                                                    {"income_lower_bound", ""},
                                                    {"income_upper_bound", ""},
                                                    {"annual_amount", ""}});
  ASSERT_EQ(lst.status, 303) << testing::html_text(lst.body);
  EXPECT_EQ(lst.header("Location"), "/payroll/rates?lst_saved=1");
  // Two bands remain, both with the single district and month list. The amount typed as 10,000 is
  // stored as 10000, so the thousands comma is accepted on input and not kept.
  EXPECT_EQ(text("SELECT group_concat(district || ':' || income_lower_bound || ':' || annual_amount || ':' || "
                 "deduction_months, ' ') FROM (SELECT * FROM lst_bands ORDER BY income_lower_bound)"),
            "Wakiso:0:0:[8, 9] Wakiso:100001:10000:[8, 9]");
  EXPECT_THAT(testing::html_text(owner_client().get(lst.header("Location")).body),
              HasSubstr("The new LST schedule is saved as a draft"));
}

// Every value the forms cannot take comes back on the page with its sentence, the refused form keeping it.
TEST_F(RatesScreens, AValueTheFormsCannotTakeIsRefusedWithItsSentenceAndNothingIsStored) {
  // Seeding first gives the refused forms open sets that a half-finished replacement could close;
  // on empty tables that damage could not show.
  ASSERT_EQ(seed().status, 303);
  // Builds a form that is valid except for what the case puts in, so the expected sentence can
  // only come from that value. The two builders below work the same way.
  const auto paye = [&](const std::string& lower, const std::string& rate) {
    return Rows{{"effective_from", "2026-08-01"},
                {"lower_bound", lower},
                {"upper_bound", ""},
                {"rate", rate},
                {"residency", "resident"}};
  };
  const auto lst = [](const std::string& district, const std::string& months) {
    return Rows{{"effective_from", "2026-08-01"}, {"district", district},     {"deduction_months", months},
                {"income_lower_bound", "0"},      {"income_upper_bound", ""}, {"annual_amount", "10000"}};
  };
  const auto nssf = [](const std::string& employee_rate, const std::string& ceiling, const std::string& from) {
    return Rows{
        {"employee_rate", employee_rate}, {"employer_rate", "10"}, {"ceiling", ceiling}, {"effective_from", from}};
  };
  // These sentences come from the payroll module's own constants, so rewording them there does not
  // break the test. The date and district sentences are written out here and must be changed along
  // with the screen.
  const std::string rate_refusal(payroll::RATE_REFUSAL);
  const std::string amount_refusal(payroll::AMOUNT_REFUSAL);
  const std::string months_refusal(payroll::MONTHS_REFUSAL);
  const std::string date_refusal = "Enter the date the new rates apply from.";
  struct Case {
    std::string path;
    Rows fields;
    std::string sentence;
    std::string kept;  // a typed value the page shows again
  };
  // Rates must lie between 0 and 100 with at most two decimals: -1, 100.01 and 5.125 each break
  // one of these rules. Amounts are whole and not negative, so 1.5 and -5 fail. Months run from 1
  // to 12 without repeats, so 0, 13 and 7,7 fail. 2026-02-30 is well formed but no real day, and
  // it gets the same sentence as an empty date.
  for (const auto& [path, fields, sentence, kept] : {
           Case{"/payroll/rates/paye", paye("0", "-1"), rate_refusal, "value=\"-1\""},
           Case{"/payroll/rates/paye", paye("0", "100.01"), rate_refusal, "value=\"100.01\""},
           Case{"/payroll/rates/paye", paye("0", "5.125"), rate_refusal, "value=\"5.125\""},
           Case{"/payroll/rates/paye", paye("0", "abc"), rate_refusal, "value=\"abc\""},
           Case{"/payroll/rates/paye", paye("12x", "10"), amount_refusal, "value=\"12x\""},
           Case{"/payroll/rates/paye", {{"effective_from", "2026-02-30"}}, date_refusal, "value=\"2026-02-30\""},
           Case{"/payroll/rates/lst", lst("Kampala", "0"), months_refusal, "value=\"0\""},
           Case{"/payroll/rates/lst", lst("Kampala", "13"), months_refusal, "value=\"13\""},
           Case{"/payroll/rates/lst", lst("Kampala", "7,7"), months_refusal, "value=\"7,7\""},
           Case{"/payroll/rates/lst", lst("Kampala", "7,x"), months_refusal, "value=\"7,x\""},
           Case{"/payroll/rates/lst", lst("Atlantis", "7,8,9,10"), "Unknown district: Atlantis", "Atlantis"},
           Case{"/payroll/rates/nssf", nssf("5", "-5", "2026-08-01"), amount_refusal, "value=\"-5\""},
           Case{"/payroll/rates/nssf", nssf("5", "1.5", "2026-08-01"), amount_refusal, "value=\"1.5\""},
           Case{"/payroll/rates/nssf", nssf("abc", "", "2026-08-01"), rate_refusal, "value=\"abc\""},
           Case{"/payroll/rates/nssf", nssf("5", "", ""), date_refusal, "value=\"5\""},
       }) {
    // Taken anew for each case, so a case that wrongly stores something is reported once and does
    // not fail the ones after it.
    const auto rows = stored();
    const auto answer = post_rows(path, fields);
    EXPECT_EQ(answer.status, 400) << path << " " << sentence;
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr(sentence)) << path;
    // Checked against the raw body, because most of these are value attributes, while the sentence
    // above is looked for in the page's text.
    EXPECT_THAT(answer.body, HasSubstr(kept)) << path << " " << sentence;
    EXPECT_EQ(stored(), rows) << path << " " << sentence;
  }
  // Closing a set is an update that the row counts cannot show, so it is checked here. Superseded
  // sets are left out because they may rightly carry an end date.
  EXPECT_EQ(number("SELECT COUNT(*) FROM statutory_rate_sets WHERE effective_to IS NOT NULL AND status <> "
                   "'superseded'"),
            0)
      << "no set was closed";
}

TEST_F(RatesScreens, AReplacementReachingBackOverAPostedRunIsRefusedAndTheTrailKeepsTheRefusal) {
  ASSERT_EQ(seed().status, 303);
  // Seeding leaves a Kampala set beside a fallback without a district. Only the Kampala set is
  // tied to the posted July run inserted below.
  const auto kampala = open_set("lst", "Kampala");
  const auto label = text("SELECT label FROM statutory_rate_sets WHERE id = ?", kampala).value();
  (void)insert("INSERT INTO payroll_runs (business_id, branch_id, run_number, period_month, period_year, status, "
               "lst_rate_set_id) VALUES (?, ?, 'PR-2026-07', 7, 2026, 'paid', ?)",
               business_id_, head_office_id_, kampala);
  // Both posts send the same form apart from the start date, so the date alone decides between
  // refusal and acceptance.
  const auto kampala_lst = [](const std::string& from) {
    return Rows{{"effective_from", from},
                {"district", "Kampala"},
                {"deduction_months", "7,8,9,10"},
                {"income_lower_bound", "0"},
                {"income_upper_bound", ""},
                {"annual_amount", "100000"},
                {"legal_source", "Local Governments Act"}};
  };
  const auto sets = count("statutory_rate_sets");
  // 31 July is the last day of the run's period and so the latest date that must still be refused;
  // 1 August, posted further down, is the first one allowed.
  const auto refused = post_rows("/payroll/rates/lst", kampala_lst("2026-07-31"));
  EXPECT_EQ(refused.status, 400);
  const auto shown = testing::html_text(refused.body);
  EXPECT_THAT(shown, HasSubstr(fmt::format("{} was applied by a posted payroll run for the period ending 31 Jul 2026. "
                                           "A replacement can only take effect after that date; to correct a posted "
                                           "run, reverse it and calculate an amendment run.",
                                           label)));
  EXPECT_THAT(shown, HasSubstr("Change refused")) << "the page shows the trail after the rollback";
  // Only the sets are counted here. stored() would not fit, because this refusal is meant to add
  // one row to the trail.
  EXPECT_EQ(count("statutory_rate_sets"), sets);
  // The text is placed after FROM in the counting query, so a WHERE clause can follow the table
  // name. The id is an integer, which makes it fit to be formatted into the SQL.
  EXPECT_EQ(count(fmt::format("statutory_rate_amendments WHERE rate_set_id = {} AND action = 'edit_refused'", kampala)),
            1);
  EXPECT_EQ(text("SELECT IFNULL(effective_to, 'open') FROM statutory_rate_sets WHERE id = ?", kampala), "open");

  const auto accepted = post_rows("/payroll/rates/lst", kampala_lst("2026-08-01"));
  ASSERT_EQ(accepted.status, 303) << testing::html_text(accepted.body);
  // The old set ends the day before the new one starts, 2026-07-31 against 2026-08-01, so no day
  // has two Kampala schedules and none is left without one.
  EXPECT_EQ(text("SELECT effective_to FROM statutory_rate_sets WHERE id = ?", kampala), "2026-07-31");
  // The lookup now finds the new draft, since open_set leaves out sets with an end date but
  // accepts a draft.
  EXPECT_NE(open_set("lst", "Kampala"), kampala);
  EXPECT_EQ(text("SELECT IFNULL(effective_to, 'open') FROM statutory_rate_sets WHERE id = ?", open_set("lst")), "open")
      << "the fallback schedule stays open";
}

// ---- Guards

TEST_F(RatesScreens, EveryRouteNeedsTheRatesCodeAndHidesWhileTheModuleIsOff) {
  ASSERT_EQ(seed().status, 303);
  const auto mine = open_set("nssf");
  // Holds the approval code without the rates code. The approve route is in the list below too, so
  // it must ask for both codes and not just for its own.
  const auto approver_only = holder_of("approver", {"payroll.approve"});
  EXPECT_EQ(page(*approver_only).status, 403);
  // The posts carry no form values and still get 403, not 400, so the permission is checked before
  // the fields are read.
  for (const auto& path : {std::string("/payroll/rates/seed"), fmt::format("/payroll/rates/sets/{}/verify", mine),
                           fmt::format("/payroll/rates/sets/{}/approve", mine), std::string("/payroll/rates/paye"),
                           std::string("/payroll/rates/nssf"), std::string("/payroll/rates/lst")}) {
    EXPECT_EQ(approver_only->submit_form(path).status, 403) << path;
  }
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: payroll.manage_rates"));

  const auto routes = web::Router("/payroll").include(payroll::router()).routes();
  // This probe must run while the module is still on. Once it is switched off, a route would be
  // hidden for that reason and the result would say nothing about ownership.
  EXPECT_THAT(routes_reaching_other_business("payroll", routes, {.id = other_business_set()}), IsEmpty());
  disable_module("payroll");
  // Uses a set of the own business, so a route that stays hidden does so because the module is off
  // and not because the id belongs to someone else.
  EXPECT_THAT(routes_open_while_switched_off("payroll", routes, {.id = mine}), IsEmpty());
}

}  // namespace
}  // namespace tavrio

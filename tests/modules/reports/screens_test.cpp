// The report screens through real HTTP: the catalogue and its favourites, the refusals, paging, the branch a run
// gets, how failures show, and the seeding of the catalogue table. Probe reports installed beside the real ones
// give results of every shape.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cctype>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/core/reports/reports.hpp"
#include "app/db/session.hpp"
#include "app/core/modules/registry.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/inventory/stock.hpp"
#include "main/modules.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio::reports {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Every probe sits in the accounting module and needs just reports.view, so a test that fails on
// access has changed the role or the module, not the probe.
ReportSpec probe(std::string key, ReportRun run) {
  return {.key = std::move(key),
          .name = "Probe",
          .module = "accounting",
          .description = "A probe.",
          .required_permission = "reports.view",
          .run = std::move(run)};
}

// Runs the screens against a shop with the accounting and reports modules switched on and a seeded
// chart of accounts. Other modules stay off unless a test enables them.
class ReportScreens : public testing::ShopFixture {
 protected:
  // The clock is fixed before the base set-up, so whatever asks it for the time there already gets
  // 15 June 2026. The chart is committed because requests read it through sessions of their own.
  void SetUp() override {
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"accounting", "reports"});
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    accounting::seed_accounting(s, business_id_, 2026y / std::chrono::June / 15);
    s.commit();
  }
  // The base is torn down while the fixed clock is still in place. The clock is then removed so
  // that it does not reach the next test.
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // The real reports and the probes.
  static void install_probes() {
    // Installing replaces the whole registry, so the list starts from the reports already there.
    // Installing the probes alone would drop the real ones.
    auto reports = all_reports();
    // 250 rows make pages of 100, 100 and 50. Only the fourth row has the key late, so a table
    // that reads its columns from the first row would miss it.
    reports.push_back(probe("probe_many", [](db::Session&, std::int64_t, const ReportParameters&) {
      auto rows = ReportResult::array();
      for (int n = 0; n < 250; ++n) rows.push_back({{"n", n}});
      rows[3]["late"] = "column";
      return rows;
    }));
    // Single values come before the list on purpose: the list must be found as the table wherever
    // it stands, and the values go underneath.
    reports.push_back(probe("probe_mapping", [](db::Session&, std::int64_t, const ReportParameters&) {
      auto lines = ReportResult::array();
      for (int n = 1; n <= 25; ++n) lines.push_back({{"line", n}});
      return ReportResult{{"total", 1'250'000}, {"balanced", true}, {"note", nullptr}, {"lines", lines}};
    }));
    reports.push_back(
        probe("probe_number", [](db::Session&, std::int64_t, const ReportParameters&) { return ReportResult(42); }));
    // Gives back the branch the run received, or null when there was none, so a test can see what
    // the screen passed on.
    reports.push_back(probe("probe_branch", [](db::Session&, std::int64_t, const ReportParameters& parameters) {
      return ReportResult{{"branch", parameters.branch_id ? ReportResult(*parameters.branch_id) : ReportResult()}};
    }));
    // The message stands for internal detail that belongs in the log and not on the page.
    reports.push_back(probe("probe_failure", [](db::Session&, std::int64_t, const ReportParameters&) -> ReportResult {
      throw std::runtime_error("database disk image is malformed");
    }));
    install_reports(std::move(reports));
  }

  // Expects 200 even for a report that fails, because the failure is shown inside the page. The
  // key in the message tells which report broke when a test runs several.
  static std::string run_text(testing::TestClient& client, const std::string& key,
                              const std::map<std::string, std::string>& fields = {}) {
    const auto answer = client.submit_form("/reports/" + key + "/run", fields);
    EXPECT_EQ(answer.status, 200) << key;
    return testing::html_text(answer.body);
  }

  // Opens a session of its own, so it sees what the request committed. -1 stands for no value and
  // cannot be mistaken for a count of 0.
  std::int64_t scalar(const std::string& sql) {
    db::Session s(engine());
    return s.scalar_int64(sql).value_or(-1);
  }

  // Noon is far enough from midnight that a shift of a few hours leaves the date at 15 June.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{2026y / std::chrono::June / 15} + 12h);
};

// The same address both adds and removes a star, depending on whether the row exists. Each post
// answers with a redirect to the list.
TEST_F(ReportScreens, TheCatalogueListsTheAccountingReportsAndStarringTwiceUnstars) {
  auto& owner = owner_client();
  const auto home = owner.get("/reports");
  ASSERT_EQ(home.status, 200);
  const auto text = testing::html_text(home.body);
  EXPECT_THAT(text, HasSubstr("Accounting"));
  EXPECT_THAT(text, HasSubstr("Trial Balance"));
  EXPECT_THAT(text, HasSubstr("Prior Period Adjustments"));
  EXPECT_THAT(text, Not(HasSubstr("Favourites"))) << "nothing starred yet";

  const auto starred = owner.submit_form("/reports/trial_balance/favourite");
  EXPECT_EQ(starred.status, 303);
  EXPECT_EQ(starred.header("Location"), "/reports");
  const auto with_favourite = testing::html_text(owner.get("/reports").body);
  ASSERT_THAT(with_favourite, HasSubstr("Favourites"));
  // The search includes the heading's markup, so the same words elsewhere on the page do not
  // affect the order.
  EXPECT_LT(with_favourite.find("card-title\">Favourites"), with_favourite.find("card-title\">Accounting"))
      << "the favourites come first";
  EXPECT_EQ(scalar("SELECT count(*) FROM saved_reports WHERE report_key = 'trial_balance'"), 1);

  EXPECT_EQ(owner.submit_form("/reports/trial_balance/favourite").header("Location"), "/reports");
  // Unstarring deletes the row instead of marking it, so the table is empty again.
  EXPECT_EQ(scalar("SELECT count(*) FROM saved_reports"), 0);
  EXPECT_THAT(testing::html_text(owner.get("/reports").body), Not(HasSubstr("Favourites")));
}

// The list of reports is drawn once and then reused: each person still sees his own stars, and each session's star
// buttons post that session's own form token.
TEST_F(ReportScreens, EachSessionSeesItsOwnStarsAndPostsItsOwnToken) {
  // Both users share one role and therefore the same list of reports. Whatever differs between
  // their pages must come from the person or the session.
  const auto viewer_role = add_role("Viewer", {"reports.view", "accounting.view"});
  auto first = signed_in(add_user("first", "Ann", "Akello", viewer_role));
  auto second = signed_in(add_user("second", "Peter", "Okello", viewer_role));
  // Builds the exact hidden field from the client's own cookie, so a page drawn with another
  // session's token does not match.
  const auto token_field = [](const testing::TestClient& client) {
    return "name=\"csrf_token\" value=\"" + client.cookie("tavrio_csrf").value_or("") + "\"";
  };
  // Both load the list before anyone stars, so the reused copy already exists when the first
  // user's star has to appear.
  ASSERT_EQ(first->get("/reports").status, 200);
  ASSERT_EQ(second->get("/reports").status, 200);
  EXPECT_EQ(first->submit_form("/reports/trial_balance/favourite").status, 303);

  const auto first_page = first->get("/reports").body;
  const auto second_page = second->get("/reports").body;
  EXPECT_THAT(testing::html_text(first_page), HasSubstr("Favourites"));
  EXPECT_THAT(testing::html_text(second_page), Not(HasSubstr("Favourites"))) << "a star is its own person's";
  EXPECT_THAT(first_page, HasSubstr(token_field(*first)));
  EXPECT_THAT(second_page, HasSubstr(token_field(*second)));
  // Finding the right token is not enough. The first user's token must also be absent, or it would
  // have been reused along with the list.
  EXPECT_THAT(second_page, Not(HasSubstr(token_field(*first))));
}

// The page gives a status and the log gives the reason, so both are checked.
TEST_F(ReportScreens, RefusalsAnswerTheirStatusAndLogTheirDetail) {
  // Seeing accounting is not enough: without reports.view even the list is closed.
  const auto clerk_role = add_role("Clerk", {"accounting.view"});
  auto clerk = signed_in(add_user("clerk", "Peter", "Okello", clerk_role));
  EXPECT_EQ(clerk->get("/reports").status, 403);
  EXPECT_EQ(clerk->get("/reports/trial_balance").status, 403);
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: reports.view"));

  auto& owner = owner_client();
  EXPECT_EQ(owner.get("/reports/no_such_report").status, 404);
  EXPECT_EQ(owner.submit_form("/reports/no_such_report/favourite").status, 404);
  EXPECT_EQ(owner.submit_form("/reports/no_such_report/run").status, 404);
  // The sales module is not enabled in this fixture, so its page answers like an unknown one, even
  // for the owner.
  EXPECT_EQ(owner.get("/reports/daily-summary").status, 404) << "the daily summary comes with the sales module";
  EXPECT_THAT(log_text(), HasSubstr("Report not found"));

  // Text that cannot be read is refused with 422 instead of being ignored. Ignoring a bad date
  // would run the report over a period nobody asked for.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> malformed = {
      {{{"date_from", "2026-13-01"}}, "Invalid from date"},
      {{{"date_to", "yesterday"}}, "Invalid to date"},
      {{{"branch_id", "head office"}}, "Invalid branch"},
  };
  for (const auto& [fields, detail] : malformed) {
    EXPECT_EQ(owner.submit_form("/reports/trial_balance/run", fields).status, 422) << detail;
    EXPECT_THAT(log_text(), HasSubstr(detail));
  }
  // post_form sends the fields as they are, while submit_form adds the token. This is the case
  // without one.
  EXPECT_EQ(owner.post_form("/reports/trial_balance/run", {}).status, 403) << "no CSRF token";
  EXPECT_EQ(owner.post_form("/reports/trial_balance/favourite", {}).status, 403);
  // The refused posts must leave nothing behind, neither for an unknown report nor for a missing
  // token.
  EXPECT_EQ(scalar("SELECT count(*) FROM saved_reports"), 0);

  // Switching off the module hides its reports at once from the page, the run and the list,
  // whatever the role holds.
  disable_module("accounting");
  EXPECT_EQ(owner.get("/reports/trial_balance").status, 404) << "a report of a switched-off module";
  EXPECT_EQ(owner.submit_form("/reports/trial_balance/run").status, 404);
  EXPECT_THAT(testing::html_text(owner.get("/reports").body), Not(HasSubstr("Trial Balance")));
}

// Besides reports.view, which opens the screens, a report can ask for a code of its own. Both the
// list and the page must respect it.
TEST_F(ReportScreens, AReportIsVisibleOnlyToARoleHoldingItsExactCode) {
  install_probes();
  auto reports = all_reports();
  reports.push_back({.key = "probe_guarded",
                     .name = "Guarded probe",
                     .module = "accounting",
                     .description = "Needs its own code.",
                     .required_permission = "accounting.close_period",
                     .run = [](db::Session&, std::int64_t, const ReportParameters&) { return ReportResult(1); }});
  install_reports(std::move(reports));
  const auto viewer_role = add_role("Viewer", {"reports.view"});
  auto viewer = signed_in(add_user("viewer", "Ann", "Akello", viewer_role));
  EXPECT_THAT(testing::html_text(viewer->get("/reports").body), Not(HasSubstr("Guarded probe")));
  // 404 and not 403, so the answer does not confirm that a report with this key exists.
  EXPECT_EQ(viewer->get("/reports/probe_guarded").status, 404);
  auto& owner = owner_client();
  EXPECT_THAT(testing::html_text(owner.get("/reports").body), HasSubstr("Guarded probe"));

  // The code granted on the roles screen shows the report at the very next request.
  const auto grant = "role_name=Viewer&permissions=reports.view&permissions=accounting.close_period&csrf_token=" +
                     owner.cookie("tavrio_csrf").value_or("");
  EXPECT_EQ(owner.request("POST", "/core/roles/" + std::to_string(viewer_role) + "/edit", grant,
                          "application/x-www-form-urlencoded", {})
                .status,
            303);
  // The viewer keeps the same session. The new permission must count without signing in again, so
  // a list drawn for the old role may not be reused.
  EXPECT_THAT(testing::html_text(viewer->get("/reports").body), HasSubstr("Guarded probe"));
  EXPECT_EQ(viewer->get("/reports/probe_guarded").status, 200);

  // A registry installed afresh is what the home lists from then on.
  auto without_probe = all_reports();
  // Takes out just the guarded report and installs the rest. The list drawn earlier has to give
  // way to the new registry.
  std::erase_if(without_probe, [](const ReportSpec& report) { return report.key == "probe_guarded"; });
  install_reports(std::move(without_probe));
  EXPECT_THAT(testing::html_text(owner.get("/reports").body), Not(HasSubstr("Guarded probe")));
}

// Checks the first, last and past-the-end pages of 250 rows, and which links each of them offers.
TEST_F(ReportScreens, ResultsArePagedAHundredRowsAtATime) {
  install_probes();
  auto& owner = owner_client();
  // None of these is a whole number of at least 1, so each shows page 1, with a link forward but
  // none back.
  for (const auto* page : {"0", "-1", "x", ""}) {
    const auto text = run_text(owner, "probe_many", {{"page", page}});
    EXPECT_THAT(text, HasSubstr("Page 1")) << page;
    EXPECT_THAT(text, Not(HasSubstr("Previous"))) << page;
    EXPECT_THAT(text, HasSubstr("Next")) << page;
  }
  // Page 3 holds rows 200 to 249: the last value is there and 199, the end of page 2, is not.
  const auto last = owner.submit_form("/reports/probe_many/run", {{"page", "3"}}).body;
  EXPECT_THAT(last, HasSubstr("<td class=\"num\">249</td>"));
  EXPECT_THAT(last, Not(HasSubstr("<td class=\"num\">199</td>")));
  EXPECT_THAT(last, Not(HasSubstr(">Next<")));
  // One page too far is no error. It says so and keeps the link back, so the user is not stuck.
  const auto past_the_end = run_text(owner, "probe_many", {{"page", "4"}});
  EXPECT_THAT(past_the_end, HasSubstr("Nothing to show on this page"));
  EXPECT_THAT(past_the_end, HasSubstr("Previous"));
  EXPECT_THAT(past_the_end, Not(HasSubstr("Next")));
  // This number still fits in 64 bits, so it counts as a real page far past the end and does not
  // fall back to page 1.
  EXPECT_THAT(run_text(owner, "probe_many", {{"page", "99999999999999999"}}), HasSubstr("Nothing to show"));
  // late first occurs in the fourth row, so its column comes after N although the first rows have
  // no value for it.
  EXPECT_THAT(owner.submit_form("/reports/probe_many/run").body,
              HasSubstr("<th scope=\"col\">N</th><th scope=\"col\">Late</th>"))
      << "the columns in the order they first appear";
}

// Lists, mappings and single values all end up as a table, so a report need not prepare its result
// for the screen.
TEST_F(ReportScreens, EveryShapeOfResultBecomesATable) {
  install_probes();
  auto& owner = owner_client();
  const auto mapping = owner.submit_form("/reports/probe_mapping/run").body;
  // The row closes right after this header, which proves that the single values did not become
  // columns.
  EXPECT_THAT(mapping, HasSubstr("<th scope=\"col\">Line</th></tr>")) << "the rows it carries are the table";
  EXPECT_THAT(mapping, HasSubstr("<td class=\"num\">25</td>")) << "25 rows fit on one page";
  // Values without a matching column are set under the table with their name as a row header. Only
  // the amount is marked as a number; yes/no and empty values are not.
  EXPECT_THAT(mapping, HasSubstr("<th scope=\"row\">Total</th><td colspan=\"1\" class=\"num\">1,250,000</td>"));
  EXPECT_THAT(mapping, HasSubstr("<th scope=\"row\">Balanced</th><td colspan=\"1\">Yes</td>"));
  EXPECT_THAT(mapping, HasSubstr("<th scope=\"row\">Note</th><td colspan=\"1\">—</td>"));
  EXPECT_THAT(mapping, Not(HasSubstr("Metric")));

  const auto number = owner.submit_form("/reports/probe_number/run").body;
  // A bare number has no key to take a heading from, so the column is called Result.
  EXPECT_THAT(number, HasSubstr("<th scope=\"col\">Result</th>"));
  EXPECT_THAT(number, HasSubstr("<td class=\"num\">42</td>"));

  const auto trial = run_text(owner, "trial_balance");
  EXPECT_THAT(trial, HasSubstr("Total debit"));
  EXPECT_THAT(trial, HasSubstr("Balanced"));
  EXPECT_THAT(trial, Not(HasSubstr("total_debit")));
}

// The print marker is on the page before any run. The printed result has to explain itself, so the
// period is written in words and the branch id appears as a name.
TEST_F(ReportScreens, AReportPagePrintsWithTheBusinessThePeriodAndTheBranch) {
  auto& owner = owner_client();
  EXPECT_THAT(owner.get("/reports/trial_balance").body, HasSubstr("data-print-page"));
  const auto printed = run_text(owner, "trial_balance",
                                {{"date_from", "2026-06-01"}, {"date_to", "2026-06-15"},
                                 {"branch_id", std::to_string(head_office_id_)}});
  EXPECT_THAT(printed, HasSubstr("Trial Balance"));
  EXPECT_THAT(printed, HasSubstr("1 Jun 2026 to 15 Jun 2026"));
  EXPECT_THAT(printed, HasSubstr("Head Office"));
}

// The heading comes from the module's name and not its key: crm is shown as Customers.
TEST_F(ReportScreens, TheHomeHeadsEachModuleByItsName) {
  enable_modules({"crm"});
  const auto text = testing::html_text(owner_client().get("/reports").body);
  EXPECT_THAT(text, HasSubstr("Customers"));
  EXPECT_THAT(text, Not(HasSubstr("Crm")));
}

// What a person should never read in a report that found rows: a raw key, an id column, a Metric/Value table.
std::vector<std::string> unreadable_parts(const std::string& body) {
  std::vector<std::string> found;
  // Static, so each pattern is compiled once and not again for every report. It matches headers
  // that hold plain text without nested tags.
  static const std::regex header(R"re(<th scope="(?:col|row)">([^<]*)</th>)re");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), header); it != std::sregex_iterator(); ++it) {
    const auto text = (*it)[1].str();
    // The empty check protects text[0]. The cast is needed because islower is undefined for
    // negative values, which bytes of non-ASCII text can be.
    if (text.find('_') != std::string::npos || text == "Metric" || text == "Id" || text == "ID" ||
        (!text.empty() && std::islower(static_cast<unsigned char>(text[0])) != 0)) {
      found.push_back("header " + text);
    }
  }
  // Looks for a key with an underscore followed by a colon, such as "total_debit: ". A worded
  // label like "Debit: " does not match.
  static const std::regex raw_key(R"re(\b[a-z]+_[a-z_]+: )re");
  if (std::regex_search(body, raw_key)) found.push_back("a raw key in a cell");
  return found;
}

// Switches on every module and runs the whole registry, so a newly added report is checked without
// a change here.
TEST_F(ReportScreens, EveryCatalogueReportReadsInWordsOnAShopWithData) {
  std::vector<std::string> every_module;
  for (const auto& module : modules::REGISTRY()) every_module.push_back(module.key);
  enable_modules(every_module);
  {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    // The reorder level of 20 lies above the 12 that remain after the movements below, so the
    // product counts as running low.
    s.execute("INSERT INTO products (business_id, product_name, cost_price, reorder_level) VALUES (?, ?, ?, ?)",
              business_id_, "Cement 50kg", 32'000, 20);
    // Read straight after the insert, because the movements add rows of their own and would change
    // the last id.
    const auto cement = s.last_insert_rowid();
    const auto owner = user(owner_id_);
    // 30 in and 18 out leaves 12. At 32,000 each that is 384,000, the total expected further down.
    for (const auto& [type, quantity] : std::vector<std::pair<std::string, std::int64_t>>{{"adjustment", 30},
                                                                                           {"adjustment", -18}}) {
      (void)inventory::record_movement(s,
                                       {.product_id = cement,
                                        .branch_id = head_office_id_,
                                        .movement_type = type,
                                        .quantity_change = quantity,
                                        .unit_cost = 32'000,
                                        .reason = "counted"},
                                       &owner);
    }
    // Without the commit the requests below, which use other sessions, would find no stock.
    s.commit();
  }
  auto& owner = owner_client();
  std::size_t with_rows = 0;
  for (const auto& report : all_reports()) {
    const auto answer = owner.submit_form("/reports/" + report.key + "/run",
                                          {{"date_from", "2026-06-01"}, {"date_to", "2026-06-15"}});
    ASSERT_EQ(answer.status, 200) << report.key;
    // An empty table or an error banner has no headers worth judging, so those reports are passed
    // over and not counted.
    if (answer.body.find("Nothing to show") != std::string::npos || answer.body.find("banner-danger") != std::string::npos)
      continue;
    ++with_rows;
    EXPECT_THAT(unreadable_parts(answer.body), IsEmpty()) << report.key;
  }
  // Keeps the loop honest: if nearly every report came back empty, the check above would pass
  // without having read anything.
  EXPECT_GE(with_rows, 8U) << "stock, sales and accounting reports found rows";
  const auto valuation = owner.submit_form("/reports/stock_valuation/run").body;
  EXPECT_THAT(valuation, HasSubstr("<th scope=\"col\">Product</th>"));
  EXPECT_THAT(valuation, HasSubstr("<th scope=\"col\">Unit cost</th>"));
  EXPECT_THAT(valuation, HasSubstr("<td>Head Office</td>")) << "a branch by its name";
  EXPECT_THAT(valuation, HasSubstr("<td class=\"num\">384,000</td>")) << "the total under its column";
  // The row limit is a setting of the report and not a finding, so it must not appear among the
  // totals.
  EXPECT_THAT(testing::html_text(owner.submit_form("/reports/stock_ageing/run").body), Not(HasSubstr("Row limit")));
}

// A report may refuse with a sentence written for the user, such as a missing account, and that is
// shown. Any other exception becomes a general sentence, with its text and the report's key in the
// log.
TEST_F(ReportScreens, AFailureShowsItsSentenceOnlyWhenItIsMeantForThePerson) {
  install_probes();
  auto& owner = owner_client();
  EXPECT_THAT(run_text(owner, "account_statement"), HasSubstr("Choose an account to see its statement."));
  const auto failure = run_text(owner, "probe_failure");
  EXPECT_THAT(failure, HasSubstr("Something went wrong."));
  EXPECT_THAT(failure, Not(HasSubstr("malformed")));
  EXPECT_THAT(log_text(), HasSubstr("report probe_failure failed — database disk image is malformed"));
}

// The posted branch is a request, not a decision. The run gets the one the user's role and
// business allow.
TEST_F(ReportScreens, ARunGetsTheBranchTheUserMaySee) {
  install_probes();
  const auto branch_of = [this](testing::TestClient& client, const std::string& asked) {
    return run_text(client, "probe_branch", {{"branch_id", asked}});
  };
  // Includes the closing tag, so branch 1 is not found inside 12.
  const auto at = [](std::int64_t id) { return "<td>Branch</td><td class=\"num\">" + std::to_string(id) + "</td>"; };
  // This clerk is tied to the head office and may not see all branches, so posting another branch
  // or none gives the head office.
  auto clerk = signed_in(add_user("clerk", "Peter", "Okello", add_role("Clerk", {"reports.view"}), head_office_id_));
  EXPECT_THAT(branch_of(*clerk, std::to_string(second_branch_id_)), HasSubstr(at(head_office_id_)))
      << "their own branch, whatever they post";
  EXPECT_THAT(branch_of(*clerk, ""), HasSubstr(at(head_office_id_)));

  // The manager belongs to no branch but may see all of them, so a posted branch of the business
  // is used as asked.
  auto manager = signed_in(
      add_user("manager", "Ruth", "Namara", add_role("Manager", {"reports.view", "reports.view_all_branches"})));
  EXPECT_THAT(branch_of(*manager, std::to_string(second_branch_id_)), HasSubstr(at(second_branch_id_)));
  // A branch of another business is not passed on. The run falls back to the head office and not
  // to all branches.
  EXPECT_THAT(branch_of(*manager, std::to_string(other_head_office_id_)), HasSubstr(at(head_office_id_)))
      << "another business's branch gives the default";
  EXPECT_THAT(branch_of(*manager, ""), HasSubstr("<td>Branch</td><td>—</td>")) << "left empty: every branch";

  // The form offers what the run would accept, so the choice of all branches appears for the
  // manager but not for the clerk.
  const auto form = manager->get("/reports/probe_branch");
  ASSERT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("All branches"));
  EXPECT_THAT(clerk->get("/reports/probe_branch").body, Not(HasSubstr("All branches")));
}

// Seeding can be repeated. It adds the keys that are missing and leaves existing rows alone, so a
// changed name survives the next run.
TEST_F(ReportScreens, SeedingWritesEachKeyOnceAndNeverChangesARow) {
  db::Session s(engine());
  seed_reports(s);
  const auto seeded = scalar("SELECT count(*) FROM report_definitions");
  // One row for each registered report, so a key that is skipped or written twice shows as a
  // different count.
  EXPECT_EQ(seeded, static_cast<std::int64_t>(all_reports().size()));
  EXPECT_EQ(scalar("SELECT count(*) FROM report_definitions WHERE report_key = 'general_ledger' AND "
                   "module = 'accounting' AND required_permission = 'reports.view'"),
            1);
  (void)insert("UPDATE report_definitions SET name = 'Old name' WHERE report_key = 'trial_balance'");
  // The second run meets a renamed row. The same count shows that nothing was added, and the old
  // name shows that nothing was overwritten.
  seed_reports(s);
  EXPECT_EQ(scalar("SELECT count(*) FROM report_definitions"), seeded);
  EXPECT_EQ(scalar("SELECT count(*) FROM report_definitions WHERE name = 'Old name'"), 1);
}

// The routes are taken from the module itself, so a new one is covered without being listed here.
// The helper returns those that still answer, and there must be none.
TEST_F(ReportScreens, EveryRouteIsHiddenWhileTheModuleIsSwitchedOff) {
  EXPECT_THAT(routes_open_while_switched_off("reports", module_catalogue().routers().at("reports").routes(), {}),
              IsEmpty());
}

}  // namespace
}  // namespace tavrio::reports

// The pay set-up screens over HTTP: the list of active employees and the page of a terminated one, a salary raised
// from a later day with its history, every value the employee forms refuse (drawn again with the sentence and the
// refused form's values, nothing stored), a second active loan, allowances given, replaced and removed, the types
// with and without the taxable box, the loans of the business, records of another business, and the guards. The
// clock stands at 09:00 UTC on 21 September 2026.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/modules/payroll/routes.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Fields = std::map<std::string, std::string>;

// The text a person reads: the page without its tags, each run of blanks one space, so a table row reads as its
// cells in order ("Transport 50,000 Taxable").
std::string read_text(const std::string& html) {
  // Both patterns are static, so they are compiled on the first call and reused for each page read
  // after that.
  static const std::regex kTag(R"(<[^>]*>)");
  static const std::regex kBlanks(R"(\s+)");
  // Each tag becomes a space, not nothing, so that neighbouring cells do not run together:
  // "<td>Transport</td><td>50,000</td>" gives "Transport", two spaces, then "50,000". Blanks are
  // collapsed last, which turns those two into one. Attribute values go with their tags, so tests
  // look for links, form values and confirm texts in the raw body instead.
  return std::regex_replace(testing::html_text(std::regex_replace(html, kTag, " ")), kBlanks, " ");
}

// Matched as part of the refused page's text, so it has to equal the service's sentence to the
// letter, the long dash included.
constexpr const char* kLoanRefusal =
    "this employee already has an active loan — it must be repaid or closed before issuing another";

// Tests act as the owner through the HTTP client and then read the tables with SQL. Employees and
// types are mostly inserted directly, so that a test about one form does not depend on another
// form working.
class PaySetupScreens : public testing::ShopFixture {
 protected:
  // The fixed clock goes in before the base set-up runs, so that anything the base dates falls on
  // the fixed day too.
  void SetUp() override {
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"hr", "accounting", "payroll"});
  }
  // The reverse order of SetUp: the base is taken down while the fixed clock still stands, and
  // only then is the clock let go, so that no later test in the same process reads it.
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // Writes the row directly and returns its id. No salary structure comes with it, so an employee
  // starts out without a salary until a test posts one.
  std::int64_t add_employee(const std::string& first_name, const std::string& last_name,
                            const std::string& status = "active") {
    return insert("INSERT INTO employees (business_id, branch_id, first_name, last_name, hire_date, employment_type, "
                  "status) VALUES (?, ?, ?, ?, '2026-01-05', 'permanent', ?)",
                  business_id_, head_office_id_, first_name, last_name, status);
  }

  // Both the business and the branch belong to the other business, so nothing ties this employee
  // to the owner who is signed in.
  std::int64_t other_business_employee() {
    return insert("INSERT INTO employees (business_id, branch_id, first_name, last_name, hire_date, employment_type, "
                  "status) VALUES (?, ?, 'Musa', 'Okot', '2026-01-05', 'permanent', 'active')",
                  other_business_id_, other_head_office_id_);
  }

  // Types made here are taxable and name no default amount. The business is a parameter because
  // the tests about other businesses need a type the owner must not reach.
  std::int64_t add_allowance_type(const std::string& name, std::int64_t business) {
    return insert("INSERT INTO allowance_types (business_id, name, is_taxable) VALUES (?, ?, 1)", business, name);
  }

  // Leaves the statutory flag to the table's default; the one test that needs a statutory type
  // inserts its own row.
  std::int64_t add_deduction_type(const std::string& name, std::int64_t business) {
    return insert("INSERT INTO deduction_types (business_id, name) VALUES (?, ?)", business, name);
  }

  // Serves as the page's address and as the stem of each form action on it: for employee 7,
  // "/payroll/employees/7" and then "/salary" or "/loans/new".
  static std::string page_of(std::int64_t employee) { return fmt::format("/payroll/employees/{}", employee); }

  // Returns the answer to the post itself, so a success is seen as a 303 and the page behind it is
  // fetched by followed(). The fields default to none because the remove actions carry everything
  // in their path.
  testing::HttpResult post(const std::string& path, Fields fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }

  // Amounts are passed as text, the way a person types them, so a test can send "600,000" with its
  // commas as well as plain digits.
  testing::HttpResult lend(std::int64_t employee, const std::string& principal, const std::string& instalment,
                           const std::string& day) {
    return post(page_of(employee) + "/loans/new",
                {{"principal", principal}, {"monthly_deduction", instalment}, {"start_date", day}});
  }

  // The page a post led to, as read text.
  std::string followed(const testing::HttpResult& answer) {
    // Reads the Location header, so it only makes sense on a redirect; the tests assert the 303
    // before they call it.
    return read_text(owner_client().get(answer.header("Location")).body);
  }

  // How many rows the pay set-up tables hold: a refusal changes none of them.
  std::array<std::int64_t, 6> stored() {
    // Two results compare table by table. Counts show rows added or removed but not a row changed
    // in place, so tests that refuse an edit, or a request that could close the open salary, also
    // read the stored value.
    return {count("salary_structures"),   count("allowance_types"),     count("deduction_types"),
            count("employee_allowances"), count("employee_deductions"), count("loans")};
  }

  // Someone who holds only the given codes.
  std::unique_ptr<testing::TestClient> holder_of(const std::string& username, const std::vector<std::string>& codes) {
    // The role is named after the user, so two holders in one test would get a role each and not
    // share codes.
    return signed_in(add_user(username, "Sam", "Holder", add_role(username + " role", codes)));
  }

  // 09:00 UTC is noon in Kampala, so the calendar day is 21 September in both and no expected date
  // hangs on the time zone.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{2026y / std::chrono::September / 21} + 9h);
};

// ---- The employees

TEST_F(PaySetupScreens, TheListShowsActiveEmployeesAndTheirSalaryWhileATerminatedOnesPageStillOpens) {
  // Three employees, one for each outcome: active and listed, terminated and left out, and one of
  // another business who must not appear.
  const auto grace = add_employee("Grace", "Achieng");
  const auto left = add_employee("Peter", "Okello", "terminated");
  (void)other_business_employee();
  // The start day, 1 September, lies before the clock's 21 September, so the salary is already in
  // force when the list is read. The commas in the amount are accepted.
  ASSERT_EQ(post(page_of(grace) + "/salary",
                 {{"basic_salary", "1,250,000"}, {"pay_frequency", "monthly"}, {"effective_from", "2026-09-01"}})
                .status,
            303);

  const auto list = owner_client().get("/payroll/employees");
  ASSERT_EQ(list.status, 200);
  const auto shown = read_text(list.body);
  EXPECT_THAT(shown, HasSubstr("Achieng, Grace"));
  EXPECT_THAT(shown, HasSubstr("1,250,000 a month"));
  EXPECT_THAT(shown, Not(HasSubstr("Okello"))) << "terminated";
  EXPECT_THAT(shown, Not(HasSubstr("Okot"))) << "another business's";
  // The address sits inside a tag, which read_text() drops, so this looks at the raw body.
  EXPECT_THAT(list.body, HasSubstr(fmt::format("href=\"{}\"", page_of(grace))));

  // Being terminated affects the list only: the page still answers 200 and shows the status. This
  // employee was given no salary, hence the sentence for an empty history.
  const auto page = owner_client().get(page_of(left));
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(read_text(page.body), HasSubstr("Terminated"));
  EXPECT_THAT(read_text(page.body), HasSubstr("No salary set yet."));
}

// ---- Salary

TEST_F(PaySetupScreens, ARaiseFromALaterDayClosesTheSalaryInForceAndTheHistoryShowsBoth) {
  const auto grace = add_employee("Grace", "Achieng");
  // Sent without a pay frequency on purpose; the stored "monthly" checked below is what the route
  // fills in.
  const auto first = post(page_of(grace) + "/salary", {{"basic_salary", "800000"}, {"effective_from", "2026-01-05"}});
  ASSERT_EQ(first.status, 303);
  // The query tells the page which notice to show after the redirect, and followed() checks that
  // the sentence appears.
  EXPECT_EQ(first.header("Location"), page_of(grace) + "?salary=1");
  EXPECT_THAT(followed(first), HasSubstr("The salary is saved."));
  // Reads without a WHERE, which works because only one structure exists until the raise below.
  EXPECT_EQ(text("SELECT pay_frequency FROM salary_structures"), "monthly") << "a form without a frequency";

  // The raise starts after the clock's today. Starting on 1 October, it closes the earlier
  // structure on the day before, 30 September, and stays open itself.
  const auto raise = post(
      page_of(grace) + "/salary",
      {{"basic_salary", "950,000"}, {"pay_frequency", "monthly"}, {"effective_from", "2026-10-01"}});
  ASSERT_EQ(raise.status, 303);
  const auto shown = followed(raise);
  // A history row reads amount, frequency, first day, last day; "Until changed" stands where an
  // open structure has no last day.
  EXPECT_THAT(shown, HasSubstr("950,000 Monthly 1 Oct 2026 Until changed"));
  EXPECT_THAT(shown, HasSubstr("800,000 Monthly 5 Jan 2026 30 Sep 2026"));
  // The two checks above already require both amounts. That matters here, since a missing 800,000
  // would give the largest position and let this comparison pass by itself.
  EXPECT_LT(shown.find("950,000"), shown.find("800,000")) << "the latest first";
}

// Every value the employee forms cannot take comes back on the page with its sentence and what the refused form
// held, while the page's other forms start empty.
TEST_F(PaySetupScreens, AValueTheEmployeeFormsCannotTakeIsRefusedOnThePageAndNothingIsStored) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto transport = add_allowance_type("Transport", business_id_);
  const auto sacco = add_deduction_type("SACCO", business_id_);
  // An open salary from 1 September has to exist first: the first case below is refused because of
  // it, and the last check of the test makes sure it was never closed.
  ASSERT_EQ(post(page_of(grace) + "/salary", {{"basic_salary", "800000"}, {"effective_from", "2026-09-01"}}).status,
            303);
  // These helpers fill in each field of a form, so a case shows only the values it varies and the
  // refusal comes from those, not from a forgotten field.
  const auto salary = [](const std::string& amount, const std::string& frequency, const std::string& from) {
    return Fields{{"basic_salary", amount}, {"pay_frequency", frequency}, {"effective_from", from}};
  };
  const auto loan = [](const std::string& principal, const std::string& instalment, const std::string& from) {
    return Fields{{"principal", principal}, {"monthly_deduction", instalment}, {"start_date", from}};
  };
  const auto allowance = [&](const std::string& amount) {
    return Fields{{"allowance_type_id", std::to_string(transport)}, {"amount", amount}};
  };
  const auto deduction = [&](const std::string& amount) {
    return Fields{{"deduction_type_id", std::to_string(sacco)}, {"amount", amount}};
  };
  // The action is the part of the path after the employee's page. The sentence is looked for in
  // the read text, the kept value in the raw HTML, because it sits in an attribute.
  struct Case {
    std::string action;
    Fields fields;
    std::string sentence;
    std::string kept;  // a typed value the page shows again
  };
  // Where the refused value itself cannot be looked for, another one stands in: an unknown
  // frequency is checked through its date, and an empty allowance amount through the type that is
  // still selected. In the last loan the principal, 999,999,999,999, is the largest amount and
  // fits; the instalment, one shilling more, is what gets refused.
  for (const auto& [action, fields, sentence, kept] : {
           // The boundary of the chain rule: a start on the same day as the open structure's, 1
           // September, is already too early.
           Case{"salary", salary("900000", "monthly", "2026-09-01"),
                "a new salary structure must take effect after the currently open one's own effective date",
                "value=\"900000\""},
           Case{"salary", salary("-1", "monthly", "2026-10-01"), "basic_salary cannot be negative", "value=\"-1\""},
           Case{"salary", salary("900000", "hourly", "2026-10-01"),
                "pay_frequency must be one of monthly, weekly, daily", "value=\"2026-10-01\""},
           Case{"salary", salary("nine hundred", "monthly", "2026-10-01"),
                "Enter the basic salary as a whole number of shillings", "value=\"nine hundred\""},
           Case{"salary", salary("900000.50", "monthly", "2026-10-01"),
                "Enter the basic salary as a whole number of shillings", "value=\"900000.50\""},
           Case{"salary", salary("1,000,000,000,000", "monthly", "2026-10-01"), "amount is too large",
                "value=\"1,000,000,000,000\""},
           Case{"salary", salary("900000", "monthly", ""), "Enter the day the salary takes effect.",
                "value=\"900000\""},
           Case{"allowances/assign", allowance("-5"), "amount cannot be negative", "value=\"-5\""},
           Case{"allowances/assign", allowance(""), "Enter the amount as a whole number of shillings",
                fmt::format("value=\"{}\" selected", transport)},
           Case{"deductions/assign", deduction("lots"), "Enter the amount as a whole number of shillings",
                "value=\"lots\""},
           Case{"loans/new", loan("0", "10000", "2026-09-21"), "principal must be positive", "value=\"10000\""},
           Case{"loans/new", loan("100000", "0", "2026-09-21"), "monthly_deduction must be positive",
                "value=\"100000\""},
           Case{"loans/new", loan("999,999,999,999", "1000000000000", "2026-09-21"), "amount is too large",
                "value=\"999,999,999,999\""},
       }) {
    // Counted afresh for each case, so that a case which did store something fails alone and does
    // not upset those after it.
    const auto rows = stored();
    const auto answer = post(fmt::format("{}/{}", page_of(grace), action), fields);
    EXPECT_EQ(answer.status, 400) << action << " " << sentence;
    const auto shown = read_text(answer.body);
    EXPECT_THAT(shown, HasSubstr(sentence)) << action;
    EXPECT_THAT(shown, HasSubstr("Set a new salary")) << "the employee's page, not the error page";
    EXPECT_THAT(answer.body, HasSubstr(kept)) << action << " " << sentence;
    EXPECT_EQ(stored(), rows) << action << " " << sentence;
  }
  // A refused salary could close the open structure without adding a row, which the counts would
  // miss. Only one structure exists, so this reads its last day directly.
  EXPECT_EQ(text("SELECT IFNULL(effective_to, 'open') FROM salary_structures"), "open");
}

// ---- Allowances and deductions of one employee

TEST_F(PaySetupScreens, AnAllowanceGivenAgainReplacesItsAmountAndRemovingOneTheEmployeeLacksSucceeds) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto transport = add_allowance_type("Transport", business_id_);
  const auto sacco = add_deduction_type("SACCO", business_id_);
  // Given first at 50,000, then again at 0 below. Zero is an amount like others, not a removal, so
  // the second post must change the row and leave it in place.
  const Fields transport_of{{"allowance_type_id", std::to_string(transport)}, {"amount", "50,000"}};
  const auto given = post(page_of(grace) + "/allowances/assign", transport_of);
  ASSERT_EQ(given.status, 303);
  EXPECT_THAT(followed(given), HasSubstr("The allowance is saved."));
  ASSERT_EQ(
      post(page_of(grace) + "/allowances/assign", {{"allowance_type_id", std::to_string(transport)}, {"amount", "0"}})
          .status,
      303);
  // Still one row after two posts for the same type: the second replaced the amount of the first.
  EXPECT_EQ(count("employee_allowances"), 1);
  ASSERT_EQ(
      post(page_of(grace) + "/deductions/assign", {{"deduction_type_id", std::to_string(sacco)}, {"amount", "20000"}})
          .status,
      303);

  const auto page = owner_client().get(page_of(grace));
  const auto shown = read_text(page.body);
  // The row reads name, amount, tax treatment and the day since when it is paid, which is the
  // fixed clock's today.
  EXPECT_THAT(shown, HasSubstr("Transport 0 Taxable 21 Sep 2026"));
  EXPECT_THAT(shown, HasSubstr("SACCO 20,000 21 Sep 2026"));
  EXPECT_THAT(page.body, HasSubstr("data-confirm=\"Stop paying Transport to Grace Achieng?")) << "removing asks first";

  // The path names the allowance type, not the row that links it to the employee, so the same
  // request can be sent again after the row is gone.
  const auto removed = post(fmt::format("{}/allowances/{}/remove", page_of(grace), transport));
  ASSERT_EQ(removed.status, 303);
  EXPECT_THAT(followed(removed), HasSubstr("The allowance is removed."));
  EXPECT_EQ(count("employee_allowances"), 0);
  // Repeating the removal, as a double click or a stale page would, redirects like the first time
  // and is not an error.
  const auto again = post(fmt::format("{}/allowances/{}/remove", page_of(grace), transport));
  EXPECT_EQ(again.status, 303) << "a type the employee no longer has";
  ASSERT_EQ(post(fmt::format("{}/deductions/{}/remove", page_of(grace), sacco)).status, 303);
  EXPECT_EQ(count("employee_deductions"), 0);
}

// ---- Loans

TEST_F(PaySetupScreens, ASecondActiveLoanIsRefusedOnThePageAndTheLoansListShowsEachWithItsEmployee) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto peter = add_employee("Peter", "Okello");
  // The loan starts with its whole principal outstanding, so in the row checked below 600,000
  // stands twice: as the principal and, after the instalment of 100,000, as the balance.
  const auto issued = lend(grace, "600,000", "100000", "2026-09-01");
  ASSERT_EQ(issued.status, 303);
  const auto page = followed(issued);
  EXPECT_THAT(page, HasSubstr("The loan is issued."));
  EXPECT_THAT(page, HasSubstr("1 Sep 2026 600,000 100,000 600,000 Active"));

  // Its own values are acceptable, and the same values are taken further down, so the refusal can
  // only come from the loan that is still active.
  const auto second = lend(grace, "50000", "10000", "2026-09-21");
  EXPECT_EQ(second.status, 400);
  EXPECT_THAT(read_text(second.body), HasSubstr(kLoanRefusal));
  // The update that follows has no WHERE and closes each loan in the table, so it relies on this
  // count being one.
  EXPECT_EQ(count("loans"), 1);

  (void)insert("UPDATE loans SET balance = 0, status = 'closed'");
  ASSERT_EQ(lend(grace, "50000", "10000", "2026-09-21").status, 303) << "once the first is repaid";
  ASSERT_EQ(lend(peter, "200000", "20000", "2026-09-15").status, 303);

  const auto loans = owner_client().get("/payroll/loans");
  ASSERT_EQ(loans.status, 200);
  // Three loans are listed, by start day from the latest: Grace's of 21 September, Peter's of 15
  // September and Grace's of 1 September. The repaid one stays in the list with a balance of 0,
  // its stored status "closed" shown as "Repaid".
  const auto shown = read_text(loans.body);
  EXPECT_THAT(shown, HasSubstr("Peter Okello 15 Sep 2026 200,000 20,000 200,000 Active"));
  EXPECT_THAT(shown, HasSubstr("Grace Achieng 21 Sep 2026 50,000 10,000 50,000 Active"));
  EXPECT_THAT(shown, HasSubstr("Grace Achieng 1 Sep 2026 600,000 100,000 0 Repaid"));
  // Peter's loan against Grace's older one. The amount 600,000 appears only in that older row,
  // while her name appears in two, so the amount is what marks the position.
  EXPECT_LT(shown.find("Peter Okello"), shown.find("600,000")) << "the latest first";
  EXPECT_THAT(loans.body, HasSubstr(fmt::format("href=\"{}\"", page_of(peter))));
}

// ---- The types

TEST_F(PaySetupScreens, ATypeFormWithoutTheTaxableBoxMakesANonTaxableTypeAndAnEditKeepsWhatItIsGiven) {
  // A browser sends nothing at all for an unticked box, so a form without is_taxable has to mean
  // not taxable. The missing default amount is stored as 0.
  const auto untaxed = post("/payroll/pay-components/allowance-types/new", {{"name", "Lunch"}});
  ASSERT_EQ(untaxed.status, 303);
  EXPECT_EQ(untaxed.header("Location"), "/payroll/pay-components?allowance_added=1");
  EXPECT_THAT(followed(untaxed), HasSubstr("The allowance type is added."));
  // Joins the columns into one text so that a single comparison covers both: flag first, then
  // amount.
  EXPECT_EQ(text("SELECT is_taxable || ' ' || default_amount FROM allowance_types WHERE name = 'Lunch'"), "0 0");
  // "on" is what a browser sends for a ticked box that has no value of its own.
  ASSERT_EQ(post("/payroll/pay-components/allowance-types/new",
                 {{"name", "Housing"}, {"is_taxable", "on"}, {"default_amount", "150,000"}})
                .status,
            303);
  EXPECT_EQ(text("SELECT is_taxable || ' ' || default_amount FROM allowance_types WHERE name = 'Housing'"), "1 150000");
  ASSERT_EQ(post("/payroll/pay-components/deduction-types/new", {{"name", "SACCO"}}).status, 303);

  // The redirect does not carry the new type's id, so the ids for the edit paths are read from the
  // tables by name.
  const auto housing = number("SELECT id FROM allowance_types WHERE name = 'Housing'").value();
  const auto sacco = number("SELECT id FROM deduction_types WHERE name = 'SACCO'").value();
  // The box is left out again, now on a type that was taxable. An edit takes the form as the whole
  // new state, so the flag goes from 1 to 0 and does not keep its old value.
  const auto edited = post(fmt::format("/payroll/pay-components/allowance-types/{}/edit", housing),
                           {{"name", "Housing allowance"}, {"default_amount", "200000"}});
  ASSERT_EQ(edited.status, 303);
  EXPECT_THAT(followed(edited), HasSubstr("The allowance type is saved."));
  EXPECT_EQ(
      text("SELECT name || ' ' || is_taxable || ' ' || default_amount FROM allowance_types WHERE id = ?", housing),
      "Housing allowance 0 200000")
      << "the box left unticked";
  ASSERT_EQ(post(fmt::format("/payroll/pay-components/deduction-types/{}/edit", sacco),
                 {{"name", "SACCO savings"}, {"default_amount", "25000"}})
                .status,
            303);

  const auto page = owner_client().get("/payroll/pay-components");
  const auto shown = read_text(page.body);
  EXPECT_THAT(shown, HasSubstr("Housing allowance Not taxable 200,000"));
  EXPECT_THAT(shown, HasSubstr("Lunch Not taxable 0"));
  EXPECT_THAT(shown, HasSubstr("SACCO savings 25,000"));
}

TEST_F(PaySetupScreens, ARefusedTypeFormComesBackWithItsSentenceAndItsValues) {
  // The type that the edit case aims at; its name is read again at the end.
  const auto housing = add_allowance_type("Housing", business_id_);
  struct Case {
    std::string path;
    Fields fields;
    std::string sentence;
    std::string kept;
  };
  // Each case gets one field wrong and looks for the other one, or the refused text itself, in the
  // form that comes back: a blank name keeps 5000, and -1 keeps the name SACCO.
  for (const auto& [path, fields, sentence, kept] : {
           Case{"/payroll/pay-components/allowance-types/new",
                {{"name", " "}, {"default_amount", "5000"}},
                "name is required",
                "value=\"5000\""},
           Case{"/payroll/pay-components/deduction-types/new",
                {{"name", "SACCO"}, {"default_amount", "-1"}},
                "amount cannot be negative",
                "value=\"SACCO\""},
           Case{fmt::format("/payroll/pay-components/allowance-types/{}/edit", housing),
                {{"name", "Housing"}, {"default_amount", "a lot"}},
                "Enter the usual amount as a whole number of shillings",
                "value=\"a lot\""},
       }) {
    const auto rows = stored();
    const auto answer = post(path, fields);
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_THAT(read_text(answer.body), HasSubstr(sentence)) << path;
    EXPECT_THAT(answer.body, HasSubstr(kept)) << path;
    EXPECT_EQ(stored(), rows) << path;
  }
  // A refused edit would leave the counts alone even if it had written the row, so the name is
  // read as well.
  EXPECT_EQ(text("SELECT name FROM allowance_types WHERE id = ?", housing), "Housing");
}

// ---- Other businesses and the guards

TEST_F(PaySetupScreens, ATypeOfAnotherBusinessIsNotFoundAndNothingIsStored) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto theirs = add_allowance_type("Their transport", other_business_id_);
  const auto their_deduction = add_deduction_type("Their SACCO", other_business_id_);
  // Belongs to the owner's own business, unlike the two types above, so what gets it refused below
  // is the statutory flag alone.
  const auto statutory = insert("INSERT INTO deduction_types (business_id, name, is_statutory) VALUES (?, 'PAYE', 1)",
                                business_id_);
  // Taken after the direct inserts above, so that only what the requests do can change it.
  const auto rows = stored();
  // The answer is 404, not 400 or 403, so it gives no hint that the id exists in another business.
  EXPECT_EQ(
      post(page_of(grace) + "/allowances/assign", {{"allowance_type_id", std::to_string(theirs)}, {"amount", "1"}})
          .status,
      404);
  // Both ids are refused alike: one for its business, the other for being statutory, which the
  // forms do not let a person assign by hand.
  for (const auto type : {their_deduction, statutory}) {
    EXPECT_EQ(
        post(page_of(grace) + "/deductions/assign", {{"deduction_type_id", std::to_string(type)}, {"amount", "1"}})
            .status,
        404)
        << type;
  }
  EXPECT_EQ(post(fmt::format("/payroll/pay-components/allowance-types/{}/edit", theirs), {{"name", "Mine now"}}).status,
            404);
  EXPECT_EQ(stored(), rows);
  EXPECT_EQ(text("SELECT name FROM allowance_types WHERE id = ?", theirs), "Their transport");
  // Looks in the raw body, because the closing option tag is what tells a choice in the list from
  // the same word elsewhere on the page.
  EXPECT_THAT(owner_client().get(page_of(grace)).body, Not(HasSubstr(">PAYE</option>")))
      << "a statutory type is never offered";

  // Takes the routes from the router itself, so a route added later is probed without a change
  // here.
  const auto routes = web::Router("/payroll").include(payroll::router()).routes();
  // Leaves out the routes with "/rates" in their pattern; this test covers the pay set-up alone.
  const auto pay_setup = [&] {
    std::vector<web::Route> chosen;
    for (const auto& route : routes) {
      if (route.pattern.find("/rates") == std::string::npos) chosen.push_back(route);
    }
    return chosen;
  }();
  // The employee and both types belong to the other business, so each id a route takes is one the
  // owner must not reach. The matcher wants no route left over, and a failure prints those that
  // were.
  EXPECT_THAT(routes_reaching_other_business(
                  "payroll", pay_setup,
                  {.id = other_business_employee(),
                   .by_name = {{"allowance_type_id", theirs}, {"deduction_type_id", their_deduction}}}),
              IsEmpty());
}

TEST_F(PaySetupScreens, EveryRouteNeedsThePayStructuresCodeAndHidesWhileTheModuleIsOff) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto transport = add_allowance_type("Transport", business_id_);
  const auto sacco = add_deduction_type("SACCO", business_id_);
  // Holds another payroll code, and hr.view for the profile page, so the refusals below show that
  // the pay structures code itself is needed and not just some way into payroll.
  const auto rates_only = holder_of("rates", {"payroll.manage_rates", "hr.view"});
  for (const auto& path : {std::string("/payroll/employees"), page_of(grace), std::string("/payroll/pay-components"),
                           std::string("/payroll/loans")}) {
    EXPECT_EQ(rates_only->get(path).status, 403) << path;
  }
  // The forms are sent empty. That they answer 403 and not 400 shows the permission is checked
  // before the fields are.
  for (const auto& path :
       {page_of(grace) + "/salary", page_of(grace) + "/allowances/assign",
        fmt::format("{}/allowances/{}/remove", page_of(grace), transport), page_of(grace) + "/deductions/assign",
        fmt::format("{}/deductions/{}/remove", page_of(grace), sacco), page_of(grace) + "/loans/new",
        std::string("/payroll/pay-components/allowance-types/new"),
        fmt::format("/payroll/pay-components/allowance-types/{}/edit", transport),
        std::string("/payroll/pay-components/deduction-types/new"),
        fmt::format("/payroll/pay-components/deduction-types/{}/edit", sacco)}) {
    EXPECT_EQ(rates_only->submit_form(path).status, 403) << path;
  }
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: payroll.manage_structures"));

  // This user may open the profile through hr.view, so the link is tied to the payroll code and
  // not to seeing the employee.
  const auto profile = fmt::format("/hr/employees/{}", grace);
  const auto pay_setup_link = fmt::format("href=\"{}\"", page_of(grace));
  EXPECT_THAT(owner_client().get(profile).body, HasSubstr(pay_setup_link)) << "the profile leads to the pay set-up";
  EXPECT_THAT(rates_only->get(profile).body, Not(HasSubstr(pay_setup_link)));

  // Here the rates routes stay in: switching the module off has to hide each payroll route.
  const auto routes = web::Router("/payroll").include(payroll::router()).routes();
  disable_module("payroll");
  // The ids are the owner's own and exist, so a route that still answered could not be mistaken
  // for one that merely found no record.
  EXPECT_THAT(routes_open_while_switched_off(
                  "payroll", routes,
                  {.id = grace, .by_name = {{"allowance_type_id", transport}, {"deduction_type_id", sacco}}}),
              IsEmpty());
  EXPECT_THAT(owner_client().get(profile).body, Not(HasSubstr(pay_setup_link)));
}

}  // namespace
}  // namespace tavrio

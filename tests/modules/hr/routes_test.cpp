// The hr screens over HTTP: the new and edit forms with their phone rule, warnings and hidden identifiers, the
// employee list's filters, the profile and the tabs the linked person reaches, the checklist ticks and added tasks,
// linking a user account, termination, and the guards of the router and of other businesses. The clock stands at
// 22:30 UTC on 31 July 2026, which is already 1 August in the business's zone.

#include "app/modules/hr/routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/web/http.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Fields = std::map<std::string, std::string>;

// The path has no trailing slash, so tests append "/edit", "/terminate" or "?tab=leave" straight
// after the id.
std::string url(std::int64_t employee) { return "/hr/employees/" + std::to_string(employee); }

// Shared ground for the tests below. Rows come from two sources: add_employee() writes the table
// directly and skips the form's rules, while create() goes through the real form and so also
// brings the checklist. Pick the first for plain background rows and the second when the test
// depends on what the form itself does.
class HrScreens : public testing::ShopFixture {
 protected:
  // The clock goes in before the fixture's own set-up, so that anything there which reads the time
  // already gets the fixed instant. The hr module is enabled last, once the base fixture has been
  // set up.
  void SetUp() override {
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"hr"});
  }
  // The reverse of SetUp: the fixture is taken down while the fixed clock still stands, and then
  // the clock is withdrawn so that it does not carry over into the next test.
  void TearDown() override {
    ShopFixture::TearDown();
    set_clock(nullptr);
  }

  // An employee written straight into the table, active unless told otherwise.
  std::int64_t add_employee(const std::string& first_name, const std::string& last_name, Fields more = {},
                            std::optional<std::int64_t> business = std::nullopt) {
    // A field the caller left out becomes nullopt instead of an empty string. Just four keys are
    // looked up below: employee_number, phone, national_id and status. Any other key in `more` is
    // silently ignored.
    const auto value = [&more](const std::string& name) -> std::optional<std::string> {
      const auto found = more.find(name);
      return found == more.end() ? std::nullopt : std::optional(found->second);
    };
    // No form rule runs here, so a phone must already be in its stored form, such as
    // +256772123456. Passing a business also switches the branch to the other business's head
    // office, which keeps the two columns consistent; leave it out for the fixture's own business.
    return insert(
        "INSERT INTO employees (business_id, branch_id, employee_number, first_name, last_name, hire_date, phone, "
        "national_id, status) VALUES (?, ?, ?, ?, ?, '2026-01-05', ?, ?, ?)",
        business.value_or(business_id_), business ? other_head_office_id_ : head_office_id_, value("employee_number"),
        first_name, last_name, value("phone"), value("national_id"), value("status").value_or("active"));
  }

  // The insert() helper serves as a plain statement runner here, hence the discarded result. The
  // link is written without the checks of the link-user screen.
  void link(std::int64_t employee, std::int64_t user) {
    (void)insert("UPDATE employees SET user_id = ? WHERE id = ?", user, employee);
  }

  // The fields a new employee's form posts with the names, a hire date and the head office.
  Fields new_employee(const std::string& first_name, const std::string& last_name, Fields more = {}) const {
    // emplace() leaves an existing key alone, so whatever the caller put in `more` wins over these
    // defaults: {"hire_date", "2027-08-02"} stays as given and 2026-07-01 is dropped. To post
    // without one of these fields, erase it from the result afterwards.
    more.emplace("first_name", first_name);
    more.emplace("last_name", last_name);
    more.emplace("hire_date", "2026-07-01");
    more.emplace("branch_id", std::to_string(head_office_id_));
    more.emplace("employment_type", "permanent");
    return more;
  }

  // Posts as the owner through submit_form(). The guards test uses post_form() instead when it
  // wants a post without the token, which is answered with 403.
  testing::HttpResult post(const std::string& path, Fields fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }

  // Creates an employee through the form; answers its id.
  std::int64_t create(const std::string& first_name, const std::string& last_name, Fields more = {}) {
    // The confirmation is sent at once, so a warning, such as a phone shared with a colleague,
    // does not stop the helper at the question page. The id is read back as the highest in the
    // table. The status check is not fatal, so after a refusal the test runs on with the id of an
    // older employee, or value() throws if there is none.
    more.emplace("confirm_warnings", "yes");
    const auto answer = post("/hr/employees/new", new_employee(first_name, last_name, std::move(more)));
    EXPECT_EQ(answer.status, 303) << testing::html_text(answer.body);
    return number("SELECT MAX(id) FROM employees").value();
  }

  std::int64_t employees() { return count("employees"); }

  // Someone who keeps the records but may not see the statutory and payment identifiers.
  testing::TestClient& clerk() {
    // The role and the user are made on first use and kept, so repeated calls in one test share
    // one signed-in session and do not add the user "clerk" twice.
    if (!clerk_) {
      const auto role = add_role("HR clerk", {"hr.view", "hr.manage_employees"});
      clerk_ = signed_in(add_user("clerk", "Clara", "Nambi", role));
    }
    return *clerk_;
  }

  // The business's zone is three hours ahead of UTC, so this instant reads 01:30 on 1 August
  // there. Tests that depend on today's date use the gap: code that took the UTC date would be a
  // day behind.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{2026y / std::chrono::July / 31} + 22h + 30min);
  // Null until clerk() is first called. GoogleTest builds a new fixture object for each test, so
  // no session passes from one test to another.
  std::unique_ptr<testing::TestClient> clerk_;
};

// ---- Creating and changing an employee

TEST_F(HrScreens, TheNewFormStartsEmptyAndAMinimalEmployeeLandsOnTheProfile) {
  // The client does not follow redirects, which is why the Location header can be checked here and
  // fetched by hand further down.
  EXPECT_EQ(owner_client().get("/hr").header("Location"), "/hr/employees");
  const auto form = owner_client().get("/hr/employees/new");
  ASSERT_EQ(form.status, 200);
  for (const auto* field : {"first_name", "last_name", "phone", "hire_date", "national_id", "address"}) {
    EXPECT_THAT(form.body, HasSubstr(fmt::format("name=\"{}\" type=", field))) << field;
  }
  EXPECT_THAT(form.body, Not(HasSubstr("value=\"Kato Hardware\""))) << "no page value leaks into an input";
  EXPECT_THAT(form.body, HasSubstr("id=\"first_name\" name=\"first_name\" type=\"text\" value=\"\""));

  // No employee number is posted, so the EMP-2026-0001 expected below has to come from the
  // application.
  const auto created = post("/hr/employees/new", new_employee("Grace", "Achieng"));
  ASSERT_EQ(created.status, 303);
  const auto id = number("SELECT MAX(id) FROM employees").value();
  EXPECT_EQ(created.header("Location"), url(id) + "?added=1");
  EXPECT_EQ(text("SELECT employee_number FROM employees WHERE id = ?", id), "EMP-2026-0001");
  const auto profile = testing::html_text(owner_client().get(created.header("Location")).body);
  EXPECT_THAT(profile, HasSubstr("The employee is added."));
  EXPECT_THAT(profile, HasSubstr("Permanent"));
  EXPECT_THAT(profile, HasSubstr("1 Jul 2026")) << "the hire date as people read it";
  // Hired on 1 July, with today being 1 August in the business's zone, makes exactly one month.
  // Counted to the UTC date, 31 July, the month would not yet be full.
  EXPECT_THAT(profile, HasSubstr("1 month")) << "the length of service to the business's today";
  // These fields were never filled in, so the profile should leave out their rows altogether. The
  // search for "<dt>" works because html_text() leaves the tags in place.
  for (const auto* unknown : {"Last day", "E-mail", "Date of birth", "Emergency contact"}) {
    EXPECT_THAT(profile, Not(HasSubstr(std::string("<dt>") + unknown))) << "nothing to say: " << unknown;
  }
}

TEST_F(HrScreens, PhonesAreStoredInTheirNormalFormAndAnInvalidOneSavesNothing) {
  // The spaces go and the leading 0 gives way to the country code: "0772 123 456" becomes
  // "+256772123456". The query below needs no condition because this is the one employee in the
  // table.
  const auto saved = post("/hr/employees/new", new_employee("Grace", "Achieng", {{"phone", "0772 123 456"}}));
  ASSERT_EQ(saved.status, 303);
  EXPECT_EQ(text("SELECT phone FROM employees"), "+256772123456");

  const auto refused = post("/hr/employees/new", new_employee("Peter", "Okello <Jr>", {{"phone", "12345"}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(testing::html_text(refused.body), HasSubstr("That phone number doesn't look valid."));
  // This looks at the raw body, not at html_text(), because the escaping itself is what is being
  // checked.
  EXPECT_THAT(refused.body, HasSubstr("Okello &lt;Jr&gt;")) << "the typed values kept, escaped";
  EXPECT_EQ(employees(), 1);
}

// Two kinds of refusal are told apart. A value that is missing or cannot be read as its type, such
// as 30 February or a branch of "head office", gets 422. A readable value that breaks a rule gets
// 400 with a sentence for the user.
TEST_F(HrScreens, MalformedAndRefusedFormsSayWhyAndSaveNothing) {
  struct Case {
    Fields fields;
    int status;
    std::string sentence;
  };
  // new_employee() always supplies a hire date, so the field has to be erased to post a form
  // without one.
  auto without_hire_date = new_employee("Grace", "Achieng");
  without_hire_date.erase("hire_date");
  for (const auto& [fields, status, sentence] : {
           // An empty sentence means that just the status is checked. In the last case the default
           // hire date of 1 July 2026 falls one day before the fifteenth birthday on 2 July 2026,
           // so the age is 14.
           Case{without_hire_date, 422, ""},
           Case{new_employee("Grace", "Achieng", {{"date_of_birth", "2001-02-30"}}), 422, ""},
           Case{new_employee("Grace", "Achieng", {{"branch_id", "head office"}}), 422, ""},
           Case{new_employee("   ", "Achieng"), 400, "first name is required"},
           Case{new_employee("Grace", "Achieng", {{"branch_id", std::to_string(other_head_office_id_)}}), 400,
                "branch must be an existing, active branch"},
           Case{new_employee("Grace", "Achieng", {{"date_of_birth", "2011-07-02"}}), 400,
                "this hire date implies an age of 14"},
       }) {
    const auto answer = post("/hr/employees/new", fields);
    EXPECT_EQ(answer.status, status) << sentence;
    if (!sentence.empty()) {
      EXPECT_THAT(testing::html_text(answer.body), HasSubstr(sentence));
    }
  }
  EXPECT_EQ(employees(), 0);
  // A successful creation also writes checklist tasks, so this table is checked too, to show that
  // a refusal leaves no half-finished save behind.
  EXPECT_EQ(count("employee_checklist_items"), 0);
}

TEST_F(HrScreens, AColleaguesPhoneAsksFirstAndConfirmingCreates) {
  // The colleague's phone is stored in normal form while the form below types it with spaces and a
  // leading 0. The match is therefore found on the normalised number, not on the typed text.
  add_employee("Sarah", "Namuli", {{"phone", "+256772123456"}});
  const auto form = new_employee("Bosco", "Okello", {{"phone", "0772 123 456"}, {"address", "Plot 4 <Kampala Road>"}});
  const auto warned = post("/hr/employees/new", form);
  // A warning is neither a refusal nor a save: the page comes back with 200, offers the
  // confirmation field, and the count below stays at the one colleague.
  EXPECT_EQ(warned.status, 200);
  EXPECT_THAT(testing::html_text(warned.body),
              HasSubstr("Another active employee already has the phone number +256772123456."));
  EXPECT_THAT(warned.body, HasSubstr("name=\"confirm_warnings\" value=\"yes\""));
  EXPECT_THAT(warned.body, HasSubstr("Save anyway"));
  EXPECT_THAT(warned.body, HasSubstr("Plot 4 &lt;Kampala Road&gt;")) << "the typed fields kept, escaped";
  EXPECT_EQ(employees(), 1);

  // Confirming posts the whole form again with one more field, so the kept values matter: what the
  // page lost would be lost from the record as well.
  auto confirmed = form;
  confirmed["confirm_warnings"] = "yes";
  ASSERT_EQ(post("/hr/employees/new", confirmed).status, 303);
  EXPECT_EQ(employees(), 2);
  // The address is stored exactly as typed; escaping belongs to the page, not to the table.
  EXPECT_EQ(text("SELECT address FROM employees WHERE last_name = 'Okello'"), "Plot 4 <Kampala Road>");
}

TEST_F(HrScreens, TheBusinesssTodayDecidesHowFarAheadAHireDateMayBe) {
  // The computer's own zone is pinned to UTC for this scope, so code that asked the machine for
  // its local date would get 31 July on any developer's computer.
  testing::ScopedTimeZone computer{"UTC0"};
  // With today at 1 August 2026 the last allowed date is 1 August 2027, so 2 August is refused
  // here and 1 August passes below. Reckoned from 31 July the limit would be 31 July 2027 and the
  // second post would fail.
  const auto too_far = post("/hr/employees/new", new_employee("Grace", "Achieng", {{"hire_date", "2027-08-02"}}));
  EXPECT_EQ(too_far.status, 400);
  EXPECT_THAT(testing::html_text(too_far.body), HasSubstr("hire date cannot be more than a year in the future"));
  EXPECT_EQ(post("/hr/employees/new", new_employee("Grace", "Achieng", {{"hire_date", "2027-08-01"}})).status, 303)
      << "1 August 2026 in Kampala, although the computer's UTC date is still 31 July";
}

TEST_F(HrScreens, AnEditConfirmedThroughItsWarningsSavesWhatWasTyped) {
  add_employee("Sarah", "Namuli", {{"phone", "+256772123456"}});
  // This one goes through the form, so the phone is stored as +256701000111, which is the value
  // the edit page must show.
  const auto id = create("Bosco", "Okello", {{"phone", "0701 000 111"}});
  const auto edit = owner_client().get(url(id) + "/edit");
  ASSERT_EQ(edit.status, 200);
  EXPECT_THAT(edit.body, HasSubstr("value=\"+256701000111\""));

  auto changed = new_employee("Bosco", "Okello-Mugisha", {{"phone", "0772 123 456"}, {"gender", "male"}});
  const auto warned = post(url(id) + "/edit", changed);
  EXPECT_EQ(warned.status, 200);
  EXPECT_THAT(testing::html_text(warned.body), HasSubstr("Another active employee already has the phone number"));
  EXPECT_THAT(warned.body, HasSubstr("value=\"Okello-Mugisha\"")) << "the warnings page keeps what was typed";
  // The question page must not have written anything yet, so the old last name is still in the
  // table.
  EXPECT_EQ(text("SELECT last_name FROM employees WHERE id = ?", id), "Okello");

  changed["confirm_warnings"] = "yes";
  const auto saved = post(url(id) + "/edit", changed);
  ASSERT_EQ(saved.status, 303);
  EXPECT_EQ(saved.header("Location"), url(id) + "?saved=1");
  // Joining with || gives NULL as soon as one column is NULL, so this single comparison also shows
  // that all three were written.
  EXPECT_EQ(text("SELECT last_name || ' ' || phone || ' ' || gender FROM employees WHERE id = ?", id),
            "Okello-Mugisha +256772123456 male");
  EXPECT_THAT(testing::html_text(owner_client().get(saved.header("Location")).body),
              HasSubstr("The employee is saved."));
  // The edit follows the same phone rule as creation: "0772" is too short, and the last name
  // posted along with it is not saved either.
  EXPECT_EQ(post(url(id) + "/edit", new_employee("Bosco", "Okello", {{"phone", "0772"}})).status, 400);
  EXPECT_EQ(text("SELECT last_name FROM employees WHERE id = ?", id), "Okello-Mugisha");
}

TEST_F(HrScreens, WithoutTheSensitivePermissionTheIdentifiersStayOffThePagesAndABlankEditKeepsThem) {
  // The owner enters both identifiers, so there is something to hide from the clerk and something
  // an edit could wipe out.
  const auto id = create("Bosco", "Okello", {{"national_id", "CM90012345ABCD"}, {"tin_number", "1012345678"}});
  for (const auto* page : {"", "/edit"}) {
    const auto shown = clerk().get(url(id) + page);
    ASSERT_EQ(shown.status, 200) << page;
    EXPECT_THAT(shown.body, Not(HasSubstr("CM90012345ABCD"))) << page;
    EXPECT_THAT(shown.body, Not(HasSubstr("1012345678"))) << page;
  }
  EXPECT_THAT(owner_client().get(url(id)).body, HasSubstr("CM90012345ABCD")) << "the owner sees them";

  // The clerk's form cannot show the stored identifiers, so a save without them must mean
  // "unchanged" and not "clear". The new address shows that the rest of the edit did go through.
  EXPECT_EQ(clerk().submit_form(url(id) + "/edit", new_employee("Bosco", "Okello", {{"address", "Gulu"}})).status, 303);
  EXPECT_EQ(text("SELECT national_id || ' ' || tin_number || ' ' || address FROM employees WHERE id = ?", id),
            "CM90012345ABCD 1012345678 Gulu");
  // Not being allowed to read an identifier does not stop the clerk from entering a new one.
  EXPECT_EQ(clerk()
                .submit_form(url(id) + "/edit",
                             new_employee("Bosco", "Okello", {{"national_id", "CF12345678WXYZ"}, {"address", "Gulu"}}))
                .status,
            303);
  EXPECT_EQ(text("SELECT national_id FROM employees WHERE id = ?", id), "CF12345678WXYZ") << "a typed one replaces it";
}

// ---- The list

TEST_F(HrScreens, TheListShowsActiveEmployeesUnlessAskedAndFindsByPartOfANationalId) {
  add_employee("Grace", "Achieng", {{"national_id", "CM90012345ABCD"}});
  add_employee("Peter", "Okello", {{"status", "terminated"}});
  const auto stores = insert("INSERT INTO departments (business_id, name) VALUES (?, 'Stores')", business_id_);
  // This is the one employee with a department and the second branch, which lets both filters
  // below be checked by who disappears.
  const auto stores_keeper = add_employee("Sarah", "Namuli");
  (void)insert("UPDATE employees SET department_id = ?, branch_id = ? WHERE id = ?", stores, second_branch_id_,
               stores_keeper);
  add_employee("Musa", "Other-Business", {}, other_business_id_);
  struct Case {
    std::string query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // No status parameter means active employees, while an empty one means every status. The search
  // " 0012345 " is trimmed and found in the middle of CM90012345ABCD, and "ACHI" finds Achieng
  // whatever the case.
  for (const auto& [query, shown, hidden] : {
           Case{"", {"Achieng", "Namuli"}, {"Okello", "Other-Business"}},
           Case{"?employee_status=", {"Achieng", "Namuli", "Okello"}, {"Other-Business"}},
           Case{"?employee_status=terminated", {"Okello"}, {"Achieng", "Namuli"}},
           Case{"?q=%200012345%20", {"Achieng"}, {"Namuli"}},
           Case{"?q=ACHI", {"Achieng"}, {"Namuli"}},
           Case{fmt::format("?department_id={}", stores), {"Namuli"}, {"Achieng"}},
           Case{fmt::format("?branch_id={}", second_branch_id_), {"Namuli"}, {"Achieng"}},
       }) {
    const auto page = owner_client().get("/hr/employees" + query);
    ASSERT_EQ(page.status, 200) << query;
    for (const auto& name : shown) EXPECT_THAT(page.body, HasSubstr(name)) << query;
    // Hidden names are searched for with a comma after them, so this check relies on the list
    // printing the last name followed by a comma.
    for (const auto& name : hidden) EXPECT_THAT(page.body, Not(HasSubstr(name + ","))) << query;
  }
  EXPECT_THAT(owner_client().get("/hr/employees?employee_status=terminated").body, HasSubstr("Terminated"));
}

// The 501 rows are inserted in reverse: the first is Person0501 and the last is Person0001. A
// limit applied in insertion order would drop Person0001, so the test passes only if the sorting
// by name comes before the cut.
TEST_F(HrScreens, MoreThanFiveHundredMatchesShowTheFirstFiveHundredByName) {
  (void)insert("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
               "INSERT INTO employees (business_id, branch_id, first_name, last_name, status) "
               "SELECT ?, ?, 'Staff', printf('Person%04d', 502 - i), 'active' FROM n",
               business_id_, head_office_id_);
  const auto page = testing::html_text(owner_client().get("/hr/employees?q=person").body);
  EXPECT_THAT(page, HasSubstr("Person0001"));
  EXPECT_THAT(page, HasSubstr("Person0500"));
  EXPECT_THAT(page, Not(HasSubstr("Person0501")));
  EXPECT_THAT(page, HasSubstr("Showing the first 500 by name."));
  EXPECT_LT(page.find("Person0001"), page.find("Person0002"));
}

// ---- The profile

TEST_F(HrScreens, TheLinkedPersonReadsTheirOwnLeaveAndAttendanceButNotTheRest) {
  const auto own = add_employee("Jane", "Auma");
  const auto colleague = add_employee("Peter", "Okello");
  // The role holds neither hr.view nor any other right to see employees, so what Jane reaches
  // below comes from the link between her account and her record.
  const auto jane = add_user("jane", "Jane", "Auma", add_role("Till", {"hr.leave_request"}));
  link(own, jane);
  (void)insert("INSERT INTO attendance (employee_id, date, clock_in, status, notes) VALUES "
               "(?, '2026-07-30', '2026-07-30 05:00:00', 'half_day', 'Clinic visit'), "
               "(?, '2026-06-01', NULL, 'absent', 'Long ago')",
               own, own);
  const auto browser = signed_in(jane);

  const auto profile = browser->get(url(own));
  ASSERT_EQ(profile.status, 200);
  EXPECT_THAT(profile.body, HasSubstr(url(own) + "?tab=leave"));
  EXPECT_THAT(profile.body, HasSubstr(url(own) + "?tab=attendance"));
  // Tabs she may not open are not offered, and neither is the edit link.
  EXPECT_THAT(profile.body, Not(HasSubstr("?tab=contracts")));
  EXPECT_THAT(profile.body, Not(HasSubstr("?tab=checklist")));
  EXPECT_THAT(profile.body, Not(HasSubstr(url(own) + "/edit")));

  const auto attendance = testing::html_text(browser->get(url(own) + "?tab=attendance").body);
  EXPECT_THAT(attendance, HasSubstr("Half day"));
  // Clocked in at 05:00 UTC, which is 08:00 three hours ahead.
  EXPECT_THAT(attendance, HasSubstr("08:00")) << "clocked in on the business's clock";
  EXPECT_THAT(attendance, HasSubstr("Clinic visit"));
  // 1 June lies 61 days before the business's today.
  EXPECT_THAT(attendance, Not(HasSubstr("Long ago"))) << "older than 30 days";
  EXPECT_THAT(browser->get(url(own) + "?tab=leave").body, HasSubstr("No leave requested yet."));
  // A tab she may not see, asked for by hand, answers 200 with the overview instead of an error,
  // so the missing title is what shows that nothing leaked.
  for (const auto* tab : {"contracts", "checklist", "disciplinary"}) {
    const auto shown = browser->get(url(own) + "?tab=" + tab);
    EXPECT_EQ(shown.status, 200) << tab;
    EXPECT_THAT(shown.body, HasSubstr("id=\"overview-title\"")) << tab << " falls back to the overview";
    EXPECT_THAT(shown.body, Not(HasSubstr(fmt::format("id=\"{}-title\"", tab)))) << tab;
  }
  // The link opens her own record and no more: a colleague's profile and the list are both
  // refused.
  EXPECT_EQ(browser->get(url(colleague)).status, 403);
  EXPECT_EQ(browser->get("/hr/employees").status, 403);
}

TEST_F(HrScreens, TwoEmployeesSharingANumberSeeOnlyTheirOwnBalances) {
  // Both rows carry the same employee number, so balances looked up by number instead of by id
  // would mix the two people.
  const auto first = add_employee("Jane", "Auma", {{"employee_number", "EMP-2026-0007"}});
  const auto second = add_employee("Joan", "Auma", {{"employee_number", "EMP-2026-0007"}});
  const auto annual = insert(
      "INSERT INTO leave_types (business_id, name, days_per_year) VALUES (?, 'Annual leave', 21)", business_id_);
  (void)insert("INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance) VALUES "
               "(?, ?, 2026, 21, 3.5, 17.5), (?, ?, 2026, 12, 2.75, 9.25)",
               first, annual, second, annual);
  const auto page = testing::html_text(owner_client().get(url(first) + "?tab=leave").body);
  // The angle brackets make the figure match a whole cell and not part of a longer number.
  EXPECT_THAT(page, HasSubstr(">17.5<"));
  EXPECT_THAT(page, Not(HasSubstr(">9.25<")));
  EXPECT_THAT(owner_client().get(url(second) + "?tab=leave").body, Not(HasSubstr(">17.5<")));
}

// ---- Checklist, user link and termination

TEST_F(HrScreens, TasksAreTickedUntickedAndAddedOnTheChecklistTab) {
  const auto id = create("Bosco", "Okello");
  // Creating through the form has already laid out the onboarding list of 8 tasks; the first of
  // them is used throughout this test.
  const auto first_task =
      number("SELECT id FROM employee_checklist_items WHERE employee_id = ? AND sequence = 1", id).value();
  const auto ticked = post(fmt::format("{}/checklist/{}", url(id), first_task),
                           {{"done", "1"}, {"note", " In the cabinet "}});
  ASSERT_EQ(ticked.status, 303);
  EXPECT_EQ(ticked.header("Location"), url(id) + "?tab=checklist&ticked=1");
  // The person who ticked is taken from the session: the form posts just the mark and the note.
  EXPECT_EQ(number("SELECT done_by FROM employee_checklist_items WHERE id = ?", first_task), owner_id_);
  const auto page = testing::html_text(owner_client().get(ticked.header("Location")).body);
  EXPECT_THAT(page, HasSubstr("1 of 8 tasks done"));
  EXPECT_THAT(page, HasSubstr("by Amina Nakato"));
  EXPECT_THAT(page, HasSubstr("The checklist is updated."));

  // Unticking with a blank note must leave no trace of the earlier tick: time, person and note all
  // go back to NULL.
  ASSERT_EQ(post(fmt::format("{}/checklist/{}", url(id), first_task), {{"done", "0"}, {"note", ""}}).status, 303);
  EXPECT_EQ(number("SELECT COUNT(*) FROM employee_checklist_items WHERE id = ? AND done_at IS NULL AND done_by IS "
                   "NULL AND note IS NULL",
                   first_task),
            1);

  EXPECT_EQ(post(url(id) + "/checklist", {{"kind", "onboarding"}, {"task", "Issue the uniform"}}).status, 303);
  // An added task goes to the end of the list, 9 after the 8 standard ones.
  EXPECT_EQ(number("SELECT sequence FROM employee_checklist_items WHERE task = 'Issue the uniform'"), 9);
  const auto refused = post(url(id) + "/checklist", {{"kind", "onboarding"}, {"task", "   "}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(number("SELECT COUNT(*) FROM employee_checklist_items WHERE employee_id = ?", id), 9);

  const auto colleague = create("Sarah", "Namuli");
  // The task exists, but under the first employee. The employee in the path and the task must
  // belong together, otherwise the answer is 404.
  EXPECT_EQ(post(fmt::format("{}/checklist/{}", url(colleague), first_task), {{"done", "1"}}).status, 404)
      << "a task of another employee";
  const auto viewer = signed_in(add_user("viewer", "Vera", "View", add_role("Viewer", {"hr.view"})));
  // Reading the tab needs hr.view alone. The button is left out for such a reader, and the post is
  // refused as well, so hiding it is not the sole guard.
  EXPECT_THAT(viewer->get(url(id) + "?tab=checklist").body, Not(HasSubstr("Mark as done")));
  EXPECT_EQ(viewer->submit_form(fmt::format("{}/checklist/{}", url(id), first_task), {{"done", "1"}}).status, 403);
}

TEST_F(HrScreens, ARefusedLinkSavesNothingAndTheProfileSaysWhy) {
  const auto first = add_employee("Jane", "Auma");
  const auto second = add_employee("Peter", "Okello");
  const auto jane = add_user("jane", "Jane", "Auma", std::nullopt);
  const auto peter = add_user("peter", "Peter", "Okello", std::nullopt);
  link(first, jane);

  const auto refused = post(url(second) + "/link-user", {{"target_user_id", std::to_string(jane)}});
  // A refusal also redirects, unlike the employee form with its 400, and carries its sentence in
  // the error parameter for the profile to show.
  ASSERT_EQ(refused.status, 303);
  EXPECT_THAT(refused.header("Location"), StartsWith(url(second) + "?error="));
  EXPECT_THAT(testing::html_text(owner_client().get(refused.header("Location")).body),
              HasSubstr(fmt::format("user_id {} is already linked to a different employee", jane)));
  // Neither side of the refused link has moved: the first employee keeps the account and the
  // second still has none.
  EXPECT_EQ(number("SELECT user_id FROM employees WHERE id = ?", first), jane);
  EXPECT_EQ(number("SELECT user_id FROM employees WHERE id = ?", second), std::nullopt);
  // The sentence comes from the address, where anyone can type anything, so the profile must
  // escape it.
  EXPECT_THAT(owner_client().get(url(second) + "?error=" + web::percent_encode("<b>bold</b>")).body,
              HasSubstr("&lt;b&gt;bold&lt;/b&gt;"));

  const auto linked = post(url(second) + "/link-user", {{"target_user_id", std::to_string(peter)}});
  EXPECT_EQ(linked.header("Location"), url(second) + "?linked=1");
  EXPECT_EQ(number("SELECT user_id FROM employees WHERE id = ?", second), peter);
  EXPECT_THAT(testing::html_text(owner_client().get(linked.header("Location")).body),
              HasSubstr("The user account is linked."));
}

TEST_F(HrScreens, TerminationKeepsTheReasonWithItsNoteAndOpensTheOffboardingList) {
  const auto leaver = create("Bosco", "Okello");
  const auto retiree = create("Sarah", "Namuli");
  // Only the leaver gets an account, so the warning about a still active sign-in can be checked
  // both ways at the end.
  link(leaver, add_user("bosco", "Bosco", "Okello", std::nullopt));
  const auto form = owner_client().get(url(leaver) + "/terminate");
  ASSERT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("data-confirm="));
  EXPECT_THAT(form.body, HasSubstr(">Contract end<"));

  // The end date is the business's today. The note is trimmed and joined to the reason as
  // "resignation: Moving to Gulu"; the blank note of the retiree leaves "retirement" alone, with
  // no colon.
  const auto ended = post(url(leaver) + "/terminate",
                          {{"end_date", "2026-08-01"}, {"reason", "resignation"}, {"notes", "  Moving to Gulu  "}});
  ASSERT_EQ(ended.status, 303);
  EXPECT_EQ(ended.header("Location"), url(leaver) + "?terminated=1");
  ASSERT_EQ(
      post(url(retiree) + "/terminate", {{"end_date", "2026-08-01"}, {"reason", "retirement"}, {"notes", " "}}).status,
      303);
  struct Case {
    std::int64_t employee;
    std::string reason;
  };
  for (const auto& [employee, reason] : {Case{leaver, "resignation: Moving to Gulu"}, Case{retiree, "retirement"}}) {
    // The reason is kept in the audit entry's changes. The last condition skips this employee's
    // other entries, which carry no reason.
    EXPECT_EQ(text("SELECT json_extract(changes, '$.reason') FROM audit_log WHERE table_name = 'employees' "
                   "AND record_id = ? AND json_extract(changes, '$.reason') IS NOT NULL",
                   employee),
              reason);
  }

  const auto again = post(url(leaver) + "/terminate", {{"end_date", "2026-08-02"}, {"reason", "dismissal"}});
  EXPECT_EQ(again.status, 400);
  EXPECT_THAT(testing::html_text(again.body), HasSubstr("this employee is already terminated"));

  const auto checklist = testing::html_text(owner_client().get(url(leaver) + "?tab=checklist").body);
  EXPECT_THAT(checklist, HasSubstr("Offboarding checklist"));
  EXPECT_THAT(checklist, HasSubstr("Resignation or termination letter and reason on file"));
  // The unfinished onboarding list is not thrown away on termination; it shrinks to a summary line
  // beside the new list.
  EXPECT_THAT(checklist, HasSubstr("Onboarding: 0 of 8 tasks done."));
  // Termination leaves the account as it is, and the page says so. The retiree has no linked
  // account, so the sentence must not appear there.
  EXPECT_THAT(checklist, HasSubstr("The linked user account is still active: it can still sign in."));
  EXPECT_THAT(testing::html_text(owner_client().get(url(retiree) + "?tab=checklist").body),
              Not(HasSubstr("still active")));
}

TEST_F(HrScreens, EveryLinkOfTheScreensAnswers) {
  const auto id = create("Bosco", "Okello");
  const auto leaver = create("Sarah", "Namuli");
  // A terminated employee is needed for the offboarding side of the checklist tab visited below.
  // The leave requests and the contract that follow likewise give their pages rows to show.
  ASSERT_EQ(post(url(leaver) + "/terminate", {{"end_date", "2026-08-01"}, {"reason", "redundancy"}}).status, 303);
  const auto annual = insert("INSERT INTO leave_types (business_id, name, days_per_year) VALUES (?, 'Annual', 21)",
                             business_id_);
  (void)insert("INSERT INTO leave_requests (employee_id, leave_type_id, start_date, end_date, days, status) VALUES "
               "(?, ?, '2026-08-03', '2026-08-04', 2, 'pending'), (?, ?, '2026-07-30', '2026-08-03', 3, 'approved')",
               id, annual, id, annual);
  (void)insert("INSERT INTO contracts (employee_id, start_date, end_date) VALUES (?, '2026-01-05', '2026-12-31')", id);
  // A set, because the same link turns up on several pages and needs one visit.
  std::set<std::string> links;
  for (const auto& page :
       {std::string("/hr/employees"), std::string("/hr/employees?employee_status="), std::string("/hr/employees/new"),
        url(id), url(id) + "/edit", url(id) + "/terminate", url(leaver) + "?tab=checklist",
        std::string("/hr/attendance"), std::string("/hr/leave/request"), std::string("/hr/leave/approvals"),
        std::string("/hr/leave/calendar"), std::string("/hr/leave/balances"), std::string("/hr/structure"),
        std::string("/hr/contracts"), std::string("/hr/leave/types"), std::string("/hr/leave/types/new")}) {
    const auto answer = owner_client().get(page);
    ASSERT_EQ(answer.status, 200) << page;
    const auto& body = answer.body;
    // Starts at the main content, leaving out whatever the page prints before it. A page without
    // "<main" makes substr() throw, which fails the test.
    const auto content = body.substr(body.find("<main"));
    // The 6 is the length of href=" including the quote. With a match at 10 and the closing quote
    // at 30, the link starts at 16 and is 30 - 10 - 6 = 14 characters long.
    for (auto at = content.find("href=\""); at != std::string::npos; at = content.find("href=\"", at + 6)) {
      const auto link = content.substr(at + 6, content.find('"', at + 6) - at - 6);
      // Links stand escaped in the page, so html_text() turns &amp; back into & before they are
      // requested.
      if (link.starts_with("/hr")) links.insert(testing::html_text(link));
    }
  }
  // Guards the loop below, which would pass without checking anything if the scan found no links.
  EXPECT_GE(links.size(), 20u);
  // A plain 200 is required, so a link that merely redirects fails as well.
  for (const auto& link : links) EXPECT_EQ(owner_client().get(link).status, 200) << link;
}

// ---- Guards

TEST_F(HrScreens, RecordsOfAnotherBusinessAnswer404AndSoDoesEveryRouteWhileTheModuleIsOff) {
  // The routes are read from the router itself, mounted under the same prefix, so a route added
  // later is covered without being listed here.
  const auto routes = web::Router("/hr").include(hr::router()).routes();
  const auto theirs = add_employee("Musa", "Wasswa", {}, other_business_id_);
  // The foreign employee needs a foreign task, so that routes with an item_id are tried with a
  // record that really exists.
  const auto their_task = insert(
      "INSERT INTO employee_checklist_items (business_id, employee_id, kind, sequence, task) "
      "VALUES (?, ?, 'onboarding', 1, 'Theirs')",
      other_business_id_, theirs);
  // The helper returns the offending routes, so a failure prints them by name.
  EXPECT_THAT(routes_reaching_other_business("hr", routes, {.id = theirs, .by_name = {{"item_id", their_task}}}),
              ::testing::IsEmpty());

  const auto mine = create("Bosco", "Okello");
  const auto my_task = number("SELECT MIN(id) FROM employee_checklist_items WHERE employee_id = ?", mine).value();
  // The owner has every right needed here, so the 403 comes from the missing token.
  EXPECT_EQ(owner_client().post_form(url(mine) + "/checklist", {{"kind", "onboarding"}, {"task", "No token"}}).status,
            403);
  // A role from another module is signed in but holds no hr permission, so it is turned away from
  // the entry page and the forms alike.
  const auto outsider = signed_in(add_user("outsider", "Olga", "Outs", add_role("Nothing", {"inventory.view"})));
  EXPECT_EQ(outsider->get("/hr").status, 403);
  EXPECT_EQ(outsider->get("/hr/employees/new").status, 403);
  EXPECT_EQ(outsider->get(url(mine) + "/terminate").status, 403);

  // This comes last because it closes the screens used above. The check runs on the business's own
  // employee and task, so a 404 comes from the switched-off module and not from a missing record.
  disable_module("hr");
  EXPECT_THAT(routes_open_while_switched_off("hr", routes, {.id = mine, .by_name = {{"item_id", my_task}}}),
              ::testing::IsEmpty());
}

}  // namespace
}  // namespace tavrio

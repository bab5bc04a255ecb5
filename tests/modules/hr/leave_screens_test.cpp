// The attendance, leave, structure, contract and leave-type screens over HTTP: the register and its backdating
// limit, the branch's marking that ignores other branches' people, leave requested for oneself or on behalf,
// approvals and their refusals, the calendar and balances, the leave types' names in any letter case, the
// departments that keep the manager the importer gave them, and the contracts. The clock stands at 22:30 UTC on
// 31 July 2026, which is already Saturday 1 August in the business's zone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/access/security.hpp"
#include "app/web/http.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using Fields = std::map<std::string, std::string>;

// Runs every test here through real HTTP posts and page reads against a shop built by the base
// fixture, with the hr module enabled and the clock fixed before the shop is set up. Helpers
// insert employees, leave types and leave straight into the tables, so a test can start from a
// state the screens would take several steps to reach. The action under test then goes through a
// signed-in client, and the test reads back the status, the redirect address, the page it leads to
// and the rows left behind. Many refusals answer 303 with the sentence in an `error` parameter, so
// a 303 alone does not mean that something was saved.
class HrLeaveScreens : public testing::ShopFixture {
 protected:
  void SetUp() override {
    // The clock is fixed before the base sets up, so a time read during that setup already comes
    // from it. TearDown goes in the opposite order and lets go of the clock last.
    set_clock(clock_);
    ShopFixture::SetUp();
    enable_modules({"hr"});
  }
  void TearDown() override {
    ShopFixture::TearDown();
    // The clock is set for the whole process, not for one fixture, so leaving it in place would
    // hand this test's date to whatever runs next.
    set_clock(nullptr);
  }

  // Without a branch the person belongs to the head office, and without a department the column
  // stays NULL. The hire date of 5 January 2026 lies before every day the register tests mark, so
  // a test about joining late has to move it. No user is linked; a test that needs one sets
  // `user_id` itself.
  std::int64_t add_employee(const std::string& first_name, const std::string& last_name,
                            std::optional<std::int64_t> branch = std::nullopt,
                            std::optional<std::int64_t> department = std::nullopt) {
    return insert("INSERT INTO employees (business_id, branch_id, department_id, first_name, last_name, hire_date, "
                  "employment_type, status) VALUES (?, ?, ?, ?, ?, '2026-01-05', 'permanent', 'active')",
                  business_id_, branch.value_or(head_office_id_), department, first_name, last_name);
  }

  // Gives the type a yearly allowance in every case. A type that does not accrue has NULL in
  // `days_per_year`, so tests that need one insert the row themselves.
  std::int64_t add_leave_type(const std::string& name, int days = 21) {
    return insert("INSERT INTO leave_types (business_id, name, days_per_year) VALUES (?, ?, ?)", business_id_, name,
                  days);
  }

  // Writes the request row alone: no overlap check, no approval queue, no attendance rows and no
  // count of days. `days` is stored as given, so leave from 27 July to 4 August also carries 2
  // unless the caller passes another number. A test that depends on those steps must post the
  // request form instead.
  std::int64_t add_leave(std::int64_t employee, std::int64_t type, const std::string& start, const std::string& end,
                         const std::string& status = "pending", double days = 2) {
    return insert("INSERT INTO leave_requests (employee_id, leave_type_id, start_date, end_date, days, status) "
                  "VALUES (?, ?, ?, ?, ?, ?)",
                  employee, type, start, end, days, status);
  }

  // Posts as the owner. Tests about permissions use a client from `holder_of` or `signed_in`
  // instead.
  testing::HttpResult post(const std::string& path, Fields fields = {}) {
    return owner_client().submit_form(path, std::move(fields));
  }

  // The branch's day marked with the ticked boxes, one `present_ids` value each.
  testing::HttpResult mark_branch(const std::string& day, std::int64_t branch, const std::vector<std::string>& ticked) {
    // The body is built by hand because `Fields` is a map and holds one value per key, while this
    // form repeats `present_ids` for each ticked person. The CSRF field therefore has to be filled
    // here too, from the owner client's cookie.
    auto body = fmt::format("{}={}&date={}&branch_id={}", CSRF_FORM_FIELD,
                            web::percent_encode(owner_client().cookie(CSRF_COOKIE_NAME).value_or("")), day, branch);
    // With nobody ticked the field is missing altogether, as a browser sends it. The ids are
    // passed on as text without a check, so a test can send one that is not a number.
    for (const auto& id : ticked) body += "&present_ids=" + web::percent_encode(id);
    return owner_client().request("POST", "/hr/attendance/bulk", body, "application/x-www-form-urlencoded", {});
  }

  // Someone who holds only the given codes.
  std::unique_ptr<testing::TestClient> holder_of(const std::string& username, const std::vector<std::string>& codes) {
    // The role is named after the user, so two holders in one test have separate roles and do not
    // gain each other's codes. The caller owns the client and must keep it for as long as it is
    // used.
    return signed_in(add_user(username, "Sam", "Holder", add_role(username + " role", codes)));
  }

  // Gives "none" when the person has no row for the day, which keeps "not marked" apart from
  // "absent" in the assertions.
  std::string status_of(std::int64_t employee, const std::string& day) {
    return text("SELECT status FROM attendance WHERE employee_id = ? AND date = ?", employee, day).value_or("none");
  }

  // The UTC date and the business's date differ at this moment, so code that took today from UTC
  // would fail. Seven days back from 1 August is 25 July; counted from 31 July it would be 24
  // July, and the backdating test would see the wrong day accepted.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(
      std::chrono::sys_days{2026y / std::chrono::July / 31} + 22h + 30min);
};

// ---- Attendance

TEST_F(HrLeaveScreens, ADayMoreThanAWeekBackNeedsTheBackdatingPermission) {
  // The worker is in the head office, the branch that both kinds of post name, so the single and
  // the branch route act on the same person.
  const auto worker = add_employee("Grace", "Achieng");
  const auto supervisor = holder_of("supervisor", {"hr.attendance"});
  const auto backdater = holder_of("backdater", {"hr.attendance", "hr.attendance_backdate"});
  // `client` only borrows from the two holders above, which outlive the loop.
  struct Case {
    testing::TestClient* client;
    std::string day;
    bool single;
    int status;
  };
  // Today is 1 August, so 25 July is exactly seven days back and still allowed, while 24 July is
  // eight and refused. Both routes are tried on each side of the limit, since either one could
  // miss the check. The backdater holds the extra code and gets through at eleven and twelve days.
  for (const auto& [client, day, single, status] : {
           Case{supervisor.get(), "2026-07-24", false, 403},
           Case{supervisor.get(), "2026-07-24", true, 403},
           Case{supervisor.get(), "2026-07-25", false, 303},
           Case{supervisor.get(), "2026-07-25", true, 303},
           Case{backdater.get(), "2026-07-20", false, 303},
           Case{backdater.get(), "2026-07-21", true, 303},
       }) {
    // Neither form sends a status or a ticked id, so the single route has to fall back on its
    // default.
    const Fields fields{{"date", day}, {"branch_id", std::to_string(head_office_id_)}};
    const auto answer = single ? client->submit_form(fmt::format("/hr/attendance/{}", worker), fields)
                               : client->submit_form("/hr/attendance/bulk", fields);
    EXPECT_EQ(answer.status, status) << day << (single ? " one person" : " the branch");
    // A refused post answers 403 without a redirect, so there is an address to compare only when
    // the mark was accepted.
    if (status == 303) {
      EXPECT_EQ(answer.header("Location"),
                fmt::format("/hr/attendance?date={}&branch_id={}&marked=1", day, head_office_id_));
    }
  }
  // Both refused posts named this day, so a missing row shows that the permission is checked
  // before anything is written.
  EXPECT_EQ(status_of(worker, "2026-07-24"), "none");
  // The branch post for the same day ran just before with nobody ticked, so the single post also
  // has to have the last word on the row.
  EXPECT_EQ(status_of(worker, "2026-07-25"), "present") << "the single post marks present by default";
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: hr.attendance_backdate"));
}

// An id from another branch is dropped without an error, and the rest of the form still counts.
// Ticking only Sarah therefore leaves Grace and Peter unticked, which marks them absent, and gives
// Sarah no row at all.
TEST_F(HrLeaveScreens, MarkingABranchIgnoresThePeopleOfAnotherBranch) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto peter = add_employee("Peter", "Okello");
  const auto elsewhere = add_employee("Sarah", "Namuli", second_branch_id_);
  const auto answer = mark_branch("2026-07-31", head_office_id_, {std::to_string(elsewhere)});
  ASSERT_EQ(answer.status, 303);
  EXPECT_EQ(status_of(grace, "2026-07-31"), "absent");
  EXPECT_EQ(status_of(peter, "2026-07-31"), "absent");
  EXPECT_EQ(status_of(elsewhere, "2026-07-31"), "none");

  // Marking the same day again replaces the earlier marks: Grace goes from absent to present.
  ASSERT_EQ(mark_branch("2026-07-31", head_office_id_, {std::to_string(grace)}).status, 303);
  EXPECT_EQ(status_of(grace, "2026-07-31"), "present");
  // The date comes from the day being marked and the time from the business's clock: 22:30 UTC is
  // 01:30 there, put on 31 July although the clock already says 1 August.
  EXPECT_EQ(text("SELECT clock_in FROM attendance WHERE employee_id = ?", grace), "2026-07-31 01:30:00")
      << "clocked in at the business's wall-clock time";
  // The address is the one the first post returned, but it is read after the second, so Grace now
  // shows as present and Peter as absent.
  const auto page = testing::html_text(owner_client().get(answer.header("Location")).body);
  EXPECT_THAT(page, HasSubstr("The attendance is saved."));
  EXPECT_THAT(page, HasSubstr("Present"));
  EXPECT_THAT(page, HasSubstr("Absent"));
  EXPECT_THAT(page, Not(HasSubstr("Namuli"))) << "the register shows only the branch's people";

  // Two different refusals: a branch of another business is not found, and an id that is not a
  // number makes the form invalid. Neither is sent back to the register as a sentence.
  EXPECT_EQ(mark_branch("2026-07-31", other_head_office_id_, {}).status, 404);
  EXPECT_EQ(mark_branch("2026-07-31", head_office_id_, {"everyone"}).status, 422);
  EXPECT_EQ(status_of(grace, "2026-07-31"), "present") << "nothing written by a malformed form";
}

// Refusals by the attendance rules go back to the same day and branch, so the person marking does
// not lose their place. The leave row is inserted directly, because the register looks at the
// day's `on_leave` status and no request is needed for it.
TEST_F(HrLeaveScreens, ARefusedMarkComesBackToTheRegisterWithItsSentence) {
  const auto grace = add_employee("Grace", "Achieng");
  (void)insert("INSERT INTO attendance (employee_id, date, status) VALUES (?, '2026-07-30', 'on_leave')", grace);
  struct Case {
    std::string day;
    std::string status;
    std::string sentence;
  };
  // 2 August is the first day after the business's today. 30 July holds the leave row from above.
  // 29 July is free, so the unknown status is the one thing wrong in the last case.
  for (const auto& [day, status, sentence] : {
           Case{"2026-08-02", "present", "cannot record attendance for a future date"},
           Case{"2026-07-30", "present", "2026-07-30 is covered by approved leave — cancel the leave request first"},
           Case{"2026-07-29", "asleep", "status must be one of"},
       }) {
    const auto answer = post(
        fmt::format("/hr/attendance/{}", grace),
        {{"date", day}, {"branch_id", std::to_string(head_office_id_)}, {"attendance_status", status}});
    ASSERT_EQ(answer.status, 303) << sentence;
    EXPECT_THAT(answer.header("Location"),
                StartsWith(fmt::format("/hr/attendance?date={}&branch_id={}&error=", day, head_office_id_)));
    EXPECT_THAT(testing::html_text(owner_client().get(answer.header("Location")).body), HasSubstr(sentence));
  }
  EXPECT_EQ(status_of(grace, "2026-07-30"), "on_leave");
  // The one row is the leave inserted at the start, so none of the three refusals wrote anything.
  EXPECT_EQ(count("attendance"), 1);
  // The sentence is read from the address, so markup in it has to reach the page as text.
  EXPECT_THAT(owner_client().get("/hr/attendance?error=" + web::percent_encode("<b>no</b>")).body,
              HasSubstr("&lt;b&gt;no&lt;/b&gt;"));

  // An accepted mark with a status other than present: the half day gets no clock-in, and the
  // notes lose the spaces around them.
  ASSERT_EQ(post(fmt::format("/hr/attendance/{}", grace), {{"date", "2026-07-29"},
                                                           {"branch_id", std::to_string(head_office_id_)},
                                                           {"attendance_status", "half_day"},
                                                           {"notes", "  Clinic visit  "}})
                .status,
            303);
  // Joining text with NULL gives NULL in SQLite, so `ifnull` turns the empty clock-in into "-" and
  // keeps the rest of the line readable.
  EXPECT_EQ(text("SELECT status || '|' || ifnull(clock_in, '-') || '|' || notes FROM attendance WHERE date = "
                 "'2026-07-29'"),
            "half_day|-|Clinic visit");
}

TEST_F(HrLeaveScreens, TheRegisterShowsTheBranchsStaffEmployedOnTheDayByDepartment) {
  // Stores is inserted before Admin, so a list ordered by department id instead of name would
  // fail. The person without a department is called Zed Zulu, who would come last if people were
  // sorted by name alone.
  const auto stores = insert("INSERT INTO departments (business_id, name) VALUES (?, 'Stores')", business_id_);
  const auto admin = insert("INSERT INTO departments (business_id, name) VALUES (?, 'Admin')", business_id_);
  (void)add_employee("Zed", "Zulu");
  (void)add_employee("Amos", "Store", std::nullopt, stores);
  (void)add_employee("Ann", "Admin", std::nullopt, admin);
  // Hired on 31 July and looked for on 30 July, one day too early to belong on that register.
  const auto joiner = add_employee("Late", "Joiner");
  (void)insert("UPDATE employees SET hire_date = '2026-07-31' WHERE id = ?", joiner);
  const auto page = testing::html_text(owner_client().get("/hr/attendance?date=2026-07-30").body);
  EXPECT_THAT(page, HasSubstr("30 Jul 2026"));
  EXPECT_LT(page.find("Zed Zulu"), page.find("Ann Admin")) << "no department first";
  EXPECT_LT(page.find("Ann Admin"), page.find("Amos Store"));
  EXPECT_THAT(page, Not(HasSubstr("Late Joiner"))) << "hired after the day";
  EXPECT_THAT(page, HasSubstr("Not marked"));
  // A date that cannot be parsed is an invalid request; the page does not fall back to today.
  EXPECT_EQ(owner_client().get("/hr/attendance?date=yesterday").status, 422);
}

// The other business gets the module by hand and then loses its branch, with its users detached
// from the branch first.
TEST_F(HrLeaveScreens, TheRegisterOfABusinessWithoutBranchesShowsNobody) {
  (void)insert("INSERT INTO enabled_modules (business_id, key) VALUES (?, 'hr')", other_business_id_);
  (void)insert("UPDATE users SET branch_id = NULL WHERE business_id = ?", other_business_id_);
  (void)insert("DELETE FROM branches WHERE business_id = ?", other_business_id_);
  // No branch is named in the address and none is left to choose by default, so the page must
  // still open, say why it is empty and offer no boxes to tick.
  const auto page = other_owner_client().get("/hr/attendance");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(testing::html_text(page.body), HasSubstr("The business has no branch yet, so there is nobody to mark."));
  EXPECT_THAT(page.body, Not(HasSubstr("present_ids")));
}

// ---- Leave requests and approvals

TEST_F(HrLeaveScreens, LeaveForSomeoneElseNeedsTheOnBehalfPermission) {
  const auto annual = add_leave_type("Annual leave");
  const auto own = add_employee("Jane", "Auma");
  const auto colleague = add_employee("Peter", "Okello");
  // Jane may request leave but holds no code for acting on behalf of others. Linking her user to
  // an employee through `user_id` is what makes that employee herself.
  const auto jane = add_user("jane", "Jane", "Auma", add_role("Staff", {"hr.leave_request"}));
  (void)insert("UPDATE employees SET user_id = ? WHERE id = ?", jane, own);
  const auto browser = signed_in(jane);
  const auto leave_for = [&](std::int64_t employee, const std::string& start, const std::string& end) {
    return browser->submit_form("/hr/leave/request", {{"employee_id", std::to_string(employee)},
                                                      {"leave_type_id", std::to_string(annual)},
                                                      {"start_date", start},
                                                      {"end_date", end}});
  };

  const auto form = browser->get("/hr/leave/request");
  ASSERT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("Jane Auma"));
  EXPECT_THAT(form.body, Not(HasSubstr("Peter Okello"))) << "no list of colleagues without the permission";

  // The form hides colleagues, but the post has to refuse them too, because an employee id can be
  // sent without being listed.
  EXPECT_EQ(leave_for(colleague, "2026-08-10", "2026-08-11").status, 403);
  EXPECT_THAT(log_text(), HasSubstr("Missing permission: hr.leave_request_other"));
  EXPECT_EQ(count("leave_requests"), 0);

  const auto requested = leave_for(own, "2026-08-07", "2026-08-10");
  ASSERT_EQ(requested.status, 303);
  EXPECT_EQ(requested.header("Location"), fmt::format("/hr/employees/{}?tab=leave&requested=1", own));
  // 7 August 2026 is a Friday and 10 August a Monday. The range covers four calendar days, but the
  // weekend is left out, which leaves 2.
  EXPECT_EQ(number("SELECT days FROM leave_requests WHERE employee_id = ?", own), 2) << "Friday to Monday";
  EXPECT_THAT(testing::html_text(browser->get(requested.header("Location")).body),
              HasSubstr("The leave is requested."));

  // Both ranges include 10 August, so sharing a single end day is already an overlap, and a
  // request still pending is enough to block another. This refusal shows the form again with
  // status 400 instead of redirecting, which is how the typed dates survive.
  const auto refused = leave_for(own, "2026-08-10", "2026-08-12");
  EXPECT_EQ(refused.status, 400);
  EXPECT_THAT(testing::html_text(refused.body), HasSubstr("this overlaps an existing pending or approved leave"));
  EXPECT_THAT(refused.body, HasSubstr("value=\"2026-08-12\"")) << "the typed dates kept";

  // With the second code the list includes colleagues. Peter's dates also include 10 August,
  // already taken by Jane, so the overlap is judged per employee.
  const auto hr = holder_of("hr", {"hr.leave_request", "hr.leave_request_other"});
  EXPECT_THAT(hr->get("/hr/leave/request").body, HasSubstr("Peter Okello"));
  EXPECT_EQ(hr->submit_form("/hr/leave/request", {{"employee_id", std::to_string(colleague)},
                                                  {"leave_type_id", std::to_string(annual)},
                                                  {"start_date", "2026-08-10"},
                                                  {"end_date", "2026-08-11"}})
                .status,
            303);
  // The dates lie in September, clear of Peter's existing request, so the refusal can come only
  // from the leave type of the other business.
  const auto theirs = insert("INSERT INTO leave_types (business_id, name) VALUES (?, 'Theirs')", other_business_id_);
  EXPECT_EQ(hr->submit_form("/hr/leave/request", {{"employee_id", std::to_string(colleague)},
                                                  {"leave_type_id", std::to_string(theirs)},
                                                  {"start_date", "2026-09-10"},
                                                  {"end_date", "2026-09-11"}})
                .status,
            404);
}

TEST_F(HrLeaveScreens, ApprovingChargesTheBalanceAndARefusedDecisionShowsItsSentence) {
  const auto annual = add_leave_type("Annual leave");
  const auto grace = add_employee("Grace", "Achieng");
  // Inserted with the default of 2 days, which matches Thursday 30 and Friday 31 July and appears
  // on the page as 2.00.
  const auto leave = add_leave(grace, annual, "2026-07-30", "2026-07-31");
  const auto page = testing::html_text(owner_client().get("/hr/leave/approvals").body);
  EXPECT_THAT(page, HasSubstr("Grace Achieng"));
  EXPECT_THAT(page, HasSubstr("30 Jul 2026"));
  EXPECT_THAT(page, HasSubstr("2.00"));

  const auto approved = post(fmt::format("/hr/leave/approvals/{}/approve", leave));
  ASSERT_EQ(approved.status, 303);
  EXPECT_EQ(approved.header("Location"), "/hr/leave/approvals?approved=1");
  EXPECT_EQ(text("SELECT status FROM leave_requests WHERE id = ?", leave), "approved");
  // Approval also writes the days into the attendance register, and that status is what later
  // stops someone from marking the person present.
  EXPECT_EQ(status_of(grace, "2026-07-31"), "on_leave");
  EXPECT_THAT(testing::html_text(owner_client().get(approved.header("Location")).body),
              HasSubstr("The leave is approved."));

  struct Case {
    std::string action;
    Fields fields;
    std::string sentence;
  };
  // A second request that is still pending, so the blank reason is the one thing that can stop its
  // rejection. The first request, approved by now, serves for the repeated approval.
  const auto pending = add_leave(grace, annual, "2026-08-10", "2026-08-11");
  // A decision is accepted only while the request is pending, and the sentence names its current
  // status. A reason made of spaces counts as no reason.
  for (const auto& [action, fields, sentence] : {
           Case{fmt::format("{}/approve", leave), {}, fmt::format("leave request {} is approved, not pending", leave)},
           Case{fmt::format("{}/reject", pending), {{"reason", "  "}}, "reject_leave requires a reason"},
       }) {
    const auto refused = post("/hr/leave/approvals/" + action, fields);
    ASSERT_EQ(refused.status, 303) << action;
    EXPECT_THAT(refused.header("Location"), StartsWith("/hr/leave/approvals?error="));
    EXPECT_THAT(testing::html_text(owner_client().get(refused.header("Location")).body), HasSubstr(sentence));
  }
  EXPECT_EQ(text("SELECT status FROM leave_requests WHERE id = ?", pending), "pending");

  // The same request with a real reason goes through, so the refused attempt left it open to a
  // decision.
  ASSERT_EQ(post(fmt::format("/hr/leave/approvals/{}/reject", pending), {{"reason", "Stock count week"}}).status, 303);
  EXPECT_EQ(text("SELECT status FROM leave_requests WHERE id = ?", pending), "rejected");
  // Seeing HR records is not enough to open the approvals page.
  const auto viewer = holder_of("viewer", {"hr.view"});
  EXPECT_EQ(viewer->get("/hr/leave/approvals").status, 403);
}

TEST_F(HrLeaveScreens, ApprovingLeaveThatWaitsInTheApprovalQueueKeepsItPendingAndSaysWhy) {
  (void)insert("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, threshold_value, "
               "approver_role_id, sequence) VALUES (?, 'leave_request', 'amount', '>=', 3, ?, 1)",
               business_id_, owner_role_id_);
  // The rule above catches leave with an amount of 3 or more. The request below runs from Monday
  // 10 to Friday 14 August, five working days, so it has to wait in the queue.
  const auto annual = add_leave_type("Annual leave");
  const auto grace = add_employee("Grace", "Achieng");
  // The request is posted rather than inserted with `add_leave`, because posting is what puts it
  // in the approval queue.
  ASSERT_EQ(post("/hr/leave/request", {{"employee_id", std::to_string(grace)},
                                       {"leave_type_id", std::to_string(annual)},
                                       {"start_date", "2026-08-10"},
                                       {"end_date", "2026-08-14"}})
                .status,
            303);
  const auto leave = number("SELECT id FROM leave_requests").value();
  // The owner holds the role named as approver in the rule, yet this page still cannot decide the
  // request while it is open in the queue.
  const auto refused = post(fmt::format("/hr/leave/approvals/{}/approve", leave));
  ASSERT_EQ(refused.status, 303);
  const auto queued = number("SELECT id FROM approval_requests WHERE entity_id = ?", leave).value();
  // The test client reads the Location header percent-decoded (a browser keeps "%23" and sends the whole text).
  EXPECT_EQ(refused.header("Location"),
            fmt::format("/hr/leave/approvals?error=this leave request is awaiting approval in the approval queue "
                        "(request #{})",
                        queued));
  const auto page = testing::html_text(owner_client().get(refused.header("Location")).body);
  EXPECT_THAT(page, HasSubstr("this leave request is awaiting approval in the approval queue"));
  EXPECT_THAT(page, HasSubstr("Grace Achieng")) << "still listed";
  EXPECT_EQ(text("SELECT status FROM leave_requests WHERE id = ?", leave), "pending");
  // The approval stopped before the step that marks the leave days in the register.
  EXPECT_EQ(count("attendance"), 0);
}

// ---- Calendar and balances

TEST_F(HrLeaveScreens, TheCalendarShowsApprovedLeaveOverlappingTheMonth) {
  const auto annual = add_leave_type("Annual leave");
  const auto grace = add_employee("Grace", "Achieng");
  const auto peter = add_employee("Peter", "Okello");
  const auto sarah = add_employee("Sarah", "Namuli");
  (void)add_leave(grace, annual, "2026-07-27", "2026-08-04", "approved");
  (void)add_leave(peter, annual, "2026-08-20", "2026-08-21", "pending");
  (void)add_leave(sarah, annual, "2026-07-01", "2026-07-03", "approved");
  // Without a month in the address the calendar takes the business's date. The UTC date is still
  // in July, so using it would show the wrong month.
  const auto page = testing::html_text(owner_client().get("/hr/leave/calendar").body);
  EXPECT_THAT(page, HasSubstr("August 2026")) << "the business's current month";
  EXPECT_THAT(page, HasSubstr("1 Aug 2026"));
  EXPECT_THAT(page, HasSubstr("31 Aug 2026"));
  EXPECT_THAT(page, HasSubstr("Grace Achieng")) << "started in July, ends in August";
  EXPECT_THAT(page, Not(HasSubstr("Peter Okello"))) << "pending";
  EXPECT_THAT(page, Not(HasSubstr("Sarah Namuli"))) << "July only";
  // Sarah's leave does appear in its own month, so it was the month and not some other condition
  // that hid it above.
  EXPECT_THAT(testing::html_text(owner_client().get("/hr/leave/calendar?month=7&year=2026").body),
              HasSubstr("Sarah Namuli"));
  // Values just outside the accepted range: a month below 1 or above 12, and a year before 1900 or
  // after 9999. Each address gives one parameter and leaves the other to its default.
  for (const auto* query : {"?month=13", "?month=0", "?year=1899", "?year=10000"}) {
    EXPECT_EQ(owner_client().get(std::string("/hr/leave/calendar") + query).status, 400) << query;
  }
}

// Grace has a department and Peter has none, while Peter is in the second branch and Grace in the
// head office, so each filter keeps exactly one of them.
TEST_F(HrLeaveScreens, BalancesKeepTheChosenDepartmentOrBranchToTwoDecimals) {
  const auto annual = add_leave_type("Annual leave");
  const auto stores = insert("INSERT INTO departments (business_id, name) VALUES (?, 'Stores')", business_id_);
  const auto grace = add_employee("Grace", "Achieng", std::nullopt, stores);
  const auto peter = add_employee("Peter", "Okello", second_branch_id_);
  (void)insert("INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance) VALUES "
               "(?, ?, 2026, 1.75, 0, 1.75), (?, ?, 2026, 21, 23, -2), (?, ?, 2025, 9, 0, 9)",
               grace, annual, peter, annual, grace, annual);
  struct Case {
    std::string query;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  // Without a year the page shows 2026, so the 9.00 of 2025 stays hidden until it is asked for.
  // Peter has taken 23 of 21 days, and the negative balance is shown as it stands, not cut off at
  // zero.
  for (const auto& [query, shown, hidden] : {
           Case{"", {"Grace Achieng", "1.75", "Peter Okello", "-2.00"}, {"9.00"}},
           Case{fmt::format("?department_id={}", stores), {"Grace Achieng"}, {"Peter Okello"}},
           Case{fmt::format("?branch_id={}", second_branch_id_), {"Peter Okello"}, {"Grace Achieng"}},
           Case{"?year=2025", {"9.00"}, {"1.75"}},
       }) {
    const auto page = testing::html_text(owner_client().get("/hr/leave/balances" + query).body);
    for (const auto& word : shown) EXPECT_THAT(page, HasSubstr(word)) << query;
    for (const auto& word : hidden) EXPECT_THAT(page, Not(HasSubstr(word))) << query;
  }
}

// ---- Leave types

TEST_F(HrLeaveScreens, ALeaveTypeNameIsUniqueIgnoringLetterCase) {
  const auto form = owner_client().get("/hr/leave/types/new");
  ASSERT_EQ(form.status, 200);
  EXPECT_THAT(form.body, HasSubstr("name=\"name\" type=\"text\" value=\"\""));
  EXPECT_THAT(form.body, Not(HasSubstr(" checked"))) << "the new form starts empty";

  // The spaces around the name are removed before saving. A box that is not ticked is not sent, so
  // the missing `carries_forward` is stored as 0.
  const auto created = post("/hr/leave/types/new", {{"name", " Annual "}, {"days_per_year", "21"}, {"is_paid", "on"}});
  ASSERT_EQ(created.status, 303);
  EXPECT_EQ(created.header("Location"), "/hr/leave/types?added=1");
  const auto annual = number("SELECT id FROM leave_types WHERE name = 'Annual'").value();
  // Four columns run together: 21 days, paid 1, carried forward 0, then the owner's id as creator.
  EXPECT_EQ(text("SELECT days_per_year || is_paid || carries_forward || created_by FROM leave_types"),
            fmt::format("2110{}", owner_id_));
  EXPECT_THAT(testing::html_text(owner_client().get(created.header("Location")).body),
              HasSubstr("The leave type is added."));

  struct Case {
    std::string path;
    Fields fields;
    int status;
  };
  const auto edit = fmt::format("/hr/leave/types/{}/edit", annual);
  // The name rules, taken or blank, answer 400, while a number of days that is missing or outside
  // 0 to 366 answers 422. The blank name shows that spaces are removed before the check.
  for (const auto& [path, fields, status] : {
           Case{"/hr/leave/types/new", {{"name", "annual"}, {"days_per_year", "10"}}, 400},
           Case{"/hr/leave/types/new", {{"name", "   "}, {"days_per_year", "10"}}, 400},
           Case{"/hr/leave/types/new", {{"name", "Sick"}, {"days_per_year", "367"}}, 422},
           Case{"/hr/leave/types/new", {{"name", "Sick"}, {"days_per_year", "-1"}}, 422},
           Case{"/hr/leave/types/new", {{"name", "Sick"}}, 422},
       }) {
    // The failure message uses the name, so a case added to the table must have that field.
    EXPECT_EQ(post(path, fields).status, status) << fields.at("name");
  }
  EXPECT_THAT(testing::html_text(post("/hr/leave/types/new", {{"name", "ANNUAL"}, {"days_per_year", "1"}}).body),
              HasSubstr("A leave type with that name already exists"));
  EXPECT_EQ(count("leave_types"), 1);

  // The uniqueness check leaves out the row being edited, otherwise a type could not be saved
  // under its own name. 366 is the highest number of days accepted; 367 was refused above.
  ASSERT_EQ(post(edit, {{"name", "ANNUAL"}, {"days_per_year", "366"}, {"carries_forward", "on"}}).status, 303)
      << "its own name in other letters";
  // Read as the name, 366, 0 and 1: the edit sent no `is_paid`, so the type that was paid before
  // is now unpaid.
  EXPECT_EQ(text("SELECT name || days_per_year || is_paid || carries_forward FROM leave_types"), "ANNUAL36601");
  // The refused posts left no audit rows for this type; the record holds the one creation and the
  // one edit.
  EXPECT_EQ(
      text("SELECT group_concat(action) FROM audit_log WHERE table_name = 'leave_types' AND record_id = ?", annual),
      "create,update");
  const auto theirs = insert("INSERT INTO leave_types (business_id, name) VALUES (?, 'Theirs')", other_business_id_);
  EXPECT_EQ(owner_client().get(fmt::format("/hr/leave/types/{}/edit", theirs)).status, 404);
}

TEST_F(HrLeaveScreens, TheLeaveTypesListSumsThisYearsBalancesOfTheBusiness) {
  const auto annual = add_leave_type("Annual leave");
  (void)add_leave_type("Compassionate", 3);
  (void)insert("INSERT INTO leave_types (business_id, name) VALUES (?, 'Unpaid leave')", business_id_);
  // Two people hold balances of the same type, because the list adds up the whole business: 1.75 +
  // 10.5 = 12.25 for 2026.
  const auto grace = add_employee("Grace", "Achieng");
  const auto peter = add_employee("Peter", "Okello");
  (void)insert("INSERT INTO leave_balances (employee_id, leave_type_id, year, balance) VALUES "
               "(?, ?, 2026, 1.75), (?, ?, 2026, 10.5), (?, ?, 2025, 100)",
               grace, annual, peter, annual, grace, annual);
  const auto page = testing::html_text(owner_client().get("/hr/leave/types").body);
  EXPECT_THAT(page, HasSubstr("12.25"));
  // A type with no balance rows shows zero rather than an empty cell.
  EXPECT_THAT(page, HasSubstr("0.00"));
  // "12.25" is also part of "112.25", the sum with the 100 of 2025 added, so the check above would
  // pass on the wrong total without this one.
  EXPECT_THAT(page, Not(HasSubstr("112.25")));
  EXPECT_THAT(page, HasSubstr("Does not accrue"));
  EXPECT_LT(page.find("Compassionate"), page.find("Unpaid leave")) << "by name";
  // Viewing the list and changing it are separate permissions: the viewer sees the types but no
  // link to add one, and opening that address directly is refused as well.
  const auto viewer = holder_of("viewer", {"hr.view"});
  const auto seen = viewer->get("/hr/leave/types");
  ASSERT_EQ(seen.status, 200);
  EXPECT_THAT(seen.body, Not(HasSubstr("/hr/leave/types/new")));
  EXPECT_EQ(viewer->get("/hr/leave/types/new").status, 403);
}

// ---- Structure and contracts

TEST_F(HrLeaveScreens, AnEditedDepartmentKeepsTheManagerTheImporterGaveIt) {
  const auto manager = add_employee("Grace", "Achieng");
  const auto shop = insert("INSERT INTO departments (business_id, name, manager_id) VALUES (?, 'Shop', ?)",
                           business_id_, manager);
  ASSERT_EQ(
      post("/hr/structure/departments/new", {{"name", "Stores"}, {"parent_department_id", ""}, {"cost_centre", "CC-7"}})
          .status,
      303);
  const auto stores = number("SELECT id FROM departments WHERE name = 'Stores'").value();
  // A department created on the screen starts without a manager, as nothing in the form names one.
  EXPECT_EQ(number("SELECT manager_id FROM departments WHERE id = ?", stores), std::nullopt);

  const auto saved = post(fmt::format("/hr/structure/departments/{}/edit", shop),
                          {{"name", "Shop floor"}, {"parent_department_id", std::to_string(stores)}});
  ASSERT_EQ(saved.status, 303);
  EXPECT_EQ(saved.header("Location"), "/hr/structure?department_saved=1");
  // Had the parent or the manager been NULL, the whole joined text would be NULL, so a match
  // proves that both are set.
  EXPECT_EQ(text("SELECT name || '|' || parent_department_id || '|' || manager_id FROM departments WHERE id = ?", shop),
            fmt::format("Shop floor|{}|{}", stores, manager));
  const auto page = testing::html_text(owner_client().get(saved.header("Location")).body);
  EXPECT_THAT(page, HasSubstr("The department is saved."));
  EXPECT_THAT(page, HasSubstr("CC-7"));

  ASSERT_EQ(post("/hr/structure/positions/new",
                 {{"title", "Cashier"}, {"department_id", std::to_string(shop)}, {"grade", "B2"}})
                .status,
            303);
  const auto cashier = number("SELECT id FROM positions WHERE title = 'Cashier'").value();
  // Positions behave differently from the manager above: an empty department and a grade left out
  // of the form are both cleared, so an edit has to send every value it wants to keep.
  ASSERT_EQ(post(fmt::format("/hr/structure/positions/{}/edit", cashier),
                 {{"title", "Senior cashier"}, {"department_id", ""}, {"description", "Closes the till"}})
                .status,
            303);
  EXPECT_EQ(text("SELECT title || '|' || ifnull(department_id, '-') || '|' || ifnull(grade, '-') || '|' || "
                 "description FROM positions"),
            "Senior cashier|-|-|Closes the till");

  struct Case {
    std::string path;
    Fields fields;
    std::string sentence;
  };
  // The blank names and the department set as its own parent are refused by a redirect to the
  // structure page with the sentence, even though the posts went to three different addresses.
  for (const auto& [path, fields, sentence] : {
           Case{"/hr/structure/departments/new", {{"name", "  "}}, "department name is required"},
           Case{fmt::format("/hr/structure/departments/{}/edit", shop),
                {{"name", "Shop"}, {"parent_department_id", std::to_string(shop)}},
                "a department cannot be its own parent"},
           Case{"/hr/structure/positions/new", {{"title", " "}}, "position title is required"},
       }) {
    const auto refused = post(path, fields);
    ASSERT_EQ(refused.status, 303) << sentence;
    EXPECT_THAT(refused.header("Location"), StartsWith("/hr/structure?error="));
    EXPECT_THAT(testing::html_text(owner_client().get(refused.header("Location")).body), HasSubstr(sentence));
  }
  // Shop and Stores are still the only departments, so the refused creation added none.
  EXPECT_EQ(count("departments"), 2);
  EXPECT_EQ(holder_of("viewer", {"hr.view"})->get("/hr/structure").status, 403);
}

// Days are counted from the business's 1 August: 11 August is 10 days ahead and 30 July is 2 days
// back. Counted from the UTC date they would be 11 and 1.
TEST_F(HrLeaveScreens, ContractsShowTheirDaysLeftAndOneEndingOnItsStartIsNotCreated) {
  const auto grace = add_employee("Grace", "Achieng");
  const auto peter = add_employee("Peter", "Okello");
  (void)insert("INSERT INTO contracts (employee_id, contract_type, start_date, end_date) VALUES "
               "(?, 'Fixed term', '2026-01-01', '2026-08-11'), (?, 'Permanent', '2026-01-01', NULL), "
               "(?, 'Probation', '2026-01-01', '2026-07-30')",
               grace, peter, peter);
  const auto page = testing::html_text(owner_client().get("/hr/contracts").body);
  EXPECT_THAT(page, HasSubstr("10 days left"));
  EXPECT_THAT(page, HasSubstr("Ended 2 days ago"));
  EXPECT_THAT(page, HasSubstr("Open-ended"));
  // Contracts without an end date come first, then the rest by end date: 30 July before 11 August.
  // The rows were inserted in another order, so insertion order would not pass.
  EXPECT_LT(page.find("Permanent"), page.find("Probation")) << "without an end date first";
  EXPECT_LT(page.find("Probation"), page.find("Fixed term"));

  // The end has to be later than the start, so a contract that ends on the day it starts is
  // already refused.
  const auto refused = post(
      "/hr/contracts/new",
      {{"employee_id", std::to_string(grace)}, {"start_date", "2026-09-01"}, {"end_date", "2026-09-01"}});
  ASSERT_EQ(refused.status, 303);
  EXPECT_THAT(refused.header("Location"), StartsWith("/hr/contracts?error="));
  EXPECT_THAT(testing::html_text(owner_client().get(refused.header("Location")).body),
              HasSubstr("contract end date must be after the start date"));
  EXPECT_EQ(count("contracts"), 3);

  const auto added = post("/hr/contracts/new", {{"employee_id", std::to_string(grace)},
                                                {"contract_type", "Fixed term"},
                                                {"start_date", "2026-09-01"},
                                                {"end_date", "2027-08-31"},
                                                {"terms", "Renewable"}});
  ASSERT_EQ(added.status, 303);
  EXPECT_EQ(added.header("Location"), "/hr/contracts?added=1");
  EXPECT_EQ(count("contracts"), 4);
  // An employee of the other business is answered with 404 as if the id did not exist, and the
  // count below stays at the three inserted contracts plus the one added.
  const auto theirs = insert("INSERT INTO employees (business_id, branch_id, first_name, last_name, status) "
                             "VALUES (?, ?, 'Musa', 'Wasswa', 'active')",
                             other_business_id_, other_head_office_id_);
  EXPECT_EQ(post("/hr/contracts/new", {{"employee_id", std::to_string(theirs)}}).status, 404);
  EXPECT_EQ(count("contracts"), 4);
}

}  // namespace
}  // namespace tavrio

// Attendance, leave and the monthly accrual over a real database, on Monday 15 June 2026: the register's refusals
// and overwrites, leave requests counted in weekdays and charged to the start's year, approval through the queue,
// the payroll lock, and the accrual of a twelfth a month once per month.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/approvals/engine.hpp"
#include "tests/modules/hr/leave_fixture.hpp"

namespace tavrio::hr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One behaviour: what the steps answer, as one line.
struct Case {
  // This text becomes the suffix of the generated test's name, so it has to be unique in the list
  // and hold nothing but letters, digits and underscores, which GoogleTest requires.
  const char* name;
  // Takes the fixture by reference because these steps are free functions: they reach the
  // database, the officer and the helpers through it, and so use just its public members.
  std::function<std::string(LeaveFixture&)> run;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it a
// failure would show the struct's raw bytes, since a std::function cannot be printed.
void PrintTo(const Case& behaviour, std::ostream* out) { *out << behaviour.name; }

// WithParamInterface is mixed in beside LeaveFixture, so the plain TEST_F tests further down can
// go on using the same fixture without a parameter.
class LeaveAndAttendance : public LeaveFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(LeaveAndAttendance, AnswersAsExpected) { EXPECT_EQ(GetParam().run(*this), GetParam().expected); }

// Works out one twelfth of 21 days, 21 / 12 = 1.75, and then repeats the month. The second call
// must return an empty list and leave the balance at 1.75; a pass that added again would show
// 3.50.
std::string accrual_twice(LeaveFixture& f) {
  (void)f.leave_type("Annual", 21);
  (void)f.hire();
  const auto first = accrue_leave(f.db(), kShop, 2026, 6);
  const auto second = accrue_leave(f.db(), kShop, 2026, 6);
  return fmt::format("{} then {}: {}", first.size(), second.size(), f.joined(f.balances()));
}

std::string twelve_months(LeaveFixture& f) {
  (void)f.leave_type("Annual", 21);
  (void)f.leave_type("Study", 10);
  (void)f.hire();
  for (unsigned month = 1; month <= 12; ++month) (void)accrue_leave(f.db(), kShop, 2026, month);
  return f.joined(f.balances());
}

// Separates a type worth zero days from one with no figure at all. With two employees,
// Compassionate gives each a row of zeros and Unpaid gives none, so the count of touched rows is 2
// and not 4.
std::string zero_and_unvalued_types(LeaveFixture& f) {
  (void)f.leave_type("Compassionate", 0);
  (void)f.leave_type("Unpaid", std::nullopt);
  (void)f.hire("Peter", "Okello");
  (void)f.hire("Sarah", "Nambi");
  const auto touched = accrue_leave(f.db(), kShop, 2026, 6);
  return fmt::format("{} touched: {}", touched.size(), f.joined(f.balances()));
}

// Uses 12 days a year so that one month is exactly 1.00. Of the five people, the permanent and the
// contract employee get a row; the casual, terminated and on_leave ones must not appear in the
// balances at all.
std::string staff_who_accrue(LeaveFixture& f) {
  (void)f.leave_type("Annual", 12);
  (void)f.hire("Peter", "Okello");
  // The type is set on the input before the employee is created, so the row is casual from the
  // start and no later change of type is involved.
  auto casual = f.minimal("Casual", "Worker");
  casual.employment_type = "casual";
  (void)create_employee(f.db(), casual, f.officer());
  const auto leaver = f.hire("John", "Mugisha");
  (void)terminate_employee(f.db(), leaver.id, LeaveFixture::day("2026-06-01"), "resigned", f.officer());
  const auto imported = f.hire("Away", "Onleave");
  // The status is written straight into the row, because the point is how accrual reads an
  // employee who already carries it, not how that status is reached.
  f.db().execute("UPDATE employees SET status = 'on_leave' WHERE id = ?", imported.id);
  auto contract = f.minimal("Sarah", "Nambi");
  contract.employment_type = "contract";
  (void)create_employee(f.db(), contract, f.officer());
  (void)accrue_leave(f.db(), kShop, 2026, 6);
  return f.joined(f.balances());
}

// 13 and 14 June 2026 are a Saturday and a Sunday, so the request counts 0 weekdays. It can still
// be approved: that leaves a balance row of zeros and no attendance marks.
std::string weekend_only(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  const auto request = f.request(peter, annual, "2026-06-13", "2026-06-14");
  const auto approved = approve_leave(f.db(), request.id, f.officer());
  // The fallback of -1 keeps a request whose days were never filled in apart from one that was
  // counted and came to 0.
  return fmt::format("{} days, {}; balances [{}] marks [{}]", request.days.value_or(-1), approved.status,
                     f.joined(f.balances()), f.joined(f.marks(peter)));
}

// Of the four calendar days from Friday 12 to Monday 15 June, two are weekdays. No accrual has
// run, so the approval itself creates the balance row, and 0 entitled less 2 taken gives -2.00: a
// missing entitlement does not stop an approval.
std::string friday_to_monday(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  const auto request = f.request(peter, annual, "2026-06-12", "2026-06-15");
  (void)approve_leave(f.db(), request.id, f.officer());
  return fmt::format("{} days; {}; {}", request.days.value_or(-1), f.joined(f.balances()), f.joined(f.marks(peter)));
}

// 29 December 2026 is a Tuesday, so the weekdays are the 29th, 30th, 31st and Friday 1 January,
// while 2 January is a Saturday. All 4 go to 2026, the year of the start date, with no row for
// 2027, and New Year's Day is counted like any other weekday.
std::string year_end_leave(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  const auto request = f.request(peter, annual, "2026-12-29", "2027-01-02");
  (void)approve_leave(f.db(), request.id, f.officer());
  return f.joined(f.balances());
}

// Both ends of a request belong to it. The first runs to 19 June and the second starts on 19 June,
// so one shared day is enough for a refusal, even though the first has not been approved.
std::string touching_pending(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  (void)f.request(peter, annual, "2026-06-15", "2026-06-19");
  return f.outcome([&] { (void)f.request(peter, annual, "2026-06-19", "2026-06-22"); });
}

// Asks for the very same dates again after a rejection, which must answer "ok". The reason is
// passed with spaces around it, and the audit entry shows it trimmed.
std::string after_a_rejection(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  const auto first = f.request(peter, annual, "2026-06-15", "2026-06-19");
  (void)reject_leave(f.db(), first.id, "  shop short-staffed  ", f.officer());
  // Filters on the record and on the 'update' action, so what is read is the change made by the
  // rejection and not an entry about another request or another kind of action.
  const auto audit = f.db().scalar_text(
      "SELECT changes FROM audit_log WHERE table_name = 'leave_requests' AND record_id = ? AND action = 'update'",
      first.id);
  return f.outcome([&] { (void)f.request(peter, annual, "2026-06-15", "2026-06-19"); }) + " " + audit.value_or("-");
}

// Tries three ways of marking a day under approved leave: a single mark with the default status is
// refused, a single on_leave mark is accepted, and the bulk register passes over the employee
// without an error.
std::string leave_protects_its_days(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  // Puts the hire date well before 12 June. The bulk register leaves out people not yet employed
  // on the day, so without this its empty result could have that cause instead of the leave.
  f.db().execute("UPDATE employees SET hire_date = '2026-01-05'");
  (void)approve_leave(f.db(), f.request(peter, annual, "2026-06-12", "2026-06-12").id, f.officer());
  const auto present = f.outcome([&] { (void)record_attendance(f.db(), peter.id, LeaveFixture::day("2026-06-12")); });
  const auto on_leave = f.outcome([&] {
    (void)record_attendance(f.db(), peter.id, LeaveFixture::day("2026-06-12"), {.status = "on_leave", .notes = "ok"});
  });
  // Peter is named as present here, yet nothing is written for him and the call does not throw, so
  // one person on leave does not block the register for the rest of the branch.
  const auto bulk = bulk_attendance(f.db(), kHeadOffice, LeaveFixture::day("2026-06-12"), {peter.id});
  return fmt::format("{}; {}; bulk wrote {}; {}", present, on_leave, bulk.size(), f.joined(f.marks(peter)));
}

// The fixture's today is 15 June, so the 16th is the first date that must be refused. The bulk
// call names nobody and is still refused, which shows that the date is judged for the call as a
// whole.
std::string tomorrow(LeaveFixture& f) {
  const auto peter = f.hire();
  const auto one = f.outcome([&] { (void)record_attendance(f.db(), peter.id, LeaveFixture::day("2026-06-16")); });
  const auto branch = f.outcome(
      [&] { (void)bulk_attendance(f.db(), kHeadOffice, LeaveFixture::day("2026-06-16"), {}); });
  return one + " / " + branch;
}

// Walks one June day through open, closed and open again by changing the status of a single run.
// The last mark, absent, replaces the first one, which proves that the month can really be written
// again and is not merely reported as open.
std::string closed_payroll_month(LeaveFixture& f) {
  const auto peter = f.hire();
  f.db().execute("UPDATE employees SET hire_date = '2026-01-05'");
  const auto june_10 = LeaveFixture::day("2026-06-10");
  f.payroll_run(5, "approved");                 // another month
  f.payroll_run(6, "approved", kClosedBranch);  // another branch
  f.payroll_run(6, "reversed");                 // a reversed run does not lock
  const auto before = f.outcome([&] { (void)record_attendance(f.db(), peter.id, june_10); });
  // Touches just the June run of Peter's own branch, since the other two runs are approved and not
  // reversed. From here on that month counts as closed.
  f.db().execute("UPDATE payroll_runs SET status = 'paid' WHERE status = 'reversed'");
  const auto one = f.outcome([&] { (void)record_attendance(f.db(), peter.id, june_10, {.status = "late"}); });
  const auto branch = f.outcome([&] { (void)bulk_attendance(f.db(), kHeadOffice, june_10, {peter.id}); });
  // Matches the same run again, because it is the one with status paid. Reversing it must lift the
  // lock without any other step.
  f.db().execute("UPDATE payroll_runs SET status = 'reversed' WHERE status = 'paid'");
  const auto after = f.outcome([&] { (void)record_attendance(f.db(), peter.id, june_10, {.status = "absent"}); });
  return fmt::format("{} / {} / {} / {}: {}", before, one, branch, after, f.joined(f.marks(peter)));
}

std::string clock_times(LeaveFixture& f) {
  const auto peter = f.hire();
  const auto sarah = f.hire("Sarah", "Nambi");
  (void)record_attendance(
      f.db(), peter.id, LeaveFixture::day("2026-06-15"),
      {.clock_in = LeaveFixture::at("2026-06-15", 8), .clock_out = LeaveFixture::at("2026-06-15", 17, 30)});
  (void)record_attendance(f.db(), sarah.id, LeaveFixture::day("2026-06-15"),
                          {.clock_in = LeaveFixture::at("2026-06-15", 8), .status = "late"});
  // Clocks in at 17:00 and out at 08:00 on the same date. The difference would be minus nine
  // hours, so the mark is refused instead of being stored or read as a night shift.
  const auto reversed = f.outcome([&] {
    (void)record_attendance(
        f.db(), sarah.id, LeaveFixture::day("2026-06-12"),
        {.clock_in = LeaveFixture::at("2026-06-12", 17), .clock_out = LeaveFixture::at("2026-06-12", 8)});
  });
  return fmt::format("{} | {} | {}", f.joined(f.marks(peter)), f.joined(f.marks(sarah)), reversed);
}

// A second mark is a replacement and not a merge. It gives neither times nor notes, so the
// clock-in, the hours and the note "first" must all be gone afterwards.
std::string a_second_mark_overwrites(LeaveFixture& f) {
  const auto peter = f.hire();
  const auto day = LeaveFixture::day("2026-06-15");
  (void)record_attendance(f.db(), peter.id, day,
                          {.clock_in = LeaveFixture::at("2026-06-15", 8),
                           .clock_out = LeaveFixture::at("2026-06-15", 9),
                           .notes = "first"});
  const auto second = record_attendance(f.db(), peter.id, day, {.status = "absent"});
  return fmt::format("{}; notes {}", f.joined(f.marks(peter)), second.notes.value_or("none"));
}

// Gathers refusals of bad input in one line. The accepted request in the middle pins the longest
// span allowed, so the limit is tested from both sides.
std::string refusals_of_the_period_and_status(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  const auto backwards = f.outcome([&] { (void)f.request(peter, annual, "2026-06-19", "2026-06-15"); });
  // 1 July 2026 to 1 July 2027 is 365 days from start to end and is still accepted.
  const auto longest = f.outcome([&] { (void)f.request(peter, annual, "2026-07-01", "2027-07-01"); });
  // This span contains 29 February 2028, so its ends lie 366 days apart and it is one day too
  // long. It starts after the accepted request has ended, so an overlap cannot be the reason for
  // the refusal.
  const auto too_long = f.outcome([&] { (void)f.request(peter, annual, "2027-08-01", "2028-08-01"); });
  const auto status = f.outcome(
      [&] { (void)record_attendance(f.db(), peter.id, LeaveFixture::day("2026-06-15"), {.status = "sick"}); });
  const auto nobody = f.outcome([&] { (void)record_attendance(f.db(), 999, LeaveFixture::day("2026-06-15")); });
  return fmt::format("{} / {} / {} / {} / {}", backwards, longest, too_long, status, nobody);
}

// Once a request is approved, approving or rejecting it again is refused with its present status
// in the message. An unknown id has a message of its own.
std::string deciding_twice(LeaveFixture& f) {
  const auto annual = f.leave_type("Annual", 21);
  const auto peter = f.hire();
  const auto request = f.request(peter, annual, "2026-06-15", "2026-06-15");
  (void)approve_leave(f.db(), request.id, f.officer());
  const auto again = f.outcome([&] { (void)approve_leave(f.db(), request.id, f.officer()); });
  const auto reject = f.outcome([&] { (void)reject_leave(f.db(), request.id, "late", f.officer()); });
  const auto unknown = f.outcome([&] { (void)approve_leave(f.db(), 999, f.officer()); });
  // A fresh request is needed because the first is already decided and would be refused for that.
  // With this one pending, the blank reason is the sole thing wrong.
  const auto other = f.request(peter, annual, "2026-06-22", "2026-06-22");
  const auto no_reason = f.outcome([&] { (void)reject_leave(f.db(), other.id, "   ", f.officer()); });
  // The first two messages hold an id given by the database, so they are compared here and
  // reported as true or false. That keeps the expected text in the table free of ids.
  return fmt::format("{} / {} / {} / {}", again == fmt::format("leave request {} is approved, not pending", request.id),
                     reject == fmt::format("leave request {} is approved, not pending", request.id), unknown,
                     no_reason);
}

// Turns each row into a test of its own, named by the lambda at the end. Balances read as name,
// type, year, entitled, taken and balance, the last being entitled less taken. A new behaviour
// needs a function above and a row here.
INSTANTIATE_TEST_SUITE_P(
    Hr, LeaveAndAttendance,
    ::testing::Values(
        Case{"AccrualTwiceForOneMonthAddsOnce", accrual_twice, "1 then 0: Peter|Annual|2026|1.75|0.00|1.75"},
        Case{"TwelveMonthlyPassesGiveTheYearsDays", twelve_months,
             "Peter|Annual|2026|21.00|0.00|21.00, Peter|Study|2026|10.00|0.00|10.00"},
        Case{"AZeroDayTypeWritesZerosAndATypeWithoutDaysNothing", zero_and_unvalued_types,
             "2 touched: Peter|Compassionate|2026|0.00|0.00|0.00, Sarah|Compassionate|2026|0.00|0.00|0.00"},
        Case{"CasualTerminatedAndImportedOnLeaveStaffAccrueNothing", staff_who_accrue,
             "Peter|Annual|2026|1.00|0.00|1.00, Sarah|Annual|2026|1.00|0.00|1.00"},
        Case{"AWeekendOnlyRequestHasNoDaysAndItsApprovalWritesNothing", weekend_only,
             "0 days, approved; balances [Peter|Annual|2026|0.00|0.00|0.00] marks []"},
        Case{"FridayToMondayCountsTwoDaysAndMarksOnlyThem", friday_to_monday,
             "2 days; Peter|Annual|2026|0.00|2.00|-2.00; 2026-06-12 on_leave, 2026-06-15 on_leave"},
        Case{"LeaveOverTheNewYearIsChargedToTheFirstYear", year_end_leave, "Peter|Annual|2026|0.00|4.00|-4.00"},
        Case{"ARequestTouchingAPendingOneOnItsLastDayOverlaps", touching_pending,
             "this overlaps an existing pending or approved leave request"},
        Case{"ARejectedRequestIsNoObstacleAndItsRejectionIsAudited", after_a_rejection,
             R"(ok {"rejection_reason":"shop short-staffed","status":["pending","rejected"]})"},
        Case{"ADayOfApprovedLeaveTakesOnlyOnLeaveMarks", leave_protects_its_days,
             "2026-06-12 is covered by approved leave — cancel the leave request first; ok; bulk wrote 0; "
             "2026-06-12 on_leave"},
        Case{"TomorrowCannotBeMarkedForOneOrForTheBranch", tomorrow,
             "cannot record attendance for a future date / cannot record attendance for a future date"},
        Case{"AnApprovedOrPaidRunClosesItsBranchsMonthUntilReversed", closed_payroll_month,
             "ok / the payroll period covering 2026-06-10 is already closed — attendance can no longer be edited / "
             "the payroll period covering 2026-06-10 is already closed — attendance can no longer be edited / ok: "
             "2026-06-10 absent"},
        Case{"ClockTimesGiveHoursOnlyInPairsAndInOrder", clock_times,
             "2026-06-15 present in 2026-06-15 08:00:00 9.5h | 2026-06-15 late in 2026-06-15 08:00:00 | "
             "clock-out must be after clock-in"},
        Case{"ASecondMarkOfTheDayReplacesAllOfTheFirst", a_second_mark_overwrites, "2026-06-15 absent; notes none"},
        Case{"RefusalsOfThePeriodTheStatusAndTheEmployee", refusals_of_the_period_and_status,
             "end date must be on or after the start date / ok / a leave request cannot span more than a year / "
             "status must be one of ['absent', 'half_day', 'late', 'on_leave', 'present'] / unknown employee_id: 999"},
        Case{"OnlyAPendingRequestIsDecided", deciding_twice,
             "true / true / unknown leave_request_id: 999 / reject_leave requires a reason"}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------------------------------------------------------
// Marking a branch's day

TEST_F(LeaveFixture, BulkMarkingCoversTheBranchsStaffOfTheDayClockedInAtTheBusinessTime) {
  // The people below differ in one respect each: two are on the branch's staff today, one starts
  // later, one has left and one belongs elsewhere.
  const auto peter = hire("Peter", "Okello");
  const auto sarah = hire("Sarah", "Nambi");
  auto later = minimal("New", "Starter");
  // Five days after the fixture's today, so this employee exists in the table but is not employed
  // on the day being marked.
  later.hire_date = day("2026-06-20");
  const auto starter = create_employee(db(), later, officer());
  const auto leaver = hire("John", "Mugisha");
  (void)terminate_employee(db(), leaver.id, day("2026-06-01"), "resigned", officer());
  // Created through other_officer_ in another head office. The input is built in a lambda so that
  // its branch can be changed inside the call.
  const auto elsewhere = create_employee(
      db(),
      [&] {
        auto input = minimal("Musa", "Other");
        input.branch_id = kOtherHeadOffice;
        return input;
      }(),
      other_officer_);

  // Names four ids, of which just Peter's is on the branch's staff today. The other three,
  // including 999, which does not exist, are ignored without an error. Sarah is staff but not
  // named, so she is written as absent, and that makes two rows.
  const auto written = bulk_attendance(db(), kHeadOffice, today(), {peter.id, elsewhere.id, starter.id, 999});
  ASSERT_EQ(written.size(), 2U);
  // The clock-in is stored in the business's local time. Kampala is three hours ahead of UTC, so
  // noon there is 09:00 UTC.
  EXPECT_THAT(marks(peter), ElementsAre("2026-06-15 present in 2026-06-15 12:00:00")) << "noon in Kampala";
  EXPECT_THAT(marks(sarah), ElementsAre("2026-06-15 absent"));
  EXPECT_THAT(marks(starter), IsEmpty()) << "not yet employed on the day";
  EXPECT_THAT(marks(leaver), IsEmpty());
  EXPECT_THAT(marks(elsewhere), IsEmpty()) << "an id of another branch marks nothing";

  (void)bulk_attendance(db(), kHeadOffice, today(), {sarah.id});
  // Peter was present with a clock-in a moment ago. Being left out of the second list turns him
  // absent and takes the clock-in away as well.
  EXPECT_THAT(marks(peter), ElementsAre("2026-06-15 absent")) << "the second register replaces the first";
  EXPECT_THAT(marks(sarah), ElementsAre("2026-06-15 present in 2026-06-15 12:00:00"));
  EXPECT_TRUE(bulk_attendance(db(), kClosedBranch, today(), {}).empty());
}

// ---------------------------------------------------------------------------------------------------------------
// The payroll lock

// A month without an approved or paid run is open, but a run table that cannot be read is a fault, never an open
// month.
TEST_F(LeaveFixture, APayrollTableThatCannotBeReadIsAFaultNotAnOpenMonth) {
  const auto peter = hire();
  EXPECT_FALSE(is_payroll_locked(db(), kShop, kHeadOffice, today())) << "no run yet";
  // The table is swapped for one that has the name but lacks columns such as status, so the lock
  // query itself fails instead of finding no rows.
  db().execute("DROP TABLE payroll_runs");
  db().execute("CREATE TABLE payroll_runs (id INTEGER PRIMARY KEY, business_id INTEGER)");
  // There are three outcomes and one is right. No exception means that the fault was swallowed; a
  // ValueError means that it was passed off as a normal refusal; any other standard exception is
  // the fault coming through. The ValueError handler has to stand first, because the first handler
  // that matches is taken.
  try {
    (void)record_attendance(db(), peter.id, today());
    ADD_FAILURE() << "a failing lock query was taken for an open month";
  } catch (const ValueError& refusal) {
    ADD_FAILURE() << "refused as if locked: " << refusal.what();
  } catch (const std::exception&) {
  }
  // The table is still broken at this point, so an answer of false without an exception shows that
  // no query was run.
  EXPECT_FALSE(is_payroll_locked(db(), kShop, std::nullopt, today())) << "without a branch nothing is asked";
}

TEST_F(LeaveFixture, LeaveApprovedOverAClosedMonthKeepsItsMarksAndWritesTheOtherDays) {
  // Moves today to 10 August, so that the July marks and the whole leave lie in the past and
  // cannot be refused as future dates.
  clock_->set(parse_utc("2026-08-10 09:00:00").value());
  const auto annual = leave_type("Annual", 21);
  auto input = minimal();
  input.hire_date = day("2026-07-01");
  const auto peter = create_employee(db(), input, officer());
  (void)record_attendance(db(), peter.id, day("2026-07-30"));
  (void)record_attendance(db(), peter.id, day("2026-07-31"), {.status = "late"});
  // 30 July 2026 is a Thursday and 4 August a Tuesday. With the weekend left out this makes four
  // working days, two in each month.
  const auto leave = request(peter, annual, "2026-07-30", "2026-08-04");
  // The run must come after the July marks, because once July is closed record_attendance would
  // refuse them.
  payroll_run(7, "approved");

  EXPECT_EQ(approve_leave(db(), leave.id, officer()).status, "approved");
  // The two July days keep what was recorded before the month closed, and just the August days get
  // on_leave marks. The closed month limits the marks, not the approval or the charge.
  EXPECT_THAT(marks(peter),
              ElementsAre("2026-07-30 present", "2026-07-31 late", "2026-08-03 on_leave", "2026-08-04 on_leave"));
  EXPECT_THAT(balances(), ElementsAre("Peter|Annual|2026|0.00|4.00|-4.00")) << "all four days are charged";
}

// ---------------------------------------------------------------------------------------------------------------
// Approval

class LeaveApproval : public LeaveFixture {
 protected:
  // The base SetUp comes first, since the inserts need its database. Registering the entity
  // connects leave requests to the approval queue, so that a decision made there reaches the leave
  // itself.
  void SetUp() override {
    LeaveFixture::SetUp();
    approvals::register_entity(leave_request_approval_entity());
    db().execute_script(R"sql(
      INSERT INTO roles (id, business_id, role_name) VALUES (40, 1, 'Manager');
      INSERT INTO users (id, business_id, first_name, last_name, username, password_hash, role_id)
        VALUES (3, 1, 'Ruth', 'Apio', 'ruth', 'x', 40);
    )sql");
    // Loaded after the insert above; value() throws if the user is not there, so a broken setup
    // stops the test at once.
    manager_ = load_user(db(), 3).value();
    annual_ = leave_type("Annual", 21);
    peter_ = hire();
  }
  // Sends requests of 3 days or more to role 40, the manager's role. The amount compared is the
  // number of leave days. It has to be added before a request is made, because the queue entry
  // already exists when request() returns.
  void add_rule() {
    db().execute("INSERT INTO approval_rules (business_id, entity_type, condition_field, operator, threshold_value, "
                 "approver_role_id, sequence) VALUES (1, 'leave_request', 'amount', '>=', 3, 40, 1)");
  }
  // Reads the status afresh from the database, since a request object returned earlier does not
  // change when the queue decides.
  [[nodiscard]] std::string status_of(std::int64_t id) {
    return db().scalar_text("SELECT status FROM leave_requests WHERE id = ?", id).value_or("-");
  }
  // Holds role 40, the approver role named by the rule, so this is the user who decides in the
  // queue, while officer() stands for the HR side.
  User manager_;
  std::int64_t annual_ = 0;
  Employee peter_;
};

TEST_F(LeaveApproval, WithoutAMatchingRuleTheHrApproverDecidesDirectly) {
  add_rule();
  // Monday and Tuesday make 2 days, one short of the rule's threshold of 3, so no queue entry is
  // created and the officer can approve at once.
  const auto short_leave = request(peter_, annual_, "2026-06-15", "2026-06-16");
  EXPECT_FALSE(approvals::latest_request(db(), LEAVE_REQUEST_ENTITY, short_leave.id)) << "2 days is below the rule";
  EXPECT_EQ(approve_leave(db(), short_leave.id, officer()).approved_by, officer().id);
}

TEST_F(LeaveApproval, WithARuleTheHrApprovalWaitsForTheQueueWhoseApprovalApprovesTheLeave) {
  add_rule();
  // Monday 22 to Friday 26 June is 5 days, which meets the threshold of 3, so the request enters
  // the queue as it is created.
  const auto leave = request(peter_, annual_, "2026-06-22", "2026-06-26");
  const auto queued = approvals::latest_request(db(), LEAVE_REQUEST_ENTITY, leave.id).value();
  EXPECT_EQ(queued.title, "Leave — Peter Okello — 2026-06-22 to 2026-06-26 (5 days)");
  EXPECT_EQ(queued.amount, 5);
  EXPECT_EQ(queued.link, "/hr/leave/approvals");
  // While the queue entry is open the direct approval is refused with the entry's number, and the
  // status check that follows confirms that the refused call changed nothing.
  EXPECT_EQ(outcome([&] { (void)approve_leave(db(), leave.id, officer()); }),
            fmt::format("this leave request is awaiting approval in the approval queue (request #{})", queued.id));
  EXPECT_EQ(status_of(leave.id), "pending");

  (void)approvals::approve(db(), queued.id, manager_);
  EXPECT_EQ(status_of(leave.id), "approved");
  // The approver on record is the manager who decided in the queue, not the officer whose attempt
  // was refused.
  EXPECT_EQ(db().scalar_int64("SELECT approved_by FROM leave_requests WHERE id = ?", leave.id), manager_.id);
  // An approval through the queue has the same effects as a direct one: 5 days taken and five
  // marks.
  EXPECT_THAT(balances(), ElementsAre("Peter|Annual|2026|0.00|5.00|-5.00"));
  EXPECT_EQ(marks(peter_).size(), 5U);
}

TEST_F(LeaveApproval, TheQueuesRejectionRejectsAPendingLeaveAndAnHrRejectionWithdrawsTheQueuesRequest) {
  add_rule();
  const auto first = request(peter_, annual_, "2026-06-22", "2026-06-26");
  const auto queued = approvals::latest_request(db(), LEAVE_REQUEST_ENTITY, first.id).value();
  (void)approvals::reject(db(), queued.id, manager_, "stock-take week");
  // The decision was made on the queue's entry alone, yet the leave follows it, and its audit
  // entry carries the reason given in the queue.
  EXPECT_EQ(status_of(first.id), "rejected");
  EXPECT_EQ(
      db().scalar_text("SELECT changes FROM audit_log WHERE table_name = 'leave_requests' AND record_id = ?", first.id),
      R"({"rejection_reason":"stock-take week","status":["pending","rejected"]})");

  // The same week can be requested again because the first request was rejected. This one is left
  // waiting in the queue for the step below.
  const auto second = request(peter_, annual_, "2026-06-22", "2026-06-26");
  (void)reject_leave(db(), second.id, "rota is full", officer());
  // Unlike an approval, an HR rejection is allowed while the queue is waiting. The queue's entry
  // must then be cancelled, or a manager could still decide a leave that is already rejected.
  EXPECT_EQ(approvals::latest_request(db(), LEAVE_REQUEST_ENTITY, second.id)->status, "cancelled");
}

}  // namespace
}  // namespace tavrio::hr

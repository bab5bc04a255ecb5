// The employee services over a real database: the refusals and warnings of a new record, numbering, edits and their
// audit, termination, the user link, departments, positions, contracts, untaken leave and the length of service.

#include "app/modules/hr/employees.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/modules/hr/checklists.hpp"
#include "app/modules/hr/reports.hpp"
#include "tests/modules/hr/hr_fixture.hpp"
#include "tests/support/refusal.hpp"

namespace tavrio::hr {
namespace {

using std::chrono::April;
using std::chrono::February;
using std::chrono::January;
using std::chrono::June;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::refusal_sentence;

using Warnings = std::vector<std::string>;

Date on(std::chrono::year year, std::chrono::month month, unsigned day) { return year / month / std::chrono::day{day}; }
// A date of birth giving that age on 15 June 2026, the tests' hire date; `birthday_tomorrow` makes the birthday
// the day after, so that the year difference is one more than the age.
Date born_aged(int age, bool birthday_tomorrow = false) {
  // born_aged(15) is 15 June 2011, a birthday on the hire date itself. born_aged(15, true) is 16
  // June 2010: the years differ by 16, but the birthday is still a day away, so the age is 15. A
  // calculation that only subtracts years fails on the second form.
  return birthday_tomorrow ? std::chrono::year{2026 - age - 1} / June / 16 : std::chrono::year{2026 - age} / June / 15;
}

// ---- A new record: refusals in their order, and warnings ---------------------------------------------------------

struct CreationCase {
  std::string what;
  // Applied to a fresh minimal() record that is valid by itself, so a case spells out only what
  // makes it differ.
  std::function<void(EmployeeCreate&)> change;
  std::string refusal;  // empty: created
  // Checked for refused cases too, because employee_warnings() is called apart from
  // create_employee().
  Warnings warnings;
};

// Adds rows that exist in the database but belong to the other business. An id from here is
// refused because of its owner, which a made-up id could not show.
class NewRecords : public HrFixture {
 protected:
  std::int64_t other_shops_department() {
    db().execute("INSERT INTO departments (business_id, name) VALUES (?, 'Sales')", kOtherShop);
    // Has to be read straight after the insert on the same session, since another insert would
    // replace the value.
    return db().last_insert_rowid();
  }
  std::int64_t other_shops_position() {
    db().execute("INSERT INTO positions (business_id, title) VALUES (?, 'Driver')", kOtherShop);
    return db().last_insert_rowid();
  }
};

TEST_F(NewRecords, EachCaseIsRefusedWithItsSentenceOrCreatedWithItsWarnings) {
  // Both ids are needed before the table is built, because the cases capture them and two of the
  // expected sentences contain them.
  const auto foreign_department = other_shops_department();
  const auto foreign_position = other_shops_position();
  // Cases with two faults pin the order of the checks, since only the first refusal is reported:
  // first name, employment type, hire date, branch, age, department, position. The date limits are
  // tested on both sides: 365 days after 15 June 2026 is accepted and 366 is refused, while 365
  // days before it is silent and 366 only warns.
  const std::vector<CreationCase> cases = {
      {"only the five required fields", [](auto&) {}, "", {}},
      {"hired exactly a year ahead", [](auto& e) { e.hire_date = days_after_today(365); }, "", {}},
      {"hired a year and a day ahead",
       [](auto& e) { e.hire_date = days_after_today(366); },
       "hire date cannot be more than a year in the future",
       {}},
      {"hired a year and a day ago",
       [](auto& e) { e.hire_date = days_after_today(-366); },
       "",
       {"The hire date is more than a year in the past — double-check it."}},
      {"hired exactly a year ago", [](auto& e) { e.hire_date = days_after_today(-365); }, "", {}},
      {"aged 15",
       [](auto& e) { e.date_of_birth = born_aged(15); },
       "this hire date implies an age of 15 — employees must be at least 16",
       {}},
      {"aged 15 with the 16th birthday tomorrow",
       [](auto& e) { e.date_of_birth = born_aged(15, true); },
       "this hire date implies an age of 15 — employees must be at least 16",
       {}},
      {"aged 16",
       [](auto& e) { e.date_of_birth = born_aged(16); },
       "",
       {"This employee is 16 at hire — Uganda restricts the kind of work a 16-17 year old may do."}},
      {"aged 17 with the 18th birthday tomorrow",
       [](auto& e) { e.date_of_birth = born_aged(17, true); },
       "",
       {"This employee is 17 at hire — Uganda restricts the kind of work a 16-17 year old may do."}},
      {"aged 18", [](auto& e) { e.date_of_birth = born_aged(18); }, "", {}},
      {"a NIN of 13 characters",
       [](auto& e) { e.national_id = "CM12345678901"; },
       "",
       {"NIN is usually 14 characters — double-check it."}},
      {"a NIN of 15 characters",
       [](auto& e) { e.national_id = "CM1234567890123"; },
       "",
       {"NIN is usually 14 characters — double-check it."}},
      {"a NIN of 14 characters between blanks", [](auto& e) { e.national_id = "  CM123456789012 "; }, "", {}},
      {"a TIN of five digits",
       [](auto& e) { e.tin_number = "12345"; },
       "",
       {"TIN is usually 10 digits — double-check it."}},
      {"a TIN with a letter",
       [](auto& e) { e.tin_number = "12A45"; },
       "",
       {"TIN is usually numeric — double-check it."}},
      {"a TIN of ten digits", [](auto& e) { e.tin_number = " 1000123456 "; }, "", {}},
      {"warnings in their order",
       [](auto& e) {
         // The age is taken at the hire date, not today: born on 11 May 2008 and hired on 11 May
         // 2025 gives 17, although the same person is 18 on 15 June 2026. The hire date is also
         // more than a year back, so this one record earns both the age warning and the date
         // warning.
         e.hire_date = std::chrono::year{2025} / std::chrono::May / 11;
         e.date_of_birth = std::chrono::year{2008} / std::chrono::May / 11;
         // Digits only, so the complaint is about length. The earlier "12A45" is also too short
         // but gets only the numeric warning: a TIN yields one warning at most in these cases.
         e.tin_number = "123";
         e.national_id = "X";
       },
       "",
       {"NIN is usually 14 characters — double-check it.", "TIN is usually 10 digits — double-check it.",
        "This employee is 17 at hire — Uganda restricts the kind of work a 16-17 year old may do.",
        "The hire date is more than a year in the past — double-check it."}},
      {"a first name of blanks, and no type",
       [](auto& e) {
         e.first_name = "  ";
         e.employment_type = "x";
       },
       "first name is required",
       {}},
      {"a last name of blanks", [](auto& e) { e.last_name = "\t"; }, "last name is required", {}},
      {"an unknown type, and no hire date",
       [](auto& e) {
         e.employment_type = "temporary";
         // The warnings are asked for on this record as well, so employee_warnings() must cope
         // with an empty hire date and return nothing for it.
         e.hire_date.reset();
       },
       "employment_type must be one of ['casual', 'contract', 'permanent', 'probation']",
       {}},
      {"no hire date, and no branch",
       [](auto& e) {
         e.hire_date.reset();
         e.branch_id.reset();
       },
       "hire date is required",
       {}},
      {"a closed branch, and aged 15",
       [](auto& e) {
         e.branch_id = kClosedBranch;
         // Being under 16 is a refusal and not a warning, so the expected warnings stay empty even
         // though a date of birth is given.
         e.date_of_birth = born_aged(15);
       },
       "branch must be an existing, active branch",
       {}},
      {"another business's branch",
       [](auto& e) { e.branch_id = kOtherHeadOffice; },
       "branch must be an existing, active branch",
       {}},
      {"no branch", [](auto& e) { e.branch_id.reset(); }, "branch must be an existing, active branch", {}},
      {"another business's department, and aged 15",
       [&](auto& e) {
         e.department_id = foreign_department;
         e.date_of_birth = born_aged(15);
       },
       "this hire date implies an age of 15 — employees must be at least 16",
       {}},
      {"another business's department and position",
       [&](auto& e) {
         // Only the department is named in the refusal. The case after this one leaves the
         // department out to reach the position check.
         e.department_id = foreign_department;
         e.position_id = foreign_position;
       },
       fmt::format("unknown department_id: {}", foreign_department),
       {}},
      {"another business's position",
       [&](auto& e) { e.position_id = foreign_position; },
       fmt::format("unknown position_id: {}", foreign_position),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is new for each case, but the database is not: employees created by earlier cases
    // stay. The row count is therefore compared with the count just before, not with a fixed
    // number.
    auto input = minimal();
    c.change(input);
    // Must return normally even for a record that create_employee() goes on to refuse.
    EXPECT_EQ(employee_warnings(db(), kShop, input), c.warnings);
    const auto employees_before = count("employees");
    if (c.refusal.empty()) {
      // Cases with warnings take this branch too: a warning never stops the creation here.
      EXPECT_NO_THROW((void)create_employee(db(), input, officer_));
      EXPECT_EQ(count("employees"), employees_before + 1);
    } else {
      EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_employee(db(), input, officer_); }), c.refusal);
      EXPECT_EQ(count("employees"), employees_before);
    }
  }
}

TEST_F(NewRecords, AMinimalEmployeeIsActiveNumberedWithEightOnboardingTasksAndOneAuditRow) {
  const auto employee = hire();
  EXPECT_EQ(employee.status, "active");
  // The prefix, the year and a counter padded to four digits, which starts at 1.
  EXPECT_EQ(employee.employee_number, "EMP-2026-0001");
  EXPECT_EQ(employee.business_id, kShop);
  EXPECT_EQ(employee.created_by, officer_.id);
  EXPECT_EQ(employee.fields.tax_residency, "resident");
  EXPECT_EQ(employee.fields.employment_type, "permanent");
  EXPECT_EQ(employee.fields.hire_date, today());

  const auto tasks = items_for(db(), employee.id, ONBOARDING);
  ASSERT_EQ(tasks.size(), 8U);
  EXPECT_EQ(tasks.front().sequence, 1);
  EXPECT_EQ(tasks.front().task, "Signed contract and job description on file");
  EXPECT_EQ(tasks.back().sequence, 8);
  // Only the onboarding list is opened by a creation; the offboarding one waits for the
  // termination.
  EXPECT_THAT(items_for(db(), employee.id, OFFBOARDING), IsEmpty());

  const auto audits = employee_audits();
  // Stops the test before audits[0] is read from an empty list.
  ASSERT_EQ(audits.size(), 1U);
  EXPECT_EQ(audits[0].action, "create");
  EXPECT_EQ(audits[0].record_id, employee.id);
  // A creation has no old values to set against new ones, so its changes are null, while an edit
  // stores an object keyed by field.
  EXPECT_TRUE(audits[0].changes.is_null());
}

TEST_F(NewRecords, TextsAreTrimmedBlanksStoredAsNothingAndAnUnknownResidencyAsResident) {
  auto input = minimal("  Peter ", " Okello");
  input.email = "   ";
  input.address = "  Plot 4, Kampala Road ";
  input.tax_residency = "foreign";
  const auto employee = create_employee(db(), input, officer_);
  EXPECT_EQ(employee.fields.first_name, "Peter");
  EXPECT_EQ(employee.fields.last_name, "Okello");
  EXPECT_EQ(employee.fields.email, std::nullopt);
  // Asks the table itself, because the returned record alone would not show whether the column
  // holds NULL or an empty string.
  EXPECT_EQ(db().scalar_int64("SELECT count(*) FROM employees WHERE email IS NULL AND id = ?", employee.id), 1);
  EXPECT_EQ(employee.fields.address, "Plot 4, Kampala Road");
  // An unknown residency is replaced without a refusal, unlike an unknown employment type, which
  // stops the creation.
  EXPECT_EQ(employee.fields.tax_residency, "resident");

  // Shows that the fallback is not applied to every value: the other known residency is kept as
  // given.
  input.tax_residency = "non_resident";
  EXPECT_EQ(create_employee(db(), input, officer_).fields.tax_residency, "non_resident");
}

TEST_F(NewRecords, OneCounterNumbersTheWholeBusinessAndEachBusinessCountsItsOwn) {
  // A second branch of the same business, needed to show that the counter belongs to the business
  // and not to the branch.
  db().execute("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (4, 1, 'MKN', 'Mukono')");
  auto at_mukono = minimal("Sarah", "Nambi");
  at_mukono.branch_id = 4;
  EXPECT_EQ(hire().employee_number, "EMP-2026-0001");
  EXPECT_EQ(create_employee(db(), at_mukono, officer_).employee_number, "EMP-2026-0002");

  auto elsewhere = minimal("Musa", "Wasswa");
  elsewhere.branch_id = kOtherHeadOffice;
  // The acting officer decides the business. This branch is refused when officer_ uses it, as the
  // table of cases shows, and accepted for other_officer_.
  EXPECT_EQ(create_employee(db(), elsewhere, other_officer_).employee_number, "EMP-2026-0001");
  // The number after 0002 is 0003, so the creation in the other business did not move this
  // counter.
  EXPECT_EQ(hire().employee_number, "EMP-2026-0003");
}

TEST_F(NewRecords, ARefusedCreationTakesNoNumber) {
  EXPECT_EQ(hire().employee_number, "EMP-2026-0001");
  auto refused = minimal();
  refused.branch_id = kClosedBranch;
  EXPECT_THROW((void)create_employee(db(), refused, officer_), ValueError);
  // Had the refused attempt used up a number, this would be 0003.
  EXPECT_EQ(hire().employee_number, "EMP-2026-0002");
}

// ---- The duplicate phone -------------------------------------------------------------------------------------

TEST_F(NewRecords, APhoneWarnsOnlyWhenAnotherActiveEmployeeOfTheBusinessHasIt) {
  const std::string phone = "+256772123456";
  const std::string warning = "Another active employee already has the phone number +256772123456.";
  auto with_phone = minimal("Sarah", "Nambi");
  with_phone.phone = phone;
  // Nobody has the phone yet. This is the baseline that ties the later warning to the stored
  // colleague.
  EXPECT_THAT(employee_warnings(db(), kShop, with_phone), IsEmpty());

  const auto colleague = create_employee(db(), with_phone, officer_);
  EXPECT_THAT(employee_warnings(db(), kShop, with_phone), ElementsAre(warning));
  // The last argument leaves one employee out of the search. Without it, every edit of a person
  // with a phone would warn about that person's own number.
  EXPECT_THAT(employee_warnings(db(), kShop, with_phone, colleague.id), IsEmpty()) << "the employee being edited";
  EXPECT_THAT(employee_warnings(db(), kOtherShop, with_phone), IsEmpty()) << "another business's employee";

  (void)terminate_employee(db(), colleague.id, today(), "resignation", officer_);
  // Same record and same phone as before: only the colleague's status has changed, and that alone
  // silences the warning.
  EXPECT_THAT(employee_warnings(db(), kShop, with_phone), IsEmpty()) << "a terminated colleague";
}

// ---- The business's today --------------------------------------------------------------------------------------

TEST(HireDateToday, TheYearAheadCountsFromTheBusinessDateNotTheComputersOrUtc) {
  // 22:30 UTC on 31 July is already 01:30 on 1 August in Kampala; the computer's own zone is UTC.
  const testing::ScopedTimeZone zone{"UTC0"};
  // The business zone has to be in place before settings() is read below, and it differs from the
  // computer's zone so that the two dates disagree.
  const testing::TempHome home{{"BUSINESS_TZ", "Africa/Kampala"}};
  // The clock is shared by the whole process, so this instant applies to every service called
  // below until it is taken out again.
  set_clock(std::make_shared<FixedClock>(parse_utc("2026-07-31 22:30:00").value()));
  db::Engine engine(settings().database_url());
  db::run_migrations(engine, std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations");
  db::Session db(engine);
  // Everything below runs on this one session, so the services see the inserted rows without a
  // commit.
  db.begin(db::TxMode::Write);
  db.execute_script(R"sql(
    INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware');
    INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES (1, 1, 'HQ', 'HQ', 1);
    INSERT INTO users (id, business_id, first_name, last_name, username, password_hash)
      VALUES (1, 1, 'Grace', 'Kato', 'grace', 'x');
  )sql");
  const auto officer = load_user(db, 1).value();
  EmployeeCreate input;
  input.first_name = "Peter";
  input.last_name = "Okello";
  input.branch_id = 1;

  // Today is 1 August 2026 in Kampala, so this date is exactly 365 days ahead and accepted.
  // Counted from the UTC date, 31 July, it would be 366 days ahead and refused.
  input.hire_date = std::chrono::year{2027} / std::chrono::August / 1;
  EXPECT_EQ(create_employee(db, input, officer).fields.hire_date, input.hire_date);
  // One day further is 366 days from the Kampala date, which fixes the limit from the other side.
  input.hire_date = std::chrono::year{2027} / std::chrono::August / 2;
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_employee(db, input, officer); }),
            "hire date cannot be more than a year in the future");
  // The clock would outlive this test, so it is removed before other tests in the same process
  // run.
  set_clock(nullptr);
}

// ---- Edits ------------------------------------------------------------------------------------------------------

TEST_F(NewRecords, AnEditThatChangesNothingWritesNoAuditRowButRecordsTheEditor) {
  const auto employee = hire();
  const auto updated = update_employee(db(), employee.id, unchanged(employee), officer_);
  // The editor is recorded even when no field differs, so updated_by can name someone for whom the
  // audit has no row.
  EXPECT_EQ(updated.updated_by, officer_.id);
  EXPECT_EQ(updated.fields.first_name, employee.fields.first_name);
  EXPECT_EQ(updated.fields.hire_date, employee.fields.hire_date);
  EXPECT_EQ(employee_audits().size(), 1U) << "the creation's only";
}

TEST_F(NewRecords, AnEditAuditsEachChangedFieldAsOldAndNewWithDatesAsIsoText) {
  const auto employee = hire();
  auto input = unchanged(employee);
  // Four fields are assigned but only three reach the audit: the first name equals the stored one
  // after trimming, so the comparison has to come after the trimming.
  input.hire_date = on(std::chrono::year{2026}, April, 1);
  input.phone = "+256701000001";
  input.first_name = " Peter  ";  // the same once trimmed
  input.employment_type = "casual";
  const auto updated = update_employee(db(), employee.id, input, officer_);
  EXPECT_EQ(updated.fields.hire_date, input.hire_date);
  EXPECT_EQ(updated.fields.first_name, "Peter");

  const auto audits = employee_audits();
  ASSERT_EQ(audits.size(), 2U);
  EXPECT_EQ(audits[1].action, "update");
  // Each entry is a pair of old and new value: dates as text, and null for a phone that was not
  // set. The comparison does not depend on the order of the keys, but a fourth field or a missing
  // one fails it.
  EXPECT_EQ(audits[1].changes, nlohmann::json::parse(R"({"hire_date": ["2026-06-15", "2026-04-01"],
                                                         "phone": [null, "+256701000001"],
                                                         "employment_type": ["permanent", "casual"]})"));
}

TEST_F(NewRecords, AnEditLeavesStatusNumberEndDateAndUserLinkAlone) {
  const auto employee = hire();
  const auto user = add_user("peter");
  (void)link_employee_to_user(db(), employee.id, user);
  // The status, the end date and the user link are all set before the edit, so an update that
  // wrote back default values for them would show up below.
  const auto terminated = terminate_employee(db(), employee.id, today(), "resignation", officer_);
  auto input = unchanged(terminated);
  input.last_name = "Okello-Mugisha";
  const auto updated = update_employee(db(), employee.id, input, officer_);
  EXPECT_EQ(updated.status, "terminated");
  EXPECT_EQ(updated.end_date, today());
  EXPECT_EQ(updated.employee_number, "EMP-2026-0001");
  EXPECT_EQ(updated.user_id, user);
}

TEST_F(NewRecords, AnEditIsRefusedForAnotherBusinessesEmployeeAndByTheSameRulesAsANewRecord) {
  const auto employee = hire();
  // An employee of another business is reported as unknown, the same sentence as for an id that
  // does not exist, so the caller does not learn that the record is there.
  EXPECT_EQ(refusal_sentence<ValueError>(
                [&] { (void)update_employee(db(), employee.id, unchanged(employee), other_officer_); }),
            fmt::format("unknown employee_id: {}", employee.id));
  auto input = unchanged(employee);
  // An empty type is refused on an edit; it is neither replaced by a default nor read as "leave it
  // as it was".
  input.employment_type = "";
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)update_employee(db(), employee.id, input, officer_); }),
            "employment_type must be one of ['casual', 'contract', 'permanent', 'probation']");
}

// ---- Termination --------------------------------------------------------------------------------------------

TEST_F(NewRecords, TerminationEndsTheEmploymentAtOnceAuditsTheReasonAndOpensTheOffboardingList) {
  const auto employee = hire();
  // Thirty days before the hire date, since hire() uses today.
  const auto before_hire = days_after_today(-30);
  const auto terminated = terminate_employee(db(), employee.id, before_hire, "  resignation ", officer_);
  // The status changes with the call itself, whatever the end date says.
  EXPECT_EQ(terminated.status, "terminated");
  EXPECT_EQ(terminated.end_date, before_hire) << "an end date before the hire date is accepted";
  EXPECT_EQ(terminated.updated_by, officer_.id);

  const auto audits = employee_audits();
  ASSERT_EQ(audits.size(), 2U);
  EXPECT_EQ(audits[1].action, "update");
  // The status is a pair of old and new, but the reason is a plain text, stored trimmed. The end
  // date is not among the changes, so it has to be read from the employee record.
  EXPECT_EQ(audits[1].changes,
            nlohmann::json::parse(R"({"status": ["active", "terminated"], "reason": "resignation"})"));

  const auto offboarding = items_for(db(), employee.id, OFFBOARDING);
  ASSERT_EQ(offboarding.size(), 8U);
  EXPECT_EQ(offboarding.front().task, "Resignation or termination letter and reason on file");
  EXPECT_EQ(items_for(db(), employee.id, ONBOARDING).size(), 8U) << "the onboarding list stays";
}

TEST_F(NewRecords, TerminationIsRefusedTwiceWithoutAReasonAndForAnotherBusiness) {
  const auto employee = hire();
  // Tried while the employee is still active, so that the missing reason is the only ground for
  // refusal.
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { (void)terminate_employee(db(), employee.id, today(), " \t", officer_); }),
      "terminate_employee requires a reason");
  EXPECT_EQ(refusal_sentence<ValueError>(
                [&] { (void)terminate_employee(db(), employee.id, today(), "resignation", other_officer_); }),
            fmt::format("unknown employee_id: {}", employee.id));
  (void)terminate_employee(db(), employee.id, days_after_today(90), "end of contract", officer_);
  // The end date given just above lies 90 days ahead, yet the employee already counts as
  // terminated: the check looks at the status and not at the date.
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { (void)terminate_employee(db(), employee.id, today(), "again", officer_); }),
      "this employee is already terminated");
  // Neither the refused calls nor the repeated termination added a second set of tasks.
  EXPECT_EQ(items_for(db(), employee.id, OFFBOARDING).size(), 8U);
}

// ---- The user link ---------------------------------------------------------------------------------------------

TEST_F(NewRecords, ALinkIsRefusedForAUserOfAnotherEmployeeOrBusinessAndARelinkAuditsTheEarlierUser) {
  const auto peter = hire();
  const auto sarah = hire("Sarah", "Nambi");
  const auto first_user = add_user("peter");
  const auto second_user = add_user("peter.okello");
  const auto stranger = add_user("musa2", kOtherShop);

  // The acting user is an optional pointer. When given, the employee must belong to that user's
  // business and the link is audited; without it, the link is made but no audit row is written.
  EXPECT_EQ(link_employee_to_user(db(), peter.id, first_user, &officer_).user_id, first_user);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)link_employee_to_user(db(), sarah.id, first_user); }),
            fmt::format("user_id {} is already linked to a different employee", first_user));
  // This user is not linked to anybody, so the business is the only thing that can be wrong.
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)link_employee_to_user(db(), sarah.id, stranger); }),
            "the user and the employee must belong to the same business");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)link_employee_to_user(db(), sarah.id, 999); }),
            "unknown user_id: 999");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)link_employee_to_user(db(), 999, first_user); }),
            "unknown employee_id: 999");
  // The link itself would be fine, as the next call shows; it is the acting user's business that
  // does not match.
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { (void)link_employee_to_user(db(), peter.id, first_user, &other_officer_); }),
      fmt::format("unknown employee_id: {}", peter.id));
  // The check for an existing link must leave out the employee being linked, or repeating a link
  // would be refused.
  EXPECT_EQ(link_employee_to_user(db(), peter.id, first_user).user_id, first_user) << "the same link again";

  EXPECT_EQ(link_employee_to_user(db(), peter.id, second_user, &officer_).user_id, second_user);
  const auto audits = employee_audits();
  // The refused links and the repeated one without an acting user add nothing, which leaves the
  // later indexes at 2 and 3 for the two audited links.
  ASSERT_EQ(audits.size(), 4U) << "two creations and the two links made by an acting user";
  // The extra parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas inside the braces.
  EXPECT_EQ(audits[2].changes, (nlohmann::json{{"user_id", nlohmann::json::array({nullptr, first_user})}}));
  // The old value is the user linked before, not null, so the audit alone shows who lost the link.
  EXPECT_EQ(audits[3].changes, (nlohmann::json{{"user_id", nlohmann::json::array({first_user, second_user})}}));
}

// ---- Departments, positions and contracts ----------------------------------------------------------------------

TEST_F(NewRecords, DepartmentsRefuseABlankNameAForeignParentAndThemselvesAsParent) {
  // After the name come the parent, the manager and the cost centre. The blank cost centre is
  // stored as nothing, as blank texts are for employees.
  const auto sales = create_department(db(), kShop, "  Sales ", std::nullopt, 77, std::string("  "), &officer_);
  EXPECT_EQ(sales.name, "Sales");
  EXPECT_EQ(sales.manager_id, 77) << "not checked";
  EXPECT_EQ(sales.cost_centre, std::nullopt);
  EXPECT_EQ(sales.created_by, officer_.id);
  const auto stores = create_department(db(), kShop, "Stores", sales.id);
  EXPECT_EQ(stores.parent_department_id, sales.id);
  // Leaving out the acting user is allowed and leaves created_by empty.
  EXPECT_EQ(stores.created_by, std::nullopt);
  const auto foreign = create_department(db(), kOtherShop, "Mbale sales");

  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_department(db(), kShop, " "); }),
            "department name is required");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_department(db(), kShop, "Yard", foreign.id); }),
            fmt::format("unknown department_id: {}", foreign.id));
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)update_department(db(), sales.id, kShop, "Sales", sales.id, std::nullopt, std::nullopt, officer_);
            }),
            "a department cannot be its own parent");
  // The business passed in decides which departments can be edited: this one exists, but under
  // kOtherShop.
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)update_department(db(), foreign.id, kShop, "Sales", std::nullopt, std::nullopt, std::nullopt,
                                      officer_);
            }),
            fmt::format("unknown department_id: {}", foreign.id));
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)update_department(db(), sales.id, kShop, "", std::nullopt, std::nullopt, std::nullopt, officer_);
            }),
            "department name is required");

  // Stores already has Sales as its parent, so this closes a loop of two. Only a department naming
  // itself directly is refused, so code that walks up the parents cannot count on reaching a top.
  const auto cycle = update_department(db(), sales.id, kShop, "Sales and stores", stores.id, std::nullopt,
                                       std::string(" CC-01 "), officer_);
  EXPECT_EQ(cycle.parent_department_id, stores.id) << "two departments naming each other are accepted";
  EXPECT_EQ(cycle.cost_centre, "CC-01");
  EXPECT_EQ(cycle.updated_by, officer_.id);
  // Sales and Stores. The refused creations left no row, and the other business's department is
  // not listed.
  EXPECT_EQ(departments_of(db(), kShop).size(), 2U);
  // Departments write no audit rows, even with an acting user; created_by and updated_by are the
  // only trace of who made a change.
  EXPECT_EQ(count("audit_log"), 0);
}

TEST_F(NewRecords, PositionsRefuseABlankTitleAndAForeignDepartment) {
  const auto sales = create_department(db(), kShop, "Sales");
  const auto foreign = create_department(db(), kOtherShop, "Mbale sales");
  const auto cashier = create_position(db(), kShop, " Cashier ", sales.id, std::string(" B2 "), std::string(""),
                                       &officer_);
  EXPECT_EQ(cashier.title, "Cashier");
  EXPECT_EQ(cashier.grade, "B2");
  EXPECT_EQ(cashier.description, std::nullopt);

  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_position(db(), kShop, "  "); }),
            "position title is required");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)create_position(db(), kShop, "Driver", foreign.id); }),
            fmt::format("unknown department_id: {}", foreign.id));
  // The officer and the business agree with each other here; it is the position that belongs to
  // kShop.
  EXPECT_EQ(refusal_sentence<ValueError>([&] {
              (void)update_position(db(), cashier.id, kOtherShop, "Cashier", std::nullopt, std::nullopt, std::nullopt,
                                    other_officer_);
            }),
            fmt::format("unknown position_id: {}", cashier.id));
  // An edit replaces the whole record: std::nullopt for the department clears the one set at
  // creation and does not mean "unchanged".
  const auto moved = update_position(db(), cashier.id, kShop, "Head cashier", std::nullopt, std::nullopt, std::nullopt,
                                     officer_);
  EXPECT_EQ(moved.title, "Head cashier");
  EXPECT_EQ(moved.department_id, std::nullopt);
  EXPECT_EQ(moved.updated_by, officer_.id);
}

TEST_F(NewRecords, AContractMustEndAfterItStartsWhenBothDatesAreGiven) {
  const auto employee = hire();
  // Start and end on the same day are refused, so the end has to be strictly later. The last check
  // of this test accepts a single day's difference.
  EXPECT_EQ(refusal_sentence<ValueError>(
                [&] { (void)create_contract(db(), employee.id, std::string("Fixed term"), today(), today()); }),
            "contract end date must be after the start date");
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { (void)create_contract(db(), 999, std::nullopt, std::nullopt, std::nullopt); }),
      "unknown employee_id: 999");
  // With no start date there is nothing to compare the end with, so the contract is accepted. The
  // blank type is stored as nothing and the terms are trimmed.
  const auto open_ended = create_contract(db(), employee.id, std::string("  "), std::nullopt, days_after_today(180),
                                          std::nullopt, std::string(" Two weeks' notice "));
  EXPECT_EQ(open_ended.contract_type, std::nullopt);
  EXPECT_EQ(open_ended.end_date, days_after_today(180));
  EXPECT_EQ(open_ended.terms, "Two weeks' notice");
  EXPECT_EQ(create_contract(db(), employee.id, std::string("Fixed term"), today(), days_after_today(1)).start_date,
            today());
}

// ---- Untaken leave and the length of service --------------------------------------------------------------------

TEST_F(NewRecords, UntakenLeaveListsTheBalancesAboveNothingOfTheYear) {
  const auto employee = hire();
  // The numbered placeholder puts the one employee id into all four rows. Sick has a balance of 0
  // and must be left out; Study has a row in each of two years, which shows whether the year is
  // filtered.
  db().execute_script(fmt::format(R"sql(
    INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual'), (2, 1, 'Sick'), (3, 1, 'Study');
    INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance)
      VALUES ({0}, 1, 2026, 21, 5.5, 15.5), ({0}, 2, 2026, 10, 10, 0), ({0}, 3, 2025, 5, 0, 5), ({0}, 3, 2026, 5, 2, 3);
  )sql",
                                  employee.id));
  // Without a year the current one is used, 2026 by the fixture's clock: Annual with 15.5 and
  // Study with 3 remain.
  const auto untaken = untaken_leave_summary(db(), employee.id);
  ASSERT_EQ(untaken.size(), 2U);
  EXPECT_EQ(untaken[0].leave_type, "Annual");
  EXPECT_EQ(untaken[0].balance, 15.5);
  EXPECT_EQ(untaken[1].leave_type, "Study");
  EXPECT_EQ(untaken[1].balance, 3);
  // The same employee with the year given: only the Study row of 2025 is left, with its 5 days.
  const auto last_year = untaken_leave_summary(db(), employee.id, 2025);
  ASSERT_EQ(last_year.size(), 1U);
  EXPECT_EQ(last_year[0].balance, 5);
}

TEST(ServiceLength, CountsCompletedMonthsAndNamesYearsAndMonths) {
  using std::chrono::year;
  struct Case {
    // Empty stands for an employee without a hire date, which gives a dash and not "0 months".
    std::optional<Date> hired;
    Date as_of;
    std::string text;
  };
  // A month counts once its day is reached. From 10 April 2023 to 9 June 2026 the calendar months
  // differ by 38, but the 9th is before the 10th, so 37 are complete: 3 years, 1 month. From 31
  // January to 28 February none is complete, as the end of a month gets no special treatment. A
  // date before the hire date gives 0 months, never a negative length, and a part that is zero is
  // dropped when there are full years.
  const std::vector<Case> cases = {
      {year{2026} / January / 31, year{2026} / February / 28, "0 months"},
      {year{2024} / June / 15, year{2026} / June / 15, "2 years"},
      {year{2024} / June / 15, year{2025} / std::chrono::July / 15, "1 year, 1 month"},
      {year{2024} / June / 15, year{2025} / std::chrono::July / 14, "1 year"},
      {year{2023} / April / 10, year{2026} / June / 9, "3 years, 1 month"},
      {year{2026} / June / 15, year{2026} / std::chrono::August / 20, "2 months"},
      {year{2026} / June / 15, year{2026} / January / 1, "0 months"},
      {std::nullopt, year{2026} / June / 15, "—"},
  };
  for (const auto& c : cases) {
    // The hire date may only be read when it is set, so the failure message tests for that before
    // formatting it.
    EXPECT_EQ(service_length(c.hired, c.as_of), c.text)
        << (c.hired ? format_date(*c.hired) : "no hire date") << " to " << format_date(c.as_of);
  }
}

}  // namespace
}  // namespace tavrio::hr

// The pay set-up services over a real database: the salary chain and its refusals, the structure in force over a
// month, allowance and deduction types, each employee's amounts of them, and what the tables accept.

#include "app/modules/payroll/pay_setup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "tests/modules/payroll/pay_setup_fixture.hpp"
#include "tests/support/refusal.hpp"

namespace tavrio::payroll {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::refusal_sentence;

using Lines = std::vector<std::string>;

// Starting on the open structure's own day and starting before it are refused with the same
// sentence, so both cases share it.
constexpr const char* kTooEarly =
    "a new salary structure must take effect after the currently open one's own effective date";

// ---- Salary structures ----------------------------------------------------------------------------------------

class SalaryStructures : public PaySetupFixture {};

// One request made against an employee who already has an open structure: what is asked for, and
// what the chain must look like afterwards.
struct StructureCase {
  std::string what;
  Money basic_salary;
  std::string frequency;
  // Kept as text and turned into a date by day() when the case runs.
  const char* effective_from;
  std::string refusal;  // empty: added
  Lines history;        // after the request; a refusal leaves the one open structure as it was
};

TEST_F(SalaryStructures, EachRequestIsRefusedWithItsSentenceOrChainedOntoTheOpenStructure) {
  // A line reads first day, last day or "open", amount, frequency; history() gives the latest
  // first.
  const Lines untouched = {"2026-05-01..open 500000 monthly"};
  // Two cases break several rules at once and so fix the order of the checks: the amount is judged
  // first, then the frequency, then the start day. The largest amount, 999,999,999,999, is
  // accepted and one more is refused. In the accepted cases the old structure ends the day before
  // the new one starts: a start on 1 July 2026 closes it on 30 June.
  const std::vector<StructureCase> cases = {
      {"a negative salary", -1, "monthly", "2026-06-01", "basic_salary cannot be negative", untouched},
      {"a negative salary at an unknown frequency on the open one's day", -1, "yearly", "2026-05-01",
       "basic_salary cannot be negative", untouched},
      {"a salary above the largest amount", 1'000'000'000'000, "monthly", "2026-06-01", "amount is too large",
       untouched},
      {"an unknown frequency on the open one's day", 1, "yearly", "2026-05-01",
       "pay_frequency must be one of monthly, weekly, daily", untouched},
      {"a frequency in capitals", 1, "Monthly", "2026-06-01", "pay_frequency must be one of monthly, weekly, daily",
       untouched},
      {"no frequency", 1, "", "2026-06-01", "pay_frequency must be one of monthly, weekly, daily", untouched},
      {"the open one's own start day", 600'000, "monthly", "2026-05-01", kTooEarly, untouched},
      {"before the open one's start", 600'000, "monthly", "2026-04-30", kTooEarly, untouched},
      {"the day after the open one's start: a one-day structure",
       600'000,
       "weekly",
       "2026-05-02",
       "",
       {"2026-05-02..open 600000 weekly", "2026-05-01..2026-05-01 500000 monthly"}},
      {"a salary of 0",
       0,
       "daily",
       "2026-07-01",
       "",
       {"2026-07-01..open 0 daily", "2026-05-01..2026-06-30 500000 monthly"}},
      {"the largest amount",
       999'999'999'999,
       "monthly",
       "2027-01-01",
       "",
       {"2027-01-01..open 999999999999 monthly", "2026-05-01..2026-12-31 500000 monthly"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new employee for each case, so that a structure added by one case is not the open one the
    // next is judged against.
    const auto employee = hire();
    (void)create_salary_structure(db(), employee.id, 500'000, "monthly", day("2026-05-01"));
    // The helper gives back the sentence of the ValueError, or "no refusal" when nothing was
    // thrown, so one comparison serves accepted and refused requests alike.
    EXPECT_EQ(refusal_sentence<ValueError>([&] {
                (void)create_salary_structure(db(), employee.id, c.basic_salary, c.frequency, day(c.effective_from));
              }),
              c.refusal.empty() ? "no refusal" : c.refusal);
    // Checked after refusals too: the open structure must not have been closed on the way to one.
    EXPECT_EQ(history(employee), c.history);
  }
}

TEST_F(SalaryStructures, TheFirstMayStartOnAnyDayAndEachSuccessorClosesTheOneBeforeTheDayBeforeItStarts) {
  const auto employee = hire();
  // With no open structure there is nothing to start after, so even a day long past is taken.
  const auto first = create_salary_structure(db(), employee.id, 300'000, "monthly", day("1999-12-31"));
  EXPECT_EQ(first.employee_id, employee.id);
  EXPECT_EQ(first.effective_from, day("1999-12-31"));
  EXPECT_EQ(first.effective_to, std::nullopt);
  (void)create_salary_structure(db(), employee.id, 400'000, "monthly", day("2024-03-01"));
  (void)create_salary_structure(db(), employee.id, 15'000, "daily", day("2026-03-16"));
  // The last days are worked out on the calendar: 1 March 2024 closes its predecessor on 29
  // February, as 2024 is a leap year, and 16 March 2026 closes the next on the 15th.
  EXPECT_THAT(history(employee), ElementsAre("2026-03-16..open 15000 daily", "2024-03-01..2026-03-15 400000 monthly",
                                             "1999-12-31..2024-02-29 300000 monthly"));
  EXPECT_THAT(history(hire("Sarah")), IsEmpty()) << "each employee has a chain of their own";
}

TEST_F(SalaryStructures, TheStructureInForceOverAMonthIsTheLatestToStartOfThoseOverlappingIt) {
  // The three calls below leave 100 in force from 1 January to 15 March, 200 from 16 March to 30
  // May, and 300 from 31 May with no end.
  const auto employee = hire();
  (void)create_salary_structure(db(), employee.id, 100, "monthly", day("2026-01-01"));
  (void)create_salary_structure(db(), employee.id, 200, "monthly", day("2026-03-16"));
  (void)create_salary_structure(db(), employee.id, 300, "weekly", day("2026-05-31"));
  struct Case {
    const char* first;
    const char* last;
    std::optional<Money> salary;  // none: no structure in force
  };
  // March 2026 overlaps two structures and the later start wins, so it gives 200; cut short at 15
  // March it gives 100. May turns on its last day in the same way: 300 when the 31st is included,
  // 200 when it is not. December 2025 lies before the first structure and finds none, while 2030
  // falls under the open one.
  const std::vector<Case> cases = {
      {"2025-12-01", "2025-12-31", std::nullopt}, {"2026-01-01", "2026-01-31", 100}, {"2026-02-01", "2026-02-28", 100},
      {"2026-03-01", "2026-03-31", 200},          {"2026-03-01", "2026-03-15", 100}, {"2026-04-01", "2026-04-30", 200},
      {"2026-05-01", "2026-05-31", 300},          {"2026-05-01", "2026-05-30", 200}, {"2030-01-01", "2030-01-31", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + ".." + c.last);
    const auto found = current_salary_structure(db(), employee.id, day(c.first), day(c.last));
    // Compares optionals, so finding no structure and finding a wrong salary both fail without
    // reading through an empty result.
    EXPECT_EQ(found ? std::optional<Money>(found->basic_salary) : std::nullopt, c.salary);
  }
}

// The list's one read of every employee's salary agrees with the reader of one employee, day by day.
TEST_F(SalaryStructures, TheBusinesssStructuresInForceOnADayAreThoseTheOneEmployeeReaderFinds) {
  // Peter has two structures, Sarah one, the newcomer none, and the fourth employee belongs to
  // another business: each way in which the two readers could disagree.
  const auto peter = hire();
  const auto sarah = hire("Sarah");
  const auto newcomer = hire("Juma");
  const auto elsewhere = hire_at_other_shop();
  (void)create_salary_structure(db(), peter.id, 100, "monthly", day("2026-01-01"));
  (void)create_salary_structure(db(), peter.id, 200, "weekly", day("2026-03-16"));
  (void)create_salary_structure(db(), sarah.id, 900, "daily", day("2026-03-16"));
  (void)create_salary_structure(db(), elsewhere.id, 500, "monthly", day("2026-01-01"));
  // The day before any structure, the last day of Peter's first, the first day of his second, and
  // a day far into the open ones.
  for (const char* on : {"2025-12-31", "2026-03-15", "2026-03-16", "2030-01-01"}) {
    SCOPED_TRACE(on);
    const auto in_force = salary_structures_in_force(db(), kShop, day(on));
    EXPECT_FALSE(in_force.contains(elsewhere.id)) << "only the business's own employees";
    for (const auto& employee : {peter, sarah, newcomer}) {
      // One day given as both ends of the range makes the month reader answer for that day.
      const auto one = current_salary_structure(db(), employee.id, day(on), day(on));
      const auto found = in_force.find(employee.id);
      // Asserts and does not merely expect, because the step below reads through the iterator,
      // which is not allowed when the employee was not found.
      ASSERT_EQ(found != in_force.end(), one.has_value()) << employee.fields.first_name;
      if (one) {
        // The ids are compared, so both readers must pick the very same row, not just one with an
        // equal salary.
        EXPECT_EQ(found->second.id, one->id) << employee.fields.first_name;
      }
    }
  }
  // The loop only shows that the two readers agree. This pins one answer to a known number:
  // Peter's second structure, on the day it starts.
  EXPECT_EQ(salary_structures_in_force(db(), kShop, day("2026-03-16")).at(peter.id).basic_salary, 200);
}

// ---- Allowance and deduction types ----------------------------------------------------------------------------

class PayComponents : public PaySetupFixture {};

TEST_F(PayComponents, ATypeKeepsItsNameTrimmedItsFlagItsDefaultAndWhoCreatedAndLastChangedIt) {
  // The blanks around the name are there to be trimmed; the stored name is compared without them.
  const auto housing = create_allowance_type(db(), kShop, "  Housing ", false, 150'000, officer_);
  EXPECT_EQ(housing.business_id, kShop);
  EXPECT_EQ(housing.name, "Housing");
  EXPECT_FALSE(housing.is_taxable);
  EXPECT_EQ(housing.default_amount, 150'000);
  EXPECT_EQ(housing.created_by, officer_.id);

  const auto editor = add_user("wasswa");
  // A copy of the officer with another id, so that the edit comes from a different person while
  // everything else about the actor stays the same.
  auto acting = officer_;
  acting.id = editor;
  // Name, flag and amount all change in one call, and the amount goes to 0 to show that 0 is
  // written and not taken for "leave as it is".
  const auto edited = update_allowance_type(db(), housing.id, "Rent", true, 0, acting);
  EXPECT_EQ(edited.name, "Rent");
  EXPECT_TRUE(edited.is_taxable);
  EXPECT_EQ(edited.default_amount, 0);
  // An edit moves only the last editor; the creator stays the officer who made the type.
  EXPECT_EQ(edited.created_by, officer_.id);
  EXPECT_EQ(edited.updated_by, editor);
  // Reads the type again through the finder, since the returned object alone would not prove that
  // the change was stored.
  EXPECT_EQ(find_allowance_type(db(), kShop, housing.id)->name, "Rent");

  const auto sacco = create_deduction_type(db(), kShop, "SACCO", 20'000, officer_);
  EXPECT_FALSE(sacco.is_statutory);
  // Comes from the fixture because create_deduction_type() takes no flag and makes types that are
  // not statutory.
  const auto levy = statutory_deduction_type("Old levy");
  const auto edited_levy = update_deduction_type(db(), levy, "Levy", 5, officer_);
  EXPECT_TRUE(edited_levy.is_statutory) << "an edit leaves the flag as it is";
  EXPECT_EQ(edited_levy.default_amount, 5);
}

TEST_F(PayComponents, EachTypeWriteIsRefusedWithItsSentenceAndWritesNothing) {
  // One allowance and one deduction type in each business. They are the targets of the edits below
  // and account for the final count of two in each table.
  const auto mine = create_allowance_type(db(), kShop, "Transport", true, 0, officer_);
  const auto theirs = create_allowance_type(db(), kOtherShop, "Lunch", true, 0, other_officer_);
  const auto my_deduction = create_deduction_type(db(), kShop, "Welfare", 0, officer_);
  const auto their_deduction = create_deduction_type(db(), kOtherShop, "Union", 0, other_officer_);
  // The write is held as a function and runs only inside refusal_sentence(), where its exception
  // is caught.
  struct Case {
    std::string what;
    std::function<void()> write;
    std::string refusal;
  };
  // The other business's deduction type is edited with a blank name as well, and the answer is
  // about the id: whether the type belongs to the business is settled before the name is judged.
  // Creating and editing share the same sentences for names and amounts.
  const std::vector<Case> cases = {
      {"a blank allowance name", [&] { (void)create_allowance_type(db(), kShop, " \t", true, 0, officer_); },
       "name is required"},
      {"a blank deduction name", [&] { (void)create_deduction_type(db(), kShop, "", 0, officer_); },
       "name is required"},
      {"a negative default", [&] { (void)create_allowance_type(db(), kShop, "Meals", true, -1, officer_); },
       "amount cannot be negative"},
      {"a default above the largest amount",
       [&] { (void)create_deduction_type(db(), kShop, "Fine", 1'000'000'000'000, officer_); }, "amount is too large"},
      {"another business's allowance type",
       [&] { (void)update_allowance_type(db(), theirs.id, "Lunch", true, 0, officer_); },
       "unknown allowance_type_id: " + std::to_string(theirs.id)},
      {"another business's deduction type with a blank name",
       [&] { (void)update_deduction_type(db(), their_deduction.id, "", 0, officer_); },
       "unknown deduction_type_id: " + std::to_string(their_deduction.id)},
      {"a blank name on an edit", [&] { (void)update_allowance_type(db(), mine.id, " ", true, 0, officer_); },
       "name is required"},
      {"a negative default on an edit", [&] { (void)update_deduction_type(db(), my_deduction.id, "W", -5, officer_); },
       "amount cannot be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal_sentence<ValueError>(c.write), c.refusal);
  }
  // Only the types from the set-up remain, so none of the refused creations left a row.
  EXPECT_EQ(count("allowance_types"), 2);
  EXPECT_EQ(count("deduction_types"), 2);
  EXPECT_EQ(find_allowance_type(db(), kShop, mine.id)->name, "Transport");
  EXPECT_EQ(find_allowance_type(db(), kOtherShop, theirs.id)->name, "Lunch");
  // The finder takes the business along with the id, so an existing type of another business comes
  // back as nothing.
  EXPECT_EQ(find_allowance_type(db(), kShop, theirs.id), std::nullopt);
}

TEST_F(PayComponents, TheListsHoldTheBusinesssTypesByNameAndNoStatutoryDeduction) {
  (void)create_allowance_type(db(), kShop, "transport", true, 0, officer_);
  (void)create_allowance_type(db(), kShop, "Housing", true, 0, officer_);
  (void)create_allowance_type(db(), kOtherShop, "Airtime", true, 0, other_officer_);
  (void)create_deduction_type(db(), kShop, "Welfare", 0, officer_);
  (void)create_deduction_type(db(), kShop, "advance", 0, officer_);
  (void)statutory_deduction_type("PAYE");
  (void)create_deduction_type(db(), kOtherShop, "Union", 0, other_officer_);
  // Only the names are collected, in the order the lists return them, so the comparison covers
  // content and order together.
  Lines allowances;
  for (const auto& type : list_allowance_types(db(), kShop)) allowances.push_back(type.name);
  Lines deductions;
  for (const auto& type : list_deduction_types(db(), kShop)) deductions.push_back(type.name);
  EXPECT_THAT(allowances, ElementsAre("Housing", "transport"));
  // Shows that the order ignores case: sorted by bytes, "Welfare" would come before "advance". The
  // allowances could not show this, as "Housing" comes first either way.
  EXPECT_THAT(deductions, ElementsAre("advance", "Welfare"));
}

// ---- Each employee's amounts ----------------------------------------------------------------------------------

class Assignments : public PaySetupFixture {
 protected:
  // The employee's allowances as "name amount since" lines.
  Lines allowances_of(const hr::Employee& employee) {
    // Each entry pairs the assignment, which holds the amount and day, with its type, which holds
    // the name. Reading the day through value() makes an assignment without one fail the test
    // loudly.
    Lines lines;
    for (const auto& [assignment, type] : employee_allowances(db(), employee.id)) {
      lines.push_back(
          fmt::format("{} {} {}", type.name, assignment.amount, format_date(assignment.effective_from.value())));
    }
    return lines;
  }
  // As above but without the day, which the deduction test checks on the returned assignment
  // instead.
  Lines deductions_of(const hr::Employee& employee) {
    Lines lines;
    for (const auto& [assignment, type] : employee_deductions(db(), employee.id)) {
      lines.push_back(fmt::format("{} {}", type.name, assignment.amount));
    }
    return lines;
  }
};

TEST_F(Assignments, AssigningATypeAgainReplacesTheAmountAndKeepsTheFirstDay) {
  const auto employee = hire();
  // The type's default is 90,000 and the employee is given 100,000, so the two cannot be confused:
  // an assignment uses the amount it is handed.
  const auto housing = create_allowance_type(db(), kShop, "Housing", true, 90'000, officer_);
  const auto first = assign_allowance(db(), employee.id, housing.id, 100'000);
  EXPECT_EQ(first.effective_from, today());
  // 22:30 UTC is 01:30 the next morning at three hours ahead, so a day taken from UTC would come
  // out as 2 July and fail the checks below.
  clock_->set(parse_utc("2026-07-02 22:30:00").value());  // 3 July in Kampala
  const auto second = assign_allowance(db(), employee.id, housing.id, 0);
  // The same id means the row was updated, not deleted and written anew, which is why its first
  // day, 15 June, survives while the clock has moved on.
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.amount, 0) << "an amount of 0 is an amount";
  EXPECT_THAT(allowances_of(employee), ElementsAre("Housing 0 2026-06-15"));

  // A type given for the first time after the clock moved, so its day is the new one; next to the
  // housing line it shows that only a first assignment sets the day.
  const auto transport = create_allowance_type(db(), kShop, "Transport", false, 0, officer_);
  (void)assign_allowance(db(), employee.id, transport.id, 999'999'999'999);
  EXPECT_THAT(allowances_of(employee), ElementsAre("Housing 0 2026-06-15", "Transport 999999999999 2026-07-03"));
  EXPECT_EQ(count("employee_allowances"), 2);

  const auto sacco = create_deduction_type(db(), kShop, "SACCO", 0, officer_);
  (void)assign_deduction(db(), employee.id, sacco.id, 30'000);
  // Deductions follow the same rule as allowances: the amount is replaced and the row stays. Both
  // calls fall on 3 July, so that is its day.
  const auto again = assign_deduction(db(), employee.id, sacco.id, 45'000);
  EXPECT_EQ(again.amount, 45'000);
  EXPECT_EQ(again.effective_from, day("2026-07-03"));
  // Read with SQL. Neither the amount nor its replacement touches the balance, which stays at 0.
  EXPECT_EQ(db().scalar_int64("SELECT balance FROM employee_deductions WHERE id = ?", again.id), 0);
  EXPECT_THAT(deductions_of(employee), ElementsAre("SACCO 45000"));
}

TEST_F(Assignments, AnAmountBelow0OrAboveTheLargestIsRefusedAndWritesNothing) {
  const auto employee = hire();
  // Housing is given a valid 50,000 first, so a refused change has something to damage; the
  // deduction has no row yet, so a refused first assignment would show as a new one.
  const auto housing = create_allowance_type(db(), kShop, "Housing", true, 0, officer_);
  const auto sacco = create_deduction_type(db(), kShop, "SACCO", 0, officer_);
  (void)assign_allowance(db(), employee.id, housing.id, 50'000);
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)assign_allowance(db(), employee.id, housing.id, -1); }),
            "amount cannot be negative");
  EXPECT_EQ(refusal_sentence<ValueError>([&] { (void)assign_deduction(db(), employee.id, sacco.id, -1); }),
            "amount cannot be negative");
  EXPECT_EQ(
      refusal_sentence<ValueError>([&] { (void)assign_allowance(db(), employee.id, housing.id, 1'000'000'000'000); }),
      "amount is too large");
  // The old amount still stands, so the value was judged before anything was written.
  EXPECT_THAT(allowances_of(employee), ElementsAre("Housing 50000 2026-06-15"));
  EXPECT_THAT(deductions_of(employee), IsEmpty());
}

TEST_F(Assignments, RemovingTakesOnlyThatTypeFromThatEmployeeAndATypeTheyLackIsNoError) {
  const auto peter = hire();
  const auto sarah = hire("Sarah");
  // Each of the four assignments below has its own amount, 1 to 4, so a surviving line tells
  // exactly which row was kept.
  const auto housing = create_allowance_type(db(), kShop, "Housing", true, 0, officer_);
  const auto transport = create_allowance_type(db(), kShop, "Transport", true, 0, officer_);
  const auto sacco = create_deduction_type(db(), kShop, "SACCO", 0, officer_);
  (void)assign_allowance(db(), peter.id, housing.id, 1);
  (void)assign_allowance(db(), peter.id, transport.id, 2);
  (void)assign_allowance(db(), sarah.id, housing.id, 3);
  (void)assign_deduction(db(), peter.id, sacco.id, 4);

  remove_allowance(db(), peter.id, housing.id);
  // The same removal again: by now the row is gone, and that must pass quietly.
  EXPECT_NO_THROW(remove_allowance(db(), peter.id, housing.id));
  // Sarah never had this deduction but Peter has, so a removal that looked at the type alone would
  // take his row; the check on his deductions below would show it.
  EXPECT_NO_THROW(remove_deduction(db(), sarah.id, sacco.id));
  EXPECT_THAT(allowances_of(peter), ElementsAre("Transport 2 2026-06-15"));
  EXPECT_THAT(allowances_of(sarah), ElementsAre("Housing 3 2026-06-15"));
  EXPECT_THAT(deductions_of(peter), ElementsAre("SACCO 4"));
  remove_deduction(db(), peter.id, sacco.id);
  EXPECT_THAT(deductions_of(peter), IsEmpty());
}

TEST_F(Assignments, AnEmployeesDeductionsLeaveStatutoryTypesOutAndTheDatabaseHoldsOneRowPerEmployeeAndType) {
  const auto employee = hire();
  const auto welfare = create_deduction_type(db(), kShop, "Welfare", 0, officer_);
  // Given to the employee like any other type: the service stores it, and it is the reader that
  // leaves it out. The pay set-up form is stricter and answers 404 for such a type.
  const auto paye = statutory_deduction_type("PAYE");
  (void)assign_deduction(db(), employee.id, welfare.id, 5'000);
  (void)assign_deduction(db(), employee.id, paye, 70'000);
  EXPECT_THAT(deductions_of(employee), ElementsAre("Welfare 5000"));

  const auto housing = create_allowance_type(db(), kShop, "Housing", true, 0, officer_);
  (void)assign_allowance(db(), employee.id, housing.id, 1);
  // Goes past assign_allowance(), which would replace the amount, to show that the table itself
  // refuses a second row for the same employee and type. Updating in place therefore rests on more
  // than the service's own care.
  EXPECT_ANY_THROW(
      db().execute("INSERT INTO employee_allowances (employee_id, allowance_type_id, amount) VALUES (?, ?, 2)",
                   employee.id, housing.id));
  EXPECT_ANY_THROW(
      db().execute("INSERT INTO employee_deductions (employee_id, deduction_type_id, amount) VALUES (?, ?, 2)",
                   employee.id, welfare.id));
}

// ---- The tables ------------------------------------------------------------------------------------------------

class PaySetupTables : public PaySetupFixture {};

TEST_F(PaySetupTables, TakeOnlyTheValuesOfTheirClosedSets) {
  const auto employee = hire();
  // The statements are put together as text, so the id is needed as text; it is a number from the
  // database and needs no quoting.
  const auto id = std::to_string(employee.id);
  // The text is what follows "INSERT INTO ", and the flag says whether the database must take it.
  struct Case {
    std::string insert;
    bool stored;
  };
  // Each refused row has a stored twin that differs only in the value under test, so a misspelt
  // column would fail the twin as well. A missing frequency is taken: the column is limited to a
  // set of words but may be NULL.
  const std::vector<Case> cases = {
      {"salary_structures (employee_id, pay_frequency) VALUES (" + id + ", 'weekly')", true},
      {"salary_structures (employee_id, pay_frequency) VALUES (" + id + ", NULL)", true},
      {"salary_structures (employee_id, pay_frequency) VALUES (" + id + ", 'fortnightly')", false},
      {"loans (employee_id, status) VALUES (" + id + ", 'closed')", true},
      {"loans (employee_id, status) VALUES (" + id + ", 'written_off')", false},
      {"allowance_types (business_id, name, is_taxable) VALUES (1, 'A', 0)", true},
      {"allowance_types (business_id, name, is_taxable) VALUES (1, 'A', 2)", false},
      {"deduction_types (business_id, name, is_statutory) VALUES (1, 'D', 1)", true},
      {"deduction_types (business_id, name, is_statutory) VALUES (1, 'D', -1)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert);
    bool stored = true;
    // Any exception counts as a refusal, since the test cares that the row was kept out and not
    // how the database words it.
    try {
      db().execute("INSERT INTO " + c.insert);
    } catch (const std::exception&) {
      stored = false;
    }
    EXPECT_EQ(stored, c.stored);
  }
}

}  // namespace
}  // namespace tavrio::payroll

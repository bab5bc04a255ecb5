// The HR reports over a real database: the leave balances (one row per balance row of the year of the business's
// active employees, the profile's own rows picked by employee id, a leave type of another business read "Unknown"),
// the register, the attendance summary, contract expiries, headcount and turnover, their declarations, and the two
// badge counts.

#include "app/modules/hr/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/core/reports/report_definition.hpp"
#include "app/modules/hr/attendance.hpp"
#include "app/modules/hr/badges.hpp"
#include "app/modules/hr/leave.hpp"
#include "app/modules/hr/module_reports.hpp"
#include "tests/modules/hr/hr_fixture.hpp"

namespace tavrio::hr {
namespace {

using ::testing::ElementsAre;

// Writes balance rows directly instead of accruing them, so the expected figures depend on the
// report alone.
class LeaveBalances : public HrFixture {
 protected:
  // An empty optional is stored as NULL. The three figures are stored as given, with no check that
  // balance equals entitled less taken.
  void add_balance(std::int64_t employee_id, std::int64_t leave_type_id, int year, std::optional<double> entitled,
                   std::optional<double> taken, std::optional<double> balance) {
    db().execute("INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 employee_id, leave_type_id, year, entitled, taken, balance);
  }

  // Each row as "number|name|type|entitled|taken|balance|employee id".
  std::vector<std::string> lines(const ReportResult& rows) {
    std::vector<std::string> text;
    for (const auto& row : rows) {
      // Catches a key added to the report, which the lookups below would not notice; a missing key
      // makes at() throw. Reading the figures as double also fails on a JSON null, so empty
      // figures must already have become 0.
      EXPECT_EQ(row.size(), 7U);
      text.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", row.at("employee_number").get<std::string>(),
                                 row.at("name").get<std::string>(), row.at("leave_type").get<std::string>(),
                                 row.at("entitled").get<double>(), row.at("taken").get<double>(),
                                 row.at("balance").get<double>(), row.at("employee_id").get<std::int64_t>()));
    }
    return text;
  }
};

TEST_F(LeaveBalances, RowsFollowTheBalanceRowsOfTheYearOfActiveStaffAndNameForeignTypesUnknown) {
  const auto peter = hire("Peter", "Okello");
  const auto sarah = hire("Sarah", "Nambi");
  const auto leaver = hire("John", "Mugisha");
  // Leave type 3 belongs to business 2. A balance row pointing at it must still be listed, but
  // under "Unknown", so the other business's name for it is not shown.
  db().execute_script(R"sql(
    INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual'), (2, 1, 'Sick'), (3, 2, 'Mbale annual');
  )sql");
  // The report keeps the order in which these rows are added: Sarah first, then Peter's type 3
  // before his type 2.
  add_balance(sarah.id, 1, 2026, 21, 1, 20);
  add_balance(peter.id, 3, 2026, 5, std::nullopt, 5);
  // All three figures are NULL here, and the report has to show them as 0|0|0.
  add_balance(peter.id, 2, 2026, std::nullopt, std::nullopt, std::nullopt);
  // A row of the year before, which must be missing from the default report and be the single row
  // when 2025 is asked for.
  add_balance(peter.id, 1, 2025, 21, 21, 0);
  add_balance(leaver.id, 1, 2026, 21, 0, 21);
  (void)terminate_employee(db(), leaver.id, today(), "resignation", officer_);

  const auto report = leave_balances_report(db(), kShop);
  ASSERT_FALSE(report.empty());
  // The first key is checked by position, because lines() looks values up by name and would not
  // notice a change of order.
  EXPECT_EQ(report[0].begin().key(), "employee_number") << "the keys in the report's order";
  EXPECT_THAT(lines(report), ElementsAre(fmt::format("EMP-2026-0002|Sarah Nambi|Annual|21|1|20|{}", sarah.id),
                                         fmt::format("EMP-2026-0001|Peter Okello|Unknown|5|0|5|{}", peter.id),
                                         fmt::format("EMP-2026-0001|Peter Okello|Sick|0|0|0|{}", peter.id)));
  EXPECT_THAT(lines(leave_balances_report(db(), kShop, 2025)),
              ElementsAre(fmt::format("EMP-2026-0001|Peter Okello|Annual|21|21|0|{}", peter.id)));
  EXPECT_TRUE(leave_balances_report(db(), kOtherShop).empty());
}

TEST_F(LeaveBalances, TwoEmployeesSharingANumberAreToldApartByTheirIds) {
  const auto peter = hire("Peter", "Okello");
  const auto sarah = hire("Sarah", "Nambi");
  // Has no WHERE clause on purpose, so both employees get the same number. The employee id in each
  // row is then the one reliable way to pick out a person's balances.
  db().execute("UPDATE employees SET employee_number = 'K-7'");
  db().execute("INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual')");
  add_balance(peter.id, 1, 2026, 21, 3, 18);
  add_balance(sarah.id, 1, 2026, 21, 10, 11);
  EXPECT_THAT(lines(leave_balances_report(db(), kShop)),
              ElementsAre(fmt::format("K-7|Peter Okello|Annual|21|3|18|{}", peter.id),
                          fmt::format("K-7|Sarah Nambi|Annual|21|10|11|{}", sarah.id)));
}

TEST_F(LeaveBalances, ABranchNarrowsTheRowsToItsEmployees) {
  // A second branch of the same business, so the filter is tested within one business and not
  // between two.
  db().execute("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (4, 1, 'MKN', 'Mukono')");
  const auto peter = hire("Peter", "Okello");
  auto at_mukono = minimal("Sarah", "Nambi");
  at_mukono.branch_id = 4;
  const auto sarah = create_employee(db(), at_mukono, officer_);
  db().execute("INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual')");
  add_balance(peter.id, 1, 2026, 21, 0, 21);
  add_balance(sarah.id, 1, 2026, 21, 0, 21);
  // No year is given, so the current one applies; the 4 is the branch. Peter has the same figures
  // in the other branch and must be left out.
  EXPECT_THAT(lines(leave_balances_report(db(), kShop, std::nullopt, 4)),
              ElementsAre(fmt::format("EMP-2026-0002|Sarah Nambi|Annual|21|0|21|{}", sarah.id)));
}

// Twelve additions of 14/12 leave 13.999999999999998 in the stored double.
TEST_F(LeaveBalances, TwelveMonthlyTwelfthsOfAYearsDaysReadTheYearsDays) {
  const auto peter = hire("Peter", "Okello");
  db().execute("INSERT INTO leave_types (id, business_id, name, days_per_year) VALUES (1, 1, 'Study', 14)");
  // Goes through the real accrual, so the stored value carries the rounding error of twelve
  // additions. The report has to round it, or the line below would show 13.999999999999998 in
  // place of 14.
  for (unsigned month = 1; month <= 12; ++month) (void)accrue_leave(db(), kShop, 2026, month);
  EXPECT_THAT(lines(leave_balances_report(db(), kShop)),
              ElementsAre(fmt::format("EMP-2026-0001|Peter Okello|Study|14|0|14|{}", peter.id)));
  // Shown as 14.0, the figure is still a floating-point number in the JSON and has not been turned
  // into an integer by the rounding.
  EXPECT_EQ(leave_balances_report(db(), kShop)[0].at("entitled").dump(), "14.0");
}

// ---------------------------------------------------------------------------------------------------------------
// The other reports

class HrReports : public HrFixture {
 protected:
  // value() throws on text that is not a date, so a mistyped date in a test fails at once.
  static Date day(const char* text) { return parse_date(text).value(); }
  Employee hired_on(const std::string& first_name, const char* hire_date) {
    auto input = minimal(first_name, "Test");
    input.hire_date = day(hire_date);
    return create_employee(db(), input, officer_);
  }
  // Returns the new department's id, which has to be read straight after the insert because
  // another insert on the session would replace it.
  std::int64_t department(const std::string& name) {
    db().execute("INSERT INTO departments (business_id, name) VALUES (1, ?)", name);
    return db().last_insert_rowid();
  }
  void place(const Employee& employee, std::int64_t department_id) {
    db().execute("UPDATE employees SET department_id = ? WHERE id = ?", department_id, employee.id);
  }
  // Takes a single row and returns its keys in the order the report wrote them, which is what the
  // column checks compare.
  static std::vector<std::string> keys_of(const ReportResult& row) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    return keys;
  }
  // Each row's values joined by "|".
  static std::vector<std::string> lines(const ReportResult& rows) {
    std::vector<std::string> text;
    for (const auto& row : rows) {
      std::vector<std::string> values;
      // Strings are added without quotes and everything else in its JSON form, so a missing value
      // reads null and hours read 7.5 or 0.0.
      for (const auto& [key, value] : row.items())
        values.push_back(value.is_string() ? value.get<std::string>() : value.dump());
      text.push_back(fmt::format("{}", fmt::join(values, "|")));
    }
    return text;
  }
};

TEST_F(HrReports, AnEmptyBusinessGivesEmptyListsZeroDepartmentsAndNoTurnover) {
  // Gives the headcount one department with nobody in it. It must be listed with 0, and no
  // "Unassigned" row may appear when there is nobody to put in it.
  db().execute("INSERT INTO departments (business_id, name) VALUES (1, 'Sales')");
  EXPECT_TRUE(employee_register(db(), kShop).empty());
  EXPECT_TRUE(attendance_summary(db(), kShop).empty());
  EXPECT_TRUE(leave_balances_report(db(), kShop).empty());
  EXPECT_TRUE(contract_expiries(db(), kShop).empty());
  EXPECT_THAT(lines(headcount_by_department(db(), kShop)), ElementsAre("Sales|0"));
  // With no staff the average headcount is zero, so the rate must come out as 0.0 instead of a
  // division by zero. The default period runs from 1 January to today.
  EXPECT_EQ(turnover(db(), kShop).dump(),
            R"({"date_from":"2026-01-01","date_to":"2026-06-15","joiners":0,"leavers":0,"turnover_rate_percent":0.0})");
}

TEST_F(HrReports, TheRegisterListsActiveStaffByNameWithTheirIdentifiers) {
  // Sarah is hired first and gets number 0001, but Peter Akello is listed before her, so the order
  // comes from the name and not from the number.
  auto input = minimal("Sarah", "Nambi");
  input.national_id = "CF12345678901X";
  input.tin_number = "1000123456";
  input.phone = "0772000111";
  const auto sarah = create_employee(db(), input, officer_);
  place(sarah, department("Sales"));
  (void)hire("Peter", "Akello");
  const auto leaver = hire("John", "Mugisha");
  (void)terminate_employee(db(), leaver.id, today(), "resigned", officer_);
  const auto rows = employee_register(db(), kShop);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_THAT(keys_of(rows[0]),
              ElementsAre("employee_number", "name", "department", "employment_type", "hire_date", "national_id",
                          "tin_number", "nssf_number", "bank_name", "bank_account", "mobile_money_number", "phone"));
  // Fields that were never filled in appear as null and are not dropped, so rows have the same
  // columns whoever they describe.
  EXPECT_THAT(lines(rows),
              ElementsAre("EMP-2026-0002|Peter Akello|null|permanent|2026-06-15|null|null|null|null|null|null|null",
                          "EMP-2026-0001|Sarah Nambi|Sales|permanent|2026-06-15|CF12345678901X|1000123456|"
                          "null|null|null|null|0772000111"));
  EXPECT_TRUE(employee_register(db(), kShop, kClosedBranch).empty());
}

TEST_F(HrReports, TheAttendanceSummaryCountsThePeriodPerStatusAndKeepsTerminatedStaff) {
  const auto peter = hire("Peter", "Okello");
  const auto leaver = hire("John", "Mugisha");
  (void)hire("Sarah", "Nambi");
  // Builds 08:00 on 10 June as a local time: the calendar day is moved from the system calendar to
  // the local one, without a time zone conversion, and eight hours are added.
  const auto eight = ClockTime{std::chrono::local_days{std::chrono::sys_days{day("2026-06-10")}.time_since_epoch()} +
                               std::chrono::hours{8}};
  (void)record_attendance(db(), peter.id, day("2026-06-10"),
                          {.clock_in = eight, .clock_out = eight + std::chrono::minutes{450}});
  (void)record_attendance(db(), peter.id, day("2026-06-11"), {.status = "late"});
  (void)record_attendance(db(), peter.id, day("2026-05-29"));  // before the period
  (void)record_attendance(db(), leaver.id, day("2026-06-02"), {.status = "absent"});
  (void)record_attendance(db(), leaver.id, day("2026-06-03"), {.status = "half_day"});
  // Inserted with SQL because record_attendance refuses the status 'sick'. The summary has no
  // column for it, and John's hours stay at 0.0, so its 3 hours are not counted either.
  db().execute("INSERT INTO attendance (employee_id, date, status, hours_worked) VALUES (?, '2026-06-04', 'sick', 3)",
               leaver.id);
  (void)terminate_employee(db(), leaver.id, day("2026-06-05"), "resigned", officer_);

  // No dates are given, so the default period applies, which leaves out Peter's mark of 29 May.
  // Peter's 450 minutes give 7.5 hours. John has left but his marks stay in the summary, and Sarah
  // is listed although she has no marks.
  const auto rows = attendance_summary(db(), kShop);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_THAT(keys_of(rows[0]),
              ElementsAre("employee_number", "name", "present", "absent", "late", "half_day", "on_leave", "hours"));
  EXPECT_THAT(lines(rows),
              ElementsAre("EMP-2026-0001|Peter Okello|1|0|1|0|0|7.5", "EMP-2026-0002|John Mugisha|0|1|0|1|0|0.0",
                          "EMP-2026-0003|Sarah Nambi|0|0|0|0|0|0.0"));
  // Asks for May to show that the mark of 29 May was left out by the period and is not lost. It
  // has no clock times, so its hours are 0.0.
  EXPECT_THAT(lines(attendance_summary(db(), kShop, day("2026-05-01"), day("2026-05-31"))),
              ::testing::Contains("EMP-2026-0001|Peter Okello|1|0|0|0|0|0.0"));
}

TEST_F(HrReports, ContractExpiriesListEndedAndEndingContractsWithTheirDaysLeft) {
  // With today at 15 June, the contract ending on 13 September is exactly 90 days away and is
  // listed, while the one ending on 14 September is 91 days away and is not. A contract without an
  // end date cannot expire and is left out.
  const auto peter = hire("Peter", "Okello");
  const auto leaver = hire("John", "Mugisha");
  (void)create_contract(db(), peter.id, "Fixed term", day("2025-06-01"), day("2026-05-31"));
  (void)create_contract(db(), peter.id, "Renewal", day("2026-06-01"), day("2026-09-13"));
  (void)create_contract(db(), peter.id, "Later", day("2026-06-01"), day("2026-09-14"));
  (void)create_contract(db(), leaver.id, "Casual", day("2026-01-01"), day("2026-06-20"));
  (void)create_contract(db(), leaver.id, "Open-ended", day("2026-01-01"), std::nullopt);
  (void)terminate_employee(db(), leaver.id, today(), "resigned", officer_);
  const auto rows = contract_expiries(db(), kShop);
  ASSERT_FALSE(rows.empty());
  EXPECT_THAT(keys_of(rows[0]), ElementsAre("employee_number", "name", "contract_type", "end_date", "days_remaining"));
  // Sorted by end date and not by employee. An ended contract has a negative number, 31 May being
  // 15 days back, and the leaver's contract is still listed.
  EXPECT_THAT(lines(rows), ElementsAre("EMP-2026-0001|Peter Okello|Fixed term|2026-05-31|-15",
                                       "EMP-2026-0002|John Mugisha|Casual|2026-06-20|5",
                                       "EMP-2026-0001|Peter Okello|Renewal|2026-09-13|90"));
}

// The counts start as a three-way tie at 1, which shows where "Unassigned" is placed: after the
// named departments with the same count but before a smaller one.
TEST_F(HrReports, HeadcountSortsLargestFirstWithUnassignedAfterTheDepartmentsItTies) {
  const auto sales = department("Sales");
  const auto stores = department("Stores");
  const auto empty = department("Transport");
  (void)empty;
  place(hire("Peter", "Okello"), sales);
  place(hire("Sarah", "Nambi"), stores);
  (void)hire("Grace", "Unplaced");
  const auto leaver = hire("John", "Mugisha");
  // John is placed in Stores and then terminated, so Stores must count 1 and not 2.
  place(leaver, stores);
  (void)terminate_employee(db(), leaver.id, today(), "resigned", officer_);
  EXPECT_THAT(lines(headcount_by_department(db(), kShop)),
              ElementsAre("Sales|1", "Stores|1", "Unassigned|1", "Transport|0"));
  // One more person breaks the tie, and Stores moves ahead of Sales, so the count is compared
  // before the name.
  place(hire("Ruth", "Apio"), stores);
  EXPECT_THAT(lines(headcount_by_department(db(), kShop)),
              ElementsAre("Stores|2", "Sales|1", "Unassigned|1", "Transport|0"));
}

// Ten people at the start, two joiners and three leavers leave 9 at the end. The average is (10 +
// 9) / 2 = 9.5, and 3 / 9.5 = 31.58, shown as 31.6 percent.
TEST_F(HrReports, TurnoverOfTenAtTheStartTwoJoinersAndThreeLeaversIsOnThirtyOnePointSix) {
  std::vector<Employee> staff;
  for (int n = 0; n < 10; ++n) staff.push_back(hired_on(fmt::format("Staff{}", n), "2025-03-01"));
  (void)hired_on("Joiner", "2026-02-01");
  (void)hired_on("Second", "2026-06-15");
  (void)hired_on("Outside", "2026-06-16");
  for (std::size_t n = 0; n < 3; ++n)
    (void)terminate_employee(db(), staff[n].id, day("2026-04-30"), "resigned", officer_);
  // Left on the day before the period starts, so this person is neither a leaver nor part of the
  // opening headcount. Counted at the start, the average would be 10.5 and the rate 28.6.
  const auto before = hired_on("Gone", "2024-01-01");
  (void)terminate_employee(db(), before.id, day("2025-12-31"), "resigned", officer_);
  EXPECT_EQ(
      turnover(db(), kShop).dump(),
      R"({"date_from":"2026-01-01","date_to":"2026-06-15","joiners":2,"leavers":3,"turnover_rate_percent":31.6})");
}

// Also fixes the order of the declarations, since the two runs below pick their report by
// position: 2 is leave_balances and 5 is turnover.
TEST_F(HrReports, TheSixDeclarationsRunThroughTheCatalogueWithTheRegisterBehindTheSensitivePermission) {
  std::vector<std::string> declared;
  for (const auto& spec : MODULE_REPORTS) {
    declared.push_back(fmt::format("{} {} {}", spec.key, spec.module, spec.required_permission.value_or("-")));
  }
  EXPECT_THAT(declared, ElementsAre("employee_register hr hr.view_sensitive", "attendance_summary hr hr.view",
                                    "leave_balances hr hr.view", "contract_expiries hr hr.view",
                                    "headcount_by_department hr hr.view", "turnover hr hr.view"));
  const auto peter = hire();
  db().execute("INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual')");
  db().execute("INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance) "
               "VALUES (?, 1, 2025, 21, 0, 21), (?, 1, 2026, 1.75, 0, 1.75)",
               peter.id, peter.id);
  // Runs with empty parameters, so the report has to fall back on the current year. Of the two
  // rows inserted, the one with 1.75 is from 2026.
  const auto balances = MODULE_REPORTS[2].run(db(), kShop, {});
  ASSERT_EQ(balances.size(), 1U) << "the current year's";
  EXPECT_EQ(balances[0].at("entitled").get<double>(), 1.75);
  // Shows that the dates given reach the report: Peter was hired within June and is its one
  // joiner.
  const auto period = MODULE_REPORTS[5].run(db(), kShop,
                                            {.date_from = day("2026-06-01"), .date_to = day("2026-06-30")});
  EXPECT_EQ(period.at("joiners").get<int>(), 1);
}

// ---------------------------------------------------------------------------------------------------------------
// The badges

TEST_F(HrReports, TheBadgesCountPendingLeaveAndActiveStaffsContractsEndingWithinTheWindow) {
  const auto peter = hire("Peter", "Okello");
  const auto leaver = hire("John", "Mugisha");
  auto at_mukono = minimal("Sarah", "Nambi");
  db().execute("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (4, 1, 'MKN', 'Mukono')");
  at_mukono.branch_id = 4;
  const auto sarah = create_employee(db(), at_mukono, officer_);
  db().execute("INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual')");
  // The numbered placeholders let Peter's id serve for two rows. Three requests are pending, from
  // Peter, Sarah and John, and the approved one must not be counted.
  db().execute("INSERT INTO leave_requests (employee_id, leave_type_id, status) VALUES (?1, 1, 'pending'), "
               "(?1, 1, 'approved'), (?2, 1, 'pending'), (?3, 1, 'pending')",
               peter.id, sarah.id, leaver.id);
  (void)create_contract(db(), peter.id, "Fixed term", std::nullopt, day("2026-05-01"));  // ended
  (void)create_contract(db(), peter.id, "Renewal", std::nullopt, day("2026-08-14"));     // today + 60
  (void)create_contract(db(), peter.id, "Later", std::nullopt, day("2026-08-15"));
  (void)create_contract(db(), sarah.id, "Fixed term", std::nullopt, day("2026-07-01"));
  (void)create_contract(db(), leaver.id, "Casual", std::nullopt, day("2026-07-01"));
  (void)terminate_employee(db(), leaver.id, today(), "resigned", officer_);

  const WatchCountScope business{
      .business_id = kShop, .user_id = 1, .role_id = std::nullopt, .branch_id = std::nullopt};
  // The same scope narrowed to branch 4, where just Sarah works, so both counts drop to 1.
  auto mukono = business;
  mukono.branch_id = 4;
  EXPECT_EQ(count_leave_to_approve(db(), business, WATCH_COUNT_CAP), 3) << "a leaver's pending request still waits";
  EXPECT_EQ(count_leave_to_approve(db(), mukono, WATCH_COUNT_CAP), 1);
  EXPECT_EQ(count_leave_to_approve(db(), business, 2), 2) << "bounded by the cap";
  // Counts Peter's ended contract, his contract ending on 14 August and Sarah's. The one ending on
  // 15 August is 61 days away and outside the window of 60, and John's is left out because he is
  // no longer active, although his pending request was counted above.
  EXPECT_EQ(count_contracts_expiring(db(), business, WATCH_COUNT_CAP), 3);
  EXPECT_EQ(count_contracts_expiring(db(), mukono, WATCH_COUNT_CAP), 1);
  // A window of 61 days takes in the contract of 15 August and gives 4, while -5 leaves just the
  // one that ended on 1 May. Text that is no number, or a number too large, falls back to the
  // usual 60 days and gives 3.
  for (const auto& [setting, expected] :
       std::vector<std::pair<std::string, int>>{{"61", 4}, {"-5", 1}, {"soon", 3}, {"", 3}, {"99999999999", 3}}) {
    // The insert becomes an update when the key exists, because each pass of the loop writes the
    // same setting again.
    db().execute("INSERT INTO settings (business_id, key, value) VALUES (1, 'ai.contract_expiry.days', ?) "
                 "ON CONFLICT (business_id, key) DO UPDATE SET value = excluded.value",
                 setting);
    EXPECT_EQ(count_contracts_expiring(db(), business, WATCH_COUNT_CAP), expected) << "window " << setting;
  }
  // The pending requests all belong to the first business, so the same count for the other
  // business has to be 0.
  EXPECT_EQ(count_leave_to_approve(db(), {.business_id = kOtherShop, .user_id = 2, .role_id = {}, .branch_id = {}},
                                   WATCH_COUNT_CAP),
            0);
}

}  // namespace
}  // namespace tavrio::hr

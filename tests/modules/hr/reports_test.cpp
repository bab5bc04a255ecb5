// The leave balances report over a real database: one row per balance row of the year of the business's active
// employees, the profile's own rows picked by employee id, and a leave type of another business read "Unknown".

#include "app/modules/hr/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/modules/hr/hr_fixture.hpp"

namespace tavrio::hr {
namespace {

using ::testing::ElementsAre;

class LeaveBalances : public HrFixture {
 protected:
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
  db().execute_script(R"sql(
    INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual'), (2, 1, 'Sick'), (3, 2, 'Mbale annual');
  )sql");
  add_balance(sarah.id, 1, 2026, 21, 1, 20);
  add_balance(peter.id, 3, 2026, 5, std::nullopt, 5);
  add_balance(peter.id, 2, 2026, std::nullopt, std::nullopt, std::nullopt);
  add_balance(peter.id, 1, 2025, 21, 21, 0);
  add_balance(leaver.id, 1, 2026, 21, 0, 21);
  (void)terminate_employee(db(), leaver.id, today(), "resignation", officer_);

  const auto report = leave_balances_report(db(), kShop);
  ASSERT_FALSE(report.empty());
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
  db().execute("UPDATE employees SET employee_number = 'K-7'");
  db().execute("INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual')");
  add_balance(peter.id, 1, 2026, 21, 3, 18);
  add_balance(sarah.id, 1, 2026, 21, 10, 11);
  EXPECT_THAT(lines(leave_balances_report(db(), kShop)),
              ElementsAre(fmt::format("K-7|Peter Okello|Annual|21|3|18|{}", peter.id),
                          fmt::format("K-7|Sarah Nambi|Annual|21|10|11|{}", sarah.id)));
}

TEST_F(LeaveBalances, ABranchNarrowsTheRowsToItsEmployees) {
  db().execute("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (4, 1, 'MKN', 'Mukono')");
  const auto peter = hire("Peter", "Okello");
  auto at_mukono = minimal("Sarah", "Nambi");
  at_mukono.branch_id = 4;
  const auto sarah = create_employee(db(), at_mukono, officer_);
  db().execute("INSERT INTO leave_types (id, business_id, name) VALUES (1, 1, 'Annual')");
  add_balance(peter.id, 1, 2026, 21, 0, 21);
  add_balance(sarah.id, 1, 2026, 21, 0, 21);
  EXPECT_THAT(lines(leave_balances_report(db(), kShop, std::nullopt, 4)),
              ElementsAre(fmt::format("EMP-2026-0002|Sarah Nambi|Annual|21|0|21|{}", sarah.id)));
}

}  // namespace
}  // namespace tavrio::hr

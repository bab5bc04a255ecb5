// The employee record's migration over a database at the revision before it, holding employees that a user
// account, an asset hand-out and a requisition refer to: the rebuilt table keeps every id, value and link, a row
// without a status becomes active, and the new columns take their defaults.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/earlier_revision.hpp"

namespace tavrio::hr {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The boundary for the setup: the database is brought to the state just before this revision, and
// the test then applies it.
constexpr const char* kEmployeeRecordsRevision = "0049";

class EmployeeRecordsMigration : public testing::EarlierRevisionTest {
 protected:
  void SetUp() override {
    // The rows are inserted under the old schema, before the change. The ids 7 and 9 are not
    // consecutive from 1, so a rebuild that renumbered rows would show. Employee 7 has no status,
    // employee 9 has no branch, number or user, and each is referred to by another table.
    migrate_to_just_before(kEmployeeRecordsRevision, R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware');
      INSERT INTO branches (id, business_id, branch_code, branch_name, is_head_office) VALUES (1, 1, 'HQ', 'HQ', 1);
      INSERT INTO users (id, business_id, first_name, last_name, username, password_hash)
        VALUES (5, 1, 'Peter', 'Okello', 'peter', 'x');
      INSERT INTO employees (id, business_id, branch_id, first_name, last_name, employee_number, status, user_id)
        VALUES (7, 1, 1, 'Peter', 'Okello', 'K-0007', NULL, 5),
               (9, 1, NULL, 'Sarah', 'Nambi', NULL, 'terminated', NULL);
      INSERT INTO assets (id, business_id, asset_name) VALUES (3, 1, 'Delivery bicycle');
      INSERT INTO asset_assignments (asset_id, employee_id, assigned_at) VALUES (3, 7, '2026-01-05 08:00:00');
      INSERT INTO requisitions (business_id, requisition_number, employee_id, date)
        VALUES (1, 'REQ-HQ-2026-0001', 9, '2026-02-01');
    )sql");
  }

  // Returns the first column of each row as text, with SQL NULL written as "null". A query that
  // wants several columns must join them itself.
  std::vector<std::string> column(const std::string& sql) {
    db::Session s(engine_);
    auto rows = s.query(sql);
    std::vector<std::string> values;
    while (rows.next()) values.push_back(rows.is_null(0) ? "null" : rows.text(0));
    return values;
  }
};

TEST_F(EmployeeRecordsMigration, TheRebuiltEmployeesKeepTheirRowsLinksAndReferences) {
  db::run_migrations(engine_, testing::project_migrations());
  EXPECT_EQ(db::current_revision(engine_), db::head_revision(testing::project_migrations()));

  // In SQL, joining text with NULL gives NULL, so columns that may be empty are wrapped in ifnull.
  // The status is not wrapped: had employee 7 kept its NULL, the whole line would read "null".
  EXPECT_THAT(column("SELECT id || '|' || business_id || '|' || ifnull(branch_id, 'null') || '|' || first_name || "
                     "'|' || last_name || '|' || ifnull(employee_number, 'null') || '|' || status || '|' || "
                     "ifnull(user_id, 'null') FROM employees ORDER BY id"),
              ElementsAre("7|1|1|Peter|Okello|K-0007|active|5", "9|1|null|Sarah|Nambi|null|terminated|null"));
  // The creation time depends on when the test runs, so just its length is checked: a date and
  // time such as 2026-01-05 08:00:00 has 19 characters.
  EXPECT_THAT(column("SELECT tax_residency || '|' || employment_type || '|' || length(created_at) || '|' || "
                     "ifnull(hire_date, 'null') || '|' || ifnull(phone, 'null') FROM employees WHERE id = 7"),
              ElementsAre("resident|permanent|19|null|null"));
  EXPECT_THAT(column("SELECT employee_id FROM asset_assignments"), ElementsAre("7"));
  EXPECT_THAT(column("SELECT employee_id FROM requisitions"), ElementsAre("9"));
  // SQLite drops a table's indexes together with the table, so a rebuild has to create them again;
  // a forgotten one would be absent from this list.
  EXPECT_THAT(column("SELECT name FROM pragma_index_list('employees') ORDER BY name"),
              ElementsAre("ix_employees_branch_id", "ix_employees_business_id", "ix_employees_business_name",
                          "ix_employees_business_phone", "ix_employees_user_id"));
  // Renaming tables during a rebuild can leave foreign keys pointing at a temporary name, so the
  // target is read back from the schema.
  EXPECT_THAT(column("SELECT \"table\" FROM pragma_foreign_key_list('asset_assignments') "
                     "WHERE \"from\" = 'employee_id'"),
              ElementsAre("employees"));
  EXPECT_THAT(column("PRAGMA foreign_key_check"), IsEmpty());
  EXPECT_THAT(column("SELECT name FROM sqlite_master WHERE name LIKE '%rebuilt'"), IsEmpty());

  db::Session s(engine_);
  EXPECT_EQ(s.scalar_int64("PRAGMA foreign_keys"), 1);
  EXPECT_THROW(s.execute("INSERT INTO requisitions (business_id, requisition_number, employee_id, date) "
                         "VALUES (1, 'REQ-HQ-2026-0002', 999, '2026-02-02')"),
               std::exception);
}

}  // namespace
}  // namespace tavrio::hr

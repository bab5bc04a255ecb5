// The register's migration over a database at the revision before it, holding a supplier that an expense refers
// to: the rebuilt suppliers table keeps the rows and the reference, and a rebuild that would break the reference
// leaves the database as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/files.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/earlier_revision.hpp"
#include "tests/support/fts_matches.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::crm {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kRegisterRevision = "0008";
constexpr const char* kRegisterScript = "0008_crm_customers_suppliers.sql";
constexpr std::int64_t kSupplier = 41;

const fs::path& kProjectScripts = testing::project_migrations();

class RegisterMigration : public testing::EarlierRevisionTest {
 protected:
  // The database at the newest revision before the register's, with a supplier and an expense naming it.
  void SetUp() override {
    migrate_to_just_before(kRegisterRevision, R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware');
      INSERT INTO suppliers (id, business_id, company_name, contact_person, phone, supplier_code)
        VALUES (41, 1, 'Nile Cement', 'Joan Auma', '0772 123 456', 'SUP-001');
      INSERT INTO expenses (business_id, supplier_id, amount, description) VALUES (1, 41, 250000, 'Cement');
    )sql");
    previous_revision_ = db::current_revision(engine_).value();
  }

  // A copy of the register's script with statements added at its end.
  void write_register_script_with(const std::string& appended) const {
    const auto text = read_text_file(kProjectScripts / kRegisterScript).value();
    std::ofstream(earlier_scripts_ / kRegisterScript, std::ios::binary | std::ios::trunc) << text << appended;
  }

  std::vector<std::string> column(const std::string& sql) {
    db::Session s(engine_);
    auto rows = s.query(sql);
    std::vector<std::string> values;
    while (rows.next()) values.push_back(rows.is_null(0) ? "null" : rows.text(0));
    return values;
  }

  // Foreign keys on for the next session, and an expense naming a missing supplier refused.
  void expect_references_enforced() {
    db::Session s(engine_);
    EXPECT_EQ(s.scalar_int64("PRAGMA foreign_keys"), 1);
    EXPECT_THROW(s.execute("INSERT INTO expenses (business_id, supplier_id) VALUES (1, 999)"), std::exception);
  }

  std::string previous_revision_;
};

TEST_F(RegisterMigration, TheRebuiltSuppliersKeepTheirRowsAndTheExpensesReference) {
  db::run_migrations(engine_, kProjectScripts);
  EXPECT_EQ(db::current_revision(engine_), db::head_revision(kProjectScripts));

  EXPECT_THAT(column("SELECT id || '|' || company_name || '|' || contact_person || '|' || phone || '|' || "
                     "supplier_code || '|' || is_active || '|' || is_withholding_agent || '|' || "
                     "length(created_at) || '|' || coalesce(email, 'null') FROM suppliers"),
              ElementsAre("41|Nile Cement|Joan Auma|0772 123 456|SUP-001|1|0|19|null"));
  EXPECT_THAT(column("SELECT supplier_id FROM expenses"), ElementsAre("41"));
  EXPECT_THAT(column("SELECT name FROM pragma_index_list('suppliers') ORDER BY name"),
              ElementsAre("ix_suppliers_business_id", "ix_suppliers_phone"));
  EXPECT_THAT(column("SELECT \"table\" FROM pragma_foreign_key_list('expenses') WHERE \"from\" = 'supplier_id'"),
              ElementsAre("suppliers"));
  EXPECT_THAT(column("PRAGMA foreign_key_check"), IsEmpty());
  expect_references_enforced();
}

TEST_F(RegisterMigration, ARebuildThatWouldLeaveADanglingReferenceLeavesTheOldRevision) {
  write_register_script_with("\nDELETE FROM suppliers WHERE id = 41;\n");
  try {
    db::run_migrations(engine_, earlier_scripts_);
    ADD_FAILURE() << "the rebuild was accepted";
  } catch (const db::MigrationError& e) {
    EXPECT_THAT(e.what(), HasSubstr("expenses row 1 refers to a missing row of suppliers"));
  }
  EXPECT_EQ(db::current_revision(engine_), previous_revision_);
  EXPECT_THAT(column("SELECT name FROM pragma_table_info('suppliers')"),
              ElementsAre("id", "business_id", "company_name", "contact_person", "phone", "supplier_code"));
  EXPECT_THAT(column("SELECT company_name FROM suppliers"), ElementsAre("Nile Cement"));
  EXPECT_THAT(column("SELECT name FROM sqlite_master WHERE name LIKE 'customer%' OR name LIKE '%rebuilt'"),
              IsEmpty());
  expect_references_enforced();
}

// The code search's index over a database that already holds customers: the migration indexes the codes there
// are, and the index follows the customers from then on.
class CodeSearchMigration : public testing::EarlierRevisionTest {
 protected:
  void SetUp() override {
    migrate_to_just_before(kCodeSearchRevision, R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware');
      INSERT INTO customers (id, business_id, business_name, customer_code, is_active) VALUES
        (1, 1, 'Acan Grace', 'KLA-0001', 1), (2, 1, 'Okello Peter', NULL, 1), (3, 1, 'Zed Ltd', 'JIN-0002', 0);
    )sql");
  }

  std::vector<std::int64_t> matching(const std::string& query) {
    return testing::fts_matches(engine_, "customer_code_search", query);
  }

  static constexpr const char* kCodeSearchRevision = "0043";
};

TEST_F(CodeSearchMigration, TheExistingCodesAreIndexedAndTheIndexFollowsTheCustomers) {
  db::run_migrations(engine_, kProjectScripts);
  EXPECT_THAT(matching("\"kla\""), ElementsAre(1));
  EXPECT_THAT(matching("\"0002\""), ElementsAre(3)) << "an inactive customer's code is searched too";
  {
    db::Session s(engine_);
    s.execute("UPDATE customers SET customer_code = 'KLA-0003' WHERE id = 2");
    s.execute("UPDATE customers SET customer_code = NULL WHERE id = 1");
    s.execute("INSERT INTO customers (id, business_id, business_name, customer_code) VALUES (4, 1, 'New', 'KLA-9')");
    s.execute("DELETE FROM customers WHERE id = 3");
  }
  EXPECT_THAT(matching("\"kla\""), ElementsAre(2, 4));
  EXPECT_THAT(matching("\"0002\""), IsEmpty());
  db::Session s(engine_);
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM customer_code_search"), 2);
}

// The phone and name search's index over a database that already holds customers: the migration indexes every
// customer's phones and names, active or not, and the index follows the customers from then on.
class PhoneAndNameSearchMigration : public testing::EarlierRevisionTest {
 protected:
  void SetUp() override {
    migrate_to_just_before(kSearchRevision, R"sql(
      INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware');
      INSERT INTO customers (id, business_id, business_name, contact_person, phone, alt_phone, is_active) VALUES
        (1, 1, 'Acan Grace', NULL, '+256772100200', NULL, 1), (2, 1, 'Zed Ltd', 'Peter Okello', NULL, '0701555666', 0);
    )sql");
  }

  std::vector<std::int64_t> matching(const std::string& query) {
    return testing::fts_matches(engine_, "customer_search", query);
  }

  static constexpr const char* kSearchRevision = "0044";
};

TEST_F(PhoneAndNameSearchMigration, TheExistingCustomersAreIndexedAndTheIndexFollowsThem) {
  db::run_migrations(engine_, kProjectScripts);
  EXPECT_THAT(matching("{phone alt_phone} : \"772\""), ElementsAre(1));
  EXPECT_THAT(matching("{phone alt_phone} : \"555\""), ElementsAre(2)) << "a second phone is searched too";
  EXPECT_THAT(matching("{business_name contact_person} : \"okel\""), ElementsAre(2)) << "inactive, by its contact";
  EXPECT_THAT(matching("{business_name contact_person} : \"772\""), IsEmpty());
  {
    db::Session s(engine_);
    s.execute("UPDATE customers SET phone = '+256701999888', business_name = 'Acan Hardware' WHERE id = 1");
    s.execute("INSERT INTO customers (id, business_id, business_name, phone) VALUES (3, 1, 'Auma Joan', '0772300400')");
    s.execute("DELETE FROM customers WHERE id = 2");
  }
  EXPECT_THAT(matching("{phone alt_phone} : \"772\""), ElementsAre(3));
  EXPECT_THAT(matching("{phone alt_phone} : \"999\""), ElementsAre(1));
  EXPECT_THAT(matching("\"hardware\""), ElementsAre(1));
  EXPECT_THAT(matching("\"okel\""), IsEmpty());
  db::Session s(engine_);
  EXPECT_EQ(s.scalar_int64("SELECT count(*) FROM customer_search"), 2);
}

}  // namespace
}  // namespace tavrio::crm

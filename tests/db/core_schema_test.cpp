// Applies the core tables migration to a fresh SQLite file and checks what its constraints accept
// and refuse.

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tavrio {
namespace {

namespace fs = std::filesystem;

// Reads the whole file unchanged, in binary mode. A file that cannot be opened throws with its
// path, so a missing migration fails the test there instead of running as an empty script.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "YYYY-MM-DD HH:MM:SS", the form CURRENT_TIMESTAMP produces.
bool has_database_clock_form(std::string_view value) {
  // A 0 in the mask stands for any digit and every other character must match itself. Only the
  // form is checked, not the ranges: 2030-01-01 00:00:00 passes and so would 9999-99-99 99:99:99,
  // while 2024-05-01 09:30:00.000000 fails at once, having 26 characters instead of 19.
  constexpr std::string_view mask = "0000-00-00 00:00:00";
  if (value.size() != mask.size()) {
    return false;
  }
  for (std::size_t i = 0; i < mask.size(); ++i) {
    // The cast is needed because isdigit is undefined for a negative char other than EOF.
    const bool digit = std::isdigit(static_cast<unsigned char>(value[i])) != 0;
    if (mask[i] == '0' ? !digit : value[i] != mask[i]) {
      return false;
    }
  }
  return true;
}

// A database file in the temp folder, removed with its journal when the test ends.
class TempDatabaseFile {
 public:
  // Also clears the path before use, so files left by a run that died under the same name cannot
  // bring old tables into this one.
  TempDatabaseFile() : path_(fs::temp_directory_path() / unique_name()) { remove_files(); }
  ~TempDatabaseFile() { remove_files(); }
  // Not copyable, since two owners of one path would each delete the file, one of them while the
  // other still used it.
  TempDatabaseFile(const TempDatabaseFile&) = delete;
  TempDatabaseFile& operator=(const TempDatabaseFile&) = delete;

  [[nodiscard]] std::string path() const { return path_.string(); }

 private:
  static std::string unique_name() {
    // current_test_info() is null outside a running test, so an object of this class may be made
    // only while a test runs, as a fixture member is.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name keep tests apart within a run, and the process id keeps apart test
    // programs running at the same time.
    return "tavrio-" + std::string(test->test_suite_name()) + "-" + test->name() + "-" +
           std::to_string(::getpid()) + ".db";
  }

  void remove_files() const {
    // The error_code overload does not throw on a file system failure, which matters because the
    // destructor calls this too. A file that is not there is no error.
    std::error_code ignored;
    fs::remove(path_, ignored);
    // A journal left behind by a crash must go with its database, or SQLite could try to roll it
    // back into a new file of the same name.
    fs::remove(path_.string() + "-journal", ignored);
  }

  fs::path path_;
};

// Every table of the script holds at least one row; business 2 starts empty.
constexpr const char* kSeed = R"sql(
  INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Nile Pharmacy');
  INSERT INTO branches (id, business_id, branch_code, branch_name)
    VALUES (1, 1, 'HQ', 'Head office'), (2, 1, 'JNJ', 'Jinja');
  INSERT INTO roles (id, business_id, role_name) VALUES (1, 1, 'Owner');
  INSERT INTO permissions (id, module, action) VALUES (1, 'sales', 'create');
  INSERT INTO role_permissions (role_id, permission_id) VALUES (1, 1);
  INSERT INTO users (id, business_id, branch_id, first_name, last_name, username, password_hash, role_id)
    VALUES (1, 1, 1, 'Sarah', 'Namuli', 'admin', 'hash', 1);
  INSERT INTO user_vault_slots (user_id, kdf, salt, time_cost, memory_cost, parallelism, wrapped_key,
                                nonce, key_fingerprint)
    VALUES (1, 'argon2id', 'salt', 3, 65536, 4, 'wrapped', 'nonce', 'fingerprint');
  INSERT INTO sessions (id, user_id, token, expires_at) VALUES (1, 1, 'token-1', '2030-01-01 00:00:00');
  INSERT INTO enabled_modules (business_id, key) VALUES (1, 'sales');
  INSERT INTO settings (business_id, key, value) VALUES (1, 'sales.receipt_footer', 'Thank you');
  INSERT INTO document_sequences (key, year, branch_id, prefix)
    VALUES ('sales_invoice', 2024, NULL, 'INV'), ('sales_invoice', 2024, 1, 'HQ-INV');
  INSERT INTO audit_log (id, table_name, record_id, action, user_id, branch_id)
    VALUES (1, 'users', 1, 'create', 1, 1);
)sql";

// gtest builds a new fixture for each test, so every test starts from the migrated tables and the
// seed rows alone. The work is done in the constructor: if the migration or the seed is refused,
// the exception fails the test before its body runs.
class CoreSchema : public ::testing::Test {
 protected:
  CoreSchema() : db_(file_.path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
    db_.exec("PRAGMA foreign_keys=ON");
    apply_core_tables_migration();
    db_.exec(kSeed);
  }

  // As the migration runner does: the whole script inside one transaction.
  void apply_core_tables_migration() {
    // If a statement of the script throws, the destructor rolls back whatever ran before it, as
    // commit was not reached.
    SQLite::Transaction transaction(db_);
    // The macro must expand to a string literal, because the compiler joins it to the literal
    // beside it.
    db_.exec(read_file(TAVRIO_SOURCE_DIR "/migrations/0001_core_tables.sql"));
    transaction.commit();
  }

  // The database's refusal of the statement, or "" when it was accepted.
  std::string refusal_of(const std::string& sql) {
    // Outside a transaction each statement commits by itself, so an accepted row stays for the
    // rest of the test and a refused one leaves nothing behind.
    try {
      db_.exec(sql);
      return {};
    } catch (const SQLite::Exception& e) {
      return e.what();
    }
  }

  // Reads the first column of the first row. A query without a row throws, and NULL would read as
  // 0, so these queries use count(*), which gives one non-null row.
  std::int64_t count(const std::string& sql) { return db_.execAndGet(sql).getInt64(); }
  // NULL comes back as the empty string here. Queries that must tell the two apart wrap the column
  // in quote().
  std::string text(const std::string& sql) { return db_.execAndGet(sql).getString(); }

  // Declared before db_ because db_ opens its path, and destroyed after it, so the connection is
  // closed before the file is removed.
  TempDatabaseFile file_;
  SQLite::Database db_;
};

struct StatementCase {
  const char* what;
  const char* sql;
};

TEST_F(CoreSchema, AcceptsRowsThatShareValuesOnlyAcrossScopes) {
  // Most cases change one part of a seeded key. The seed holds admin in business 1, so admin in
  // business 2 is a new pair. The last case passes with foreign keys on, which shows that the
  // audit log may name a branch that is not there.
  const std::vector<StatementCase> cases = {
      {"the same username in another business, for all its branches",
       "INSERT INTO users (business_id, branch_id, first_name, last_name, username, password_hash)"
       " VALUES (2, NULL, 'Peter', 'Okello', 'admin', 'hash')"},
      {"a second user of the business, for all its branches",
       "INSERT INTO users (business_id, first_name, last_name, username, password_hash)"
       " VALUES (1, 'Grace', 'Akello', 'cashier', 'hash')"},
      {"the same branch code in another business",
       "INSERT INTO branches (business_id, branch_code, branch_name) VALUES (2, 'HQ', 'Head office')"},
      {"the same role name in another business",
       "INSERT INTO roles (business_id, role_name) VALUES (2, 'Owner')"},
      {"the same action in another module",
       "INSERT INTO permissions (module, action) VALUES ('stock', 'create')"},
      {"a sequence of another branch for the same key and year",
       "INSERT INTO document_sequences (key, year, branch_id, prefix)"
       " VALUES ('sales_invoice', 2024, 2, 'JNJ-INV')"},
      {"a business-wide sequence for another year",
       "INSERT INTO document_sequences (key, year, prefix) VALUES ('sales_invoice', 2025, 'INV')"},
      {"the same setting key in another business",
       "INSERT INTO settings (business_id, key) VALUES (2, 'sales.receipt_footer')"},
      {"an audit row whose changes are a JSON object",
       R"(INSERT INTO audit_log (table_name, record_id, action, changes)
          VALUES ('users', 1, 'update', '{"first_name": ["Sarah", "Sara"]}'))"},
      {"an audit row naming a branch that does not exist",
       "INSERT INTO audit_log (table_name, record_id, action, branch_id) VALUES ('users', 1, 'update', 99)"},
  };
  // The rows pile up from case to case, so a new case must clash neither with the seed nor with a
  // case above it.
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(c.sql), "") << c.what;
  }
}

// Compares SQLite's whole message, so a row refused for another reason than the intended one fails
// the test.
TEST_F(CoreSchema, RefusesRowsThatBreakAConstraint) {
  struct RefusalCase {
    const char* what;
    const char* sql;
    const char* refusal;
  };
  // A plain UNIQUE treats NULLs as different, so refusing a second business-wide sequence takes an
  // index on an expression, and for those SQLite names the index instead of the columns. Unnamed
  // CHECKs are reported by their own text, so rewording one in the migration changes the message
  // expected here. The FOREIGN KEY message names no table, so those rows should break nothing
  // else.
  const std::vector<RefusalCase> cases = {
      {"a second user 'admin' in the same business",
       "INSERT INTO users (business_id, first_name, last_name, username, password_hash)"
       " VALUES (1, 'Peter', 'Okello', 'admin', 'hash')",
       "UNIQUE constraint failed: users.business_id, users.username"},
      {"two branches of one business with one code",
       "INSERT INTO branches (business_id, branch_code, branch_name) VALUES (1, 'HQ', 'Second HQ')",
       "UNIQUE constraint failed: branches.business_id, branches.branch_code"},
      {"two roles of one business with one name",
       "INSERT INTO roles (business_id, role_name) VALUES (1, 'Owner')",
       "UNIQUE constraint failed: roles.business_id, roles.role_name"},
      {"two permissions with one module and action",
       "INSERT INTO permissions (module, action) VALUES ('sales', 'create')",
       "UNIQUE constraint failed: permissions.module, permissions.action"},
      {"a permission granted twice to one role",
       "INSERT INTO role_permissions (role_id, permission_id) VALUES (1, 1)",
       "UNIQUE constraint failed: role_permissions.role_id, role_permissions.permission_id"},
      {"a second business-wide sequence for the same key and year",
       "INSERT INTO document_sequences (key, year, prefix) VALUES ('sales_invoice', 2024, 'INV')",
       "UNIQUE constraint failed: index 'uq_document_sequences_key_year_branch'"},
      {"a second sequence of one branch for the same key and year",
       "INSERT INTO document_sequences (key, year, branch_id, prefix)"
       " VALUES ('sales_invoice', 2024, 1, 'HQ-INV')",
       "UNIQUE constraint failed: index 'uq_document_sequences_key_year_branch'"},
      {"a module enabled twice",
       "INSERT INTO enabled_modules (business_id, key) VALUES (1, 'sales')",
       "UNIQUE constraint failed: enabled_modules.business_id, enabled_modules.key"},
      {"a setting stored twice",
       "INSERT INTO settings (business_id, key) VALUES (1, 'sales.receipt_footer')",
       "UNIQUE constraint failed: settings.business_id, settings.key"},
      {"a session token used twice",
       "INSERT INTO sessions (user_id, token, expires_at) VALUES (1, 'token-1', '2030-01-01 00:00:00')",
       "UNIQUE constraint failed: sessions.token"},
      {"a vault slot that names no user",
       "INSERT INTO user_vault_slots (kdf, salt, time_cost, memory_cost, parallelism, wrapped_key, nonce,"
       " key_fingerprint) VALUES ('argon2id', 'salt', 3, 65536, 4, 'wrapped', 'nonce', 'fingerprint')",
       "NOT NULL constraint failed: user_vault_slots.user_id"},
      {"a vault slot without its key derivation function",
       "INSERT INTO user_vault_slots (user_id, salt, time_cost, memory_cost, parallelism, wrapped_key, nonce,"
       " key_fingerprint) VALUES (1, 'salt', 3, 65536, 4, 'wrapped', 'nonce', 'fingerprint')",
       "NOT NULL constraint failed: user_vault_slots.kdf"},
      {"audit changes that are not JSON",
       R"(INSERT INTO audit_log (table_name, record_id, action, changes)
          VALUES ('users', 1, 'update', '{"first_name": ['))",
       "CHECK constraint failed: changes IS NULL OR json_valid(changes)"},
      {"a boolean other than 0 or 1",
       "UPDATE businesses SET vat_registered = 2 WHERE id = 1",
       "CHECK constraint failed: vat_registered IN (0, 1)"},
      {"a branch of a business that does not exist",
       "INSERT INTO branches (business_id, branch_code, branch_name) VALUES (99, 'HQ', 'Head office')",
       "FOREIGN KEY constraint failed"},
      {"a user of a branch that does not exist",
       "INSERT INTO users (business_id, branch_id, first_name, last_name, username, password_hash)"
       " VALUES (1, 99, 'Peter', 'Okello', 'peter', 'hash')",
       "FOREIGN KEY constraint failed"},
      {"a session of a user that does not exist",
       "INSERT INTO sessions (user_id, token, expires_at) VALUES (99, 'token-99', '2030-01-01 00:00:00')",
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of(c.sql), c.refusal) << c.what;
  }
}

TEST_F(CoreSchema, ColumnsLeftOutOfAnInsertTakeTheirTableDefaults) {
  struct DefaultCase {
    const char* query;
    const char* value;  // as SQL quote() writes it
  };
  // These columns are absent from the seed's inserts; giving one a value there would make its case
  // test the seed instead of the default. quote() keeps types visible: text comes back as 'UGX'
  // with its quotes, a number as 7 and a missing value as NULL.
  const std::vector<DefaultCase> cases = {
      {"SELECT quote(country) FROM businesses WHERE id = 1", "NULL"},
      {"SELECT quote(vat_registered) FROM businesses WHERE id = 1", "0"},
      {"SELECT quote(prices_include_vat) FROM businesses WHERE id = 1", "0"},
      {"SELECT quote(business_bears_transaction_fees) FROM businesses WHERE id = 1", "1"},
      {"SELECT quote(financial_year_start_month) FROM businesses WHERE id = 1", "7"},
      {"SELECT quote(base_currency) FROM businesses WHERE id = 1", "'UGX'"},
      {"SELECT quote(is_head_office) FROM branches WHERE id = 1", "0"},
      {"SELECT quote(is_active) FROM branches WHERE id = 1", "1"},
      {"SELECT quote(is_system_role) FROM roles WHERE id = 1", "0"},
      {"SELECT quote(is_active) FROM users WHERE id = 1", "1"},
      {"SELECT quote(must_change_password) FROM users WHERE id = 1", "0"},
      {"SELECT quote(failed_login_attempts) FROM users WHERE id = 1", "0"},
      {"SELECT quote(next_number) FROM document_sequences WHERE branch_id IS NULL", "1"},
      {"SELECT quote(value_type) FROM settings WHERE business_id = 1", "'string'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(c.query), c.value) << c.query;
  }
}

TEST_F(CoreSchema, TimestampsLeftOutOfAnInsertTakeTheDatabaseClock) {
  const std::vector<const char*> queries = {
      "SELECT created_at FROM businesses WHERE id = 1",
      "SELECT updated_at FROM businesses WHERE id = 1",
      "SELECT created_at FROM branches WHERE id = 1",
      "SELECT updated_at FROM roles WHERE id = 1",
      "SELECT created_at FROM users WHERE id = 1",
      "SELECT updated_at FROM user_vault_slots WHERE user_id = 1",
      "SELECT enabled_at FROM enabled_modules WHERE business_id = 1",
      "SELECT created_at FROM audit_log WHERE id = 1",
      "SELECT created_at FROM sessions WHERE id = 1",
  };
  for (const auto* query : queries) {
    // A NULL timestamp arrives as the empty string and fails on its length. The time itself
    // changes with each run, so only its form can be compared.
    const std::string value = text(query);
    EXPECT_TRUE(has_database_clock_form(value)) << query << " gave \"" << value << '"';
  }
}

TEST_F(CoreSchema, PlainUpdateThatLeavesUpdatedAtOutKeepsIt) {
  // The stored value has a fraction of a second, a form CURRENT_TIMESTAMP never gives, so any
  // restamping by the second update would show.
  db_.exec("UPDATE businesses SET updated_at = '2024-05-01 09:30:00.000000' WHERE id = 1");
  db_.exec("UPDATE businesses SET trading_name = 'Kato & Sons' WHERE id = 1");
  EXPECT_EQ(text("SELECT updated_at FROM businesses WHERE id = 1"), "2024-05-01 09:30:00.000000");
}

TEST_F(CoreSchema, DeletingABusinessDeletesWhatBelongsToIt) {
  // Business 2 has no rows in the seed, so it gets a branch here to prove that the delete leaves
  // other businesses alone.
  db_.exec("INSERT INTO branches (id, business_id, branch_code, branch_name) VALUES (3, 2, 'HQ', 'Head office')");

  db_.exec("DELETE FROM businesses WHERE id = 1");

  // Queries without a WHERE count the whole table, which works because every seeded role grant,
  // session and vault slot hangs from business 1 through its role or user. Seeding such rows for
  // business 2 would break them.
  const std::vector<const char*> gone = {
      "SELECT count(*) FROM branches WHERE business_id = 1",
      "SELECT count(*) FROM users WHERE business_id = 1",
      "SELECT count(*) FROM roles WHERE business_id = 1",
      "SELECT count(*) FROM role_permissions",
      "SELECT count(*) FROM settings WHERE business_id = 1",
      "SELECT count(*) FROM enabled_modules WHERE business_id = 1",
      "SELECT count(*) FROM sessions",
      "SELECT count(*) FROM user_vault_slots",
      "SELECT count(*) FROM document_sequences WHERE branch_id IS NOT NULL",
  };
  for (const auto* query : gone) {
    EXPECT_EQ(count(query), 0) << query;
  }
  EXPECT_EQ(count("SELECT count(*) FROM branches WHERE business_id = 2"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM permissions"), 1);
  // The audit row outlives its user, with the reference set to NULL instead of the row being
  // deleted.
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE id = 1 AND user_id IS NULL"), 1);
}

TEST_F(CoreSchema, DeletingAUserDeletesOnlyTheirSessionsAndVaultSlot) {
  // A second user with a session of their own, so that a delete reaching too far would be noticed.
  db_.exec(R"sql(
    INSERT INTO users (id, business_id, first_name, last_name, username, password_hash)
      VALUES (2, 1, 'Grace', 'Akello', 'cashier', 'hash');
    INSERT INTO sessions (user_id, token, expires_at) VALUES (2, 'token-2', '2030-01-01 00:00:00');
  )sql");

  db_.exec("DELETE FROM users WHERE id = 1");

  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE user_id = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM user_vault_slots WHERE user_id = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE user_id = 2"), 1);
}

}  // namespace
}  // namespace tavrio

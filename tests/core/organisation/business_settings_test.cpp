// A business's settings rows as other modules read and write them: the default for a missing row or a NULL value,
// a new row with its value type and module, a replaced value that keeps both, and no commit of either.
#include "app/core/organisation/business_settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/config.hpp"
#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

namespace fs = std::filesystem;

// Raw SQL plants the starting rows and the two settings functions run in transactions the tests
// begin themselves, so what a caller sees can be told apart from what is stored. Values go in
// through _set_setting and come back either through _get_setting on the same session or through
// committed_row, which opens a session of its own and so finds committed rows alone. Two
// businesses are seeded so that a row of one can be shown to be missing for the other.
class BusinessSettings : public ::testing::Test {
 protected:
  // The engine is built here and not in the member list, so home_ exists before the database URL
  // is read.
  void SetUp() override {
    engine_ = std::make_unique<db::Engine>(settings().database_url());
    db::run_migrations(*engine_, fs::path(TAVRIO_SOURCE_DIR) / "migrations");
    db::Session s(*engine_);
    s.execute_script("INSERT INTO businesses (id, business_name) VALUES (1, 'Kato Hardware'), (2, 'Mbale Stores');");
  }

  struct Row {
    std::optional<std::string> value;
    std::string value_type;
    std::optional<std::string> module;
    bool operator==(const Row&) const = default;
  };
  // An empty result means there is no row. A row whose value is NULL comes back as a Row with an
  // empty value.
  std::optional<Row> committed_row(std::int64_t business_id, const std::string& key) {
    db::Session s(*engine_);
    auto q = s.query("SELECT value, value_type, module FROM settings WHERE business_id = ? AND key = ?", business_id,
                     key);
    if (!q.next()) return std::nullopt;
    return Row{q.optional_text(0), q.text(1), q.optional_text(2)};
  }
  void run_sql(const std::string& sql) {
    db::Session s(*engine_);
    s.execute_script(sql);
  }

  // Declared before engine_, so it is destroyed after it.
  testing::TempHome home_;
  std::unique_ptr<db::Engine> engine_;
};

TEST_F(BusinessSettings, AMissingRowOrANullValueGivesTheDefault) {
  run_sql("INSERT INTO settings (business_id, key, value) VALUES (1, 'sales.receipt_footer', NULL), "
          "(2, 'sales.receipt_copies', '3'), (1, 'sales.receipt_logo_enabled', '');");
  db::Session s(*engine_);
  s.begin(db::TxMode::Read);
  EXPECT_EQ(_get_setting(s, 1, "sales.receipt_footer", "Thank you"), "Thank you") << "NULL value";
  // The key does have a row, '3' for business 2, so a lookup by key alone would give "3" here.
  EXPECT_EQ(_get_setting(s, 1, "sales.receipt_copies", "1"), "1") << "only the other business has the row";
  EXPECT_EQ(_get_setting(s, 2, "sales.receipt_copies", "1"), "3");
  EXPECT_EQ(_get_setting(s, 1, "payroll.statutory_due_day"), "") << "the default default is empty text";
  EXPECT_EQ(_get_setting(s, 1, "sales.receipt_logo_enabled", "no"), "") << "an empty value is a value";
}

TEST_F(BusinessSettings, ANewRowKeepsItsTypeAndModuleAndAReplacedValueKeepsTheStoredOnes) {
  {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    _set_setting(s, 1, "sales.receipt_paper_width_mm", "58", "int");
    _set_setting(s, 1, "payroll.statutory_due_day", "15", "integer", "payroll");
    _set_setting(s, 1, "sales.receipt_footer", "Asante");
    s.commit();
  }
  // The call named the type but no module, so "sales" is the module a new row gets by default.
  EXPECT_EQ(committed_row(1, "sales.receipt_paper_width_mm"), (Row{"58", "int", "sales"}));
  EXPECT_EQ(committed_row(1, "payroll.statutory_due_day"), (Row{"15", "integer", "payroll"}));
  EXPECT_EQ(committed_row(1, "sales.receipt_footer"), (Row{"Asante", "string", "sales"}));
  {
    db::Session s(*engine_);
    s.begin(db::TxMode::Write);
    _set_setting(s, 1, "payroll.statutory_due_day", "20");  // the defaults' "string" and "sales" do not overwrite
    s.commit();
  }
  EXPECT_EQ(committed_row(1, "payroll.statutory_due_day"), (Row{"20", "integer", "payroll"}));
  EXPECT_EQ(committed_row(2, "payroll.statutory_due_day"), std::nullopt) << "the other business has no row";
}

// committed_row reads while the write transaction is still open, so this test also needs a reader
// that the open writer does not block.
TEST_F(BusinessSettings, NeitherOperationCommits) {
  db::Session s(*engine_);
  s.begin(db::TxMode::Write);
  _set_setting(s, 1, "sales.receipt_copies", "2", "int");
  EXPECT_EQ(_get_setting(s, 1, "sales.receipt_copies", "1"), "2") << "seen inside the caller's transaction";
  EXPECT_EQ(committed_row(1, "sales.receipt_copies"), std::nullopt) << "and nowhere else";
  s.rollback();
  EXPECT_EQ(committed_row(1, "sales.receipt_copies"), std::nullopt);
}

}  // namespace
}  // namespace tavrio

// Switching accounting on seeds the ledger of a business that has none.
#include <gtest/gtest.h>

#include "app/core/access/passwords.hpp"
#include "app/core/modules/service.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio {
namespace {

// Only "sales" is switched on, so the accounts and fiscal periods found afterwards must come from
// accounting being enabled as its dependency.
TEST(AccountingModuleSwitch, EnablingSalesSeedsTheChartOnceThroughItsAccountingDependency) {
  const testing::TempHome home;
  testing::TestServer server;
  ASSERT_TRUE(server.started());
  db::Session s(server.app().engine());
  s.begin(db::TxMode::Write);
  s.execute("INSERT INTO businesses (business_name, country) VALUES ('Kato Hardware', 'Uganda')");
  // Read before the next insert, which changes the last row id.
  const auto business = s.last_insert_rowid();
  s.execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash) "
            "VALUES (?, 'A', 'B', 'owner', 'x')",
            business);
  const auto owner = *load_user(s, s.last_insert_rowid());
  s.commit();

  const auto accounts = [&] { return s.scalar_int64("SELECT count(*) FROM chart_of_accounts").value_or(0); };
  EXPECT_EQ(accounts(), 0);
  (void)modules::enable(s, "sales", owner);
  // The first seeding's count is kept as the baseline, so the test holds whatever the size of the
  // chart.
  const auto seeded = accounts();
  EXPECT_GT(seeded, 0);
  EXPECT_GT(s.scalar_int64("SELECT count(*) FROM fiscal_periods").value_or(0), 0);
  (void)modules::disable(s, "sales", owner);
  (void)modules::disable(s, "accounting", owner);
  (void)modules::enable(s, "accounting", owner);
  // Sales went off first because it depends on accounting. A second seeding that inserted its rows
  // again would double the count.
  EXPECT_EQ(accounts(), seeded) << "seeding is idempotent";
}

}  // namespace
}  // namespace tavrio

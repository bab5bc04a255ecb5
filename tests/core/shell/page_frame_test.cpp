// The page frame kept between requests never outlives what it was drawn from: after a module switch, a role's
// codes changed, a role renamed or a branch added, the very next page shows the new rail, role and branches.
#include <gtest/gtest.h>

#include <string>

#include "app/core/modules/service.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

class KeptPageFrame : public testing::ShopFixture {
 protected:
  std::string dashboard(testing::TestClient& client) {
    const auto page = client.get("/dashboard");
    EXPECT_EQ(page.status, 200);
    return testing::html_text(page.body);
  }

  void run(const std::string& sql) {
    db::Session s(engine());
    s.begin(db::TxMode::Write);
    s.execute_script(sql);
    s.commit();
  }

  static bool shows(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }
};

TEST_F(KeptPageFrame, TheNextPageShowsEveryChangeTheFrameIsDrawnFrom) {
  enable_modules({"accounting"});
  const auto clerk_role = add_role("Clerk", {"accounting.view"});
  const auto clerk = signed_in(add_user("clerk", "Okello", "Peter", clerk_role, head_office_id_));
  auto owner = signed_in(owner_id_);

  auto page = dashboard(*clerk);
  ASSERT_TRUE(shows(page, "Period still open"));
  EXPECT_FALSE(shows(page, "Bank items not matched")) << "the clerk may not reconcile";
  EXPECT_TRUE(shows(page, "Clerk"));
  (void)dashboard(*clerk);  // the frame is kept from here on

  // A role edit: the code that shows the destination, given and taken.
  run("INSERT INTO role_permissions (role_id, permission_id) SELECT " + std::to_string(clerk_role) +
      ", id FROM permissions WHERE module = 'accounting' AND action = 'reconcile_bank'");
  EXPECT_TRUE(shows(dashboard(*clerk), "Bank items not matched"));
  run("DELETE FROM role_permissions WHERE role_id = " + std::to_string(clerk_role) +
      " AND permission_id = (SELECT id FROM permissions WHERE module = 'accounting' AND action = 'reconcile_bank')");
  EXPECT_FALSE(shows(dashboard(*clerk), "Bank items not matched"));

  // The role renamed.
  run("UPDATE roles SET role_name = 'Bookkeeper' WHERE id = " + std::to_string(clerk_role));
  EXPECT_TRUE(shows(dashboard(*clerk), "Bookkeeper"));

  // A module switched off through the module service, and on again.
  {
    db::Session s(engine());
    (void)modules::disable(s, "accounting", user(owner_id_));
  }
  EXPECT_FALSE(shows(dashboard(*clerk), "Period still open"));
  EXPECT_FALSE(shows(dashboard(*owner), "Period still open"));
  {
    db::Session s(engine());
    (void)modules::enable(s, "accounting", user(owner_id_));
  }
  EXPECT_TRUE(shows(dashboard(*owner), "Period still open"));

  // A branch added: the owner, who works in every branch, can now switch to it.
  EXPECT_FALSE(shows(dashboard(*owner), "Kireka"));
  (void)add_branch("KRK", "Kireka", false);
  EXPECT_TRUE(shows(dashboard(*owner), "Kireka"));
}

}  // namespace
}  // namespace tavrio

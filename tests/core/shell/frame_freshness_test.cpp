// What every signed-in page reads before its own work (who is signed in, the modules switched on, the
// business's branches, the updater's banners) is kept between requests or shared within one: each change is
// seen by the very next request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/updater/state.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

class FrameFreshness : public testing::ShopFixture {
 protected:
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"inventory"});
  }
  void TearDown() override {
    updater::clear_migration_failure();
    ShopFixture::TearDown();
  }

  // What a browser with no session is answered for the page.
  testing::HttpResult signed_out_answer(const std::string& path) {
    testing::TestClient nobody(server_->port());
    return nobody.get(path);
  }
};

constexpr const char* kListPage = "/inventory/transfers";

TEST_F(FrameFreshness, ASessionEndedOrAUserStoppedIsRefusedOnTheNextPage) {
  struct Case {
    const char* what;
    const char* change;  // SQL run between two pages, with the user's id bound where it asks for one
  };
  const std::vector<Case> cases = {
      {"an expired session", "UPDATE sessions SET expires_at = '2000-01-01 00:00:00' WHERE user_id = ?"},
      {"a deleted session", "DELETE FROM sessions WHERE user_id = ?"},
      {"a deactivated user", "UPDATE users SET is_active = 0 WHERE id = ?"},
  };
  const auto refused = signed_out_answer(kListPage);
  ASSERT_NE(refused.status, 200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto user_id = add_user(std::string("clerk") + std::to_string(&c - cases.data()), "Sarah", "Nambi",
                                  owner_role_id_);
    const auto browser = signed_in(user_id);
    ASSERT_EQ(browser->get(kListPage).status, 200);
    (void)insert(c.change, user_id);
    const auto answer = browser->get(kListPage);
    EXPECT_EQ(answer.status, refused.status);
    EXPECT_EQ(answer.header("Location"), refused.header("Location"));
  }
}

TEST_F(FrameFreshness, ATemporaryPasswordSetBetweenPagesSendsTheUserToChangeIt) {
  const auto browser = signed_in(add_user("clerk", "Sarah", "Nambi", owner_role_id_));
  ASSERT_EQ(browser->get(kListPage).status, 200);
  (void)insert("UPDATE users SET must_change_password = 1 WHERE username = 'clerk'");
  const auto answer = browser->get(kListPage);
  EXPECT_EQ(answer.status, 303);
  EXPECT_EQ(answer.header("Location"), "/change-password");
}

TEST_F(FrameFreshness, AModuleSwitchedOffAnswersNotFoundOnTheNextPageAndAgainOnceSwitchedOn) {
  auto& browser = owner_client();
  ASSERT_EQ(browser.get(kListPage).status, 200);
  disable_module("inventory");
  EXPECT_EQ(browser.get(kListPage).status, 404);
  enable_modules({"inventory"});
  EXPECT_EQ(browser.get(kListPage).status, 200);
}

TEST_F(FrameFreshness, ARenamedBranchShowsByItsNewNameOnTheNextPage) {
  auto& browser = owner_client();
  ASSERT_NE(testing::html_text(browser.get(kListPage).body).find("Wandegeya"), std::string::npos);
  (void)insert("UPDATE branches SET branch_name = 'Kawempe Depot' WHERE id = ?", second_branch_id_);
  const auto page = testing::html_text(browser.get(kListPage).body);
  EXPECT_NE(page.find("Kawempe Depot"), std::string::npos);
  EXPECT_EQ(page.find("Wandegeya"), std::string::npos);
}

TEST_F(FrameFreshness, ThePersonsNameAndTheBusinesssNameShowAsChangedOnTheNextPage) {
  struct Case {
    const char* what;
    const char* change;  // SQL run between two pages, with the user's id bound where it asks for one
    const char* shown;   // on the second page, and not on the first
  };
  const std::vector<Case> cases = {
      {"a new first name", "UPDATE users SET first_name = 'Harriet' WHERE id = ?", "Harriet Nambi"},
      {"a new last name", "UPDATE users SET last_name = 'Akello' WHERE id = ?", "Harriet Akello"},
      {"a new business name",
       "UPDATE businesses SET business_name = 'Kisenyi Traders' "
       "WHERE id = (SELECT business_id FROM users WHERE id = ?)",
       "Kisenyi Traders"},
  };
  const auto user_id = add_user("clerk", "Sarah", "Nambi", owner_role_id_);
  const auto browser = signed_in(user_id);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(testing::html_text(browser->get(kListPage).body).find(c.shown), std::string::npos);
    (void)insert(c.change, user_id);
    EXPECT_NE(testing::html_text(browser->get(kListPage).body).find(c.shown), std::string::npos);
  }
}

TEST_F(FrameFreshness, TheUpdatersStateWrittenByThisProcessShowsOnTheNextPage) {
  auto& browser = owner_client();
  const std::string warning = updater::MIGRATION_WARNING_TEXT;
  ASSERT_EQ(testing::html_text(browser.get(kListPage).body).find(warning), std::string::npos);
  updater::mark_migration_failed("no such column: tin", "/data/backups/tavrio_20260115_050000.db");
  EXPECT_NE(testing::html_text(browser.get(kListPage).body).find(warning), std::string::npos);
  updater::clear_migration_failure();
  EXPECT_EQ(testing::html_text(browser.get(kListPage).body).find(warning), std::string::npos);
}

}  // namespace
}  // namespace tavrio

// The page frame's search (screens and records, prefix matches, per-group limits) and the audit-log viewer.
#include "app/core/shell/search.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/audit/audit_log.hpp"
#include "tests/support/shop_fixture.hpp"

namespace tavrio {
namespace {

// ---- Search -----------------------------------------------------------------------------------------------

class Search : public testing::ShopFixture {
 protected:
  // A kind of record is searched only while its module is enabled, so the modules are switched on
  // before any test looks for one.
  void SetUp() override {
    ShopFixture::SetUp();
    enable_modules({"crm", "inventory", "accounting", "sales", "purchasing", "hr", "reports"});
  }

  // Searches as the owner unless another user is given. Without a group every group is searched; a
  // group narrows the search to that one and raises its limit. Each call has its own session and
  // read transaction, and the groups are returned by value, so they outlive both.
  std::vector<SearchGroup> find(const std::string& term, std::optional<std::string> group = std::nullopt,
                                std::optional<std::int64_t> user_id = std::nullopt) {
    db::Session s(engine());
    s.begin(db::TxMode::Read);
    return search(s, user(user_id.value_or(owner_id_)), term, group);
  }
  // Keeps the order of the groups, so a comparison with a list checks their order as well as their
  // presence.
  static std::vector<std::string> types(const std::vector<SearchGroup>& groups) {
    std::vector<std::string> names;
    for (const auto& group : groups) names.push_back(group.type);
    return names;
  }
  // Gives the labels in the order found. A group that is absent gives an empty list, the same as a
  // group without hits, so tests that care about the difference look at types().
  static std::vector<std::string> labels(const std::vector<SearchGroup>& groups, const std::string& type) {
    std::vector<std::string> found;
    for (const auto& group : groups) {
      if (group.type != type) continue;
      for (const auto& hit : group.results) found.push_back(hit.label);
    }
    return found;
  }
  // A phone or code that is left out is stored as NULL, which is what lets a test see what the hit
  // shows in its place.
  std::int64_t add_supplier(const std::string& name, std::optional<std::string> phone = std::nullopt,
                            std::optional<std::string> code = std::nullopt) {
    return insert("INSERT INTO suppliers (business_id, company_name, phone, supplier_code) VALUES (?, ?, ?, ?)",
                  business_id_, name, phone, code);
  }
  // An empty branch is stored as NULL and means an employee who belongs to no branch.
  std::int64_t add_employee(const std::string& first, const std::string& last, std::optional<std::int64_t> branch) {
    return insert("INSERT INTO employees (business_id, branch_id, first_name, last_name, status) "
                  "VALUES (?, ?, ?, ?, 'active')",
                  business_id_, branch, first, last);
  }
};

struct ScreenCase {
  std::string term;
  std::string screen;
  bool found;
};

class SearchScreens : public Search, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(SearchScreens, MatchTheStartOfTheNameOrOfOneOfItsWords) {
  const auto& c = GetParam();
  // Asking for the screens alone lifts the small limit of a mixed search, so a screen that matches
  // is not missed merely because others came before it.
  const auto screens = labels(find(c.term), std::string(SCREENS_GROUP));
  EXPECT_EQ(std::find(screens.begin(), screens.end(), c.screen) != screens.end(), c.found) << c.term;
}

// A term must begin the whole name or a single word of it, in either case of letters and with the
// blanks around it removed. "supplier bi" begins the whole name and "bill" begins the word
// "bills". "to match" begins neither: the name starts with "Supplier", and no single word is that
// long. "voice" sits inside "Invoices" and is not found.
INSTANTIATE_TEST_SUITE_P(Search, SearchScreens,
                         ::testing::Values(ScreenCase{"inv", "Invoices", true}, ScreenCase{"INV", "Invoices", true},
                                           ScreenCase{"bill", "Supplier bills to match", true},
                                           ScreenCase{"supplier bi", "Supplier bills to match", true},
                                           ScreenCase{"to match", "Supplier bills to match", false},
                                           ScreenCase{"voice", "Invoices", false},
                                           ScreenCase{"  period ", "Period still open", true}));

TEST_F(Search, AScreenHitNamesItsRailGroupAndLinksToTheScreen) {
  const auto groups = find("invoices");
  ASSERT_FALSE(groups.empty());
  // The first field is the record's id, which a screen does not have. The fourth, which for a
  // supplier holds a phone or code, holds the rail group here.
  EXPECT_EQ(groups.front().results.front(),
            (SearchResult{std::nullopt, "Screens", "Invoices", "Sell", "/sales/invoices", "ph-file-text", "Screen"}));
}

TEST_F(Search, ABranchUserFindsEmployeesOfTheBranchOrOfNoneAndTheOwnerFindsAll) {
  const auto third_branch = add_branch("KLA", "Kampala Road", false);
  (void)add_employee("Sarah", "Achieng", second_branch_id_);
  (void)add_employee("Samuel", "Okot", std::nullopt);
  (void)add_employee("Sam", "Mugisha", third_branch);
  // The clerk belongs to the second branch and holds only hr.view. All three employees begin with
  // "sa", so the branch alone decides: Sarah is in the clerk's branch, Samuel in none, and Sam in
  // the third, which the clerk must not see.
  const auto clerk = add_user("clerk", "Joan", "Auma", add_role("HR clerk", {"hr.view"}), second_branch_id_);
  EXPECT_EQ(labels(find("sa", "Employees", clerk), "Employees"), (std::vector<std::string>{"Samuel Okot", "Sarah Achieng"}));
  EXPECT_EQ(labels(find("sa", "Employees"), "Employees"),
            (std::vector<std::string>{"Sam Mugisha", "Samuel Okot", "Sarah Achieng"}));
}

// The term differs from the stored code in case and stops partway, so codes follow the same prefix
// rule as names. That Suppliers is the only group also shows that no screen was matched by it.
TEST_F(Search, ASupplierFoundByItsCodeWithoutAPhoneShowsTheCode) {
  const auto id = add_supplier("Nile Cement", std::nullopt, "SUP-001");
  const auto groups = find("sup-0");
  ASSERT_EQ(types(groups), std::vector<std::string>{"Suppliers"});
  EXPECT_EQ(groups[0].results[0], (SearchResult{id, "Suppliers", "Nile Cement", "SUP-001",
                                                 "/crm/suppliers/" + std::to_string(id) + "/edit", "ph-user-circle",
                                                 "Supplier"}));
}

// The percent sign acts as the wildcard of SQL's LIKE and matches every record, while no screen
// name begins with it, so there is no Screens group. Of the seven suppliers, numbers 7 down to 3
// are listed: the limit cuts off the oldest, not the newest.
TEST_F(Search, APercentSignFindsTheFiveNewestRecordsOfEveryKind) {
  std::vector<std::string> names;
  for (int i = 1; i <= 7; ++i) names.push_back("Supplier " + std::to_string(i));
  for (const auto& name : names) (void)add_supplier(name);
  (void)add_employee("Peter", "Ssali", std::nullopt);
  const auto groups = find("%");
  EXPECT_EQ(types(groups), (std::vector<std::string>{"Suppliers", "Employees"}));
  EXPECT_EQ(labels(groups, "Suppliers"),
            (std::vector<std::string>{"Supplier 7", "Supplier 6", "Supplier 5", "Supplier 4", "Supplier 3"}));
}

TEST_F(Search, AskingForOneGroupRaisesItsLimitAndLeavesTheOthersOut) {
  // The number of rows has to exceed both limits, or the sizes below would be the row count
  // instead. Anyone raising the single-group limit past 120 must add rows here.
  for (int i = 0; i < 120; ++i) (void)add_supplier("Acme " + std::to_string(i));
  const auto suppliers = find("acme", "Suppliers");
  ASSERT_EQ(types(suppliers), std::vector<std::string>{"Suppliers"});
  EXPECT_EQ(suppliers[0].results.size(), SEARCH_SINGLE_GROUP_LIMIT);
  EXPECT_EQ(find("acme")[0].results.size(), SEARCH_GROUP_LIMIT);

  const auto screens = find("a", std::string(SCREENS_GROUP));
  ASSERT_EQ(types(screens), std::vector<std::string>{"Screens"});
  // Compared with "greater than" because the number of screens that match depends on the
  // application's menu. It is enough that the small limit no longer applies.
  EXPECT_GT(screens[0].results.size(), SEARCH_GROUP_LIMIT);
}

TEST_F(Search, NothingIsFoundForABlankTermOrAnUnknownGroup) {
  (void)add_supplier("Acme");
  // Three blanks are trimmed to nothing, and an empty term finds nothing instead of matching every
  // record. An unknown group is likewise an empty result and not an error.
  EXPECT_TRUE(find("   ").empty());
  EXPECT_TRUE(find("acme", "Nonsense").empty());
}

TEST_F(Search, AKindNeedsItsModuleAndItsPermission) {
  (void)add_supplier("Acme");
  (void)add_employee("Acme", "Worker", std::nullopt);
  // The buyer has crm.view only, so the employee with the same name stays hidden. Further down the
  // module is removed, and then even the owner no longer finds the supplier, though its row is
  // still in the table.
  const auto buyer = add_user("buyer", "Brian", "Kato", add_role("Buyer", {"crm.view"}));
  EXPECT_EQ(types(find("acme", std::nullopt, buyer)), std::vector<std::string>{"Suppliers"});
  (void)insert("DELETE FROM enabled_modules WHERE business_id = ? AND key = 'crm'", business_id_);
  EXPECT_EQ(types(find("acme")), std::vector<std::string>{"Employees"});
}

TEST_F(Search, ThePageAnswersTheFragmentToASignedInUserOnly) {
  (void)add_supplier("Acme Hardware");
  const auto page = signed_in(owner_id_)->get("/core/search?q=acm");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<html"), std::string::npos) << "a fragment, without the layout";
  EXPECT_NE(page.body.find("Acme Hardware"), std::string::npos);
  // A client that has not signed in gets a plain 401 for the fragment.
  EXPECT_EQ(testing::TestClient(server_->port()).get("/core/search?q=acm").status, 401);
  // An empty group parameter is not the same as none: it counts as a name that matches no group,
  // so the page answers normally but without hits.
  const auto empty_group = signed_in(owner_id_)->get("/core/search?q=acm&group=");
  ASSERT_EQ(empty_group.status, 200);
  EXPECT_EQ(empty_group.body.find("Acme Hardware"), std::string::npos) << "an empty group names no group";
}

// ---- The audit-log viewer -----------------------------------------------------------------------------------

class AuditLog : public testing::ShopFixture {
 protected:
  // Sets up a second user in the shop, whose role gives core.manage_users and nothing else, and a
  // user of another business, whose audit rows must stay out of the shop's list.
  void SetUp() override {
    ShopFixture::SetUp();
    clerk_id_ = add_user("okello", "Okello", "Mugisha", add_role("Clerk", {"core.manage_users"}));
    const auto other_business =
        insert("INSERT INTO businesses (business_name, country) VALUES ('Other Shop', 'Uganda')");
    stranger_id_ = add_user("stranger", "Sam", "Other", std::nullopt, std::nullopt, other_business);
  }
  // The time is given by the test so that it can sit exactly on a limit. No business is written,
  // so the viewer can tie the row to one only through its user.
  std::int64_t audit(const std::string& table, const std::string& action, std::optional<std::int64_t> user,
                     const std::string& at) {
    return insert("INSERT INTO audit_log (table_name, record_id, action, user_id, created_at) VALUES (?, 1, ?, ?, ?)",
                  table, action, user, at);
  }
  // Returns ids in the order of the rows, so the tests check the sorting together with the
  // filtering.
  std::vector<std::int64_t> ids(const AuditLogFilters& filters) {
    db::Session s(engine());
    std::vector<std::int64_t> found;
    for (const auto& row : audit_log_rows(s, business_id_, filters)) found.push_back(row.id);
    return found;
  }

  std::int64_t clerk_id_ = 0;
  std::int64_t stranger_id_ = 0;
};

TEST_F(AuditLog, FiltersNarrowTheBusinessUsersRowsNewestFirst) {
  // Stored in UTC; the days and times of the filters are Kampala's (UTC+3), as the page shows the rows.
  const auto before_march = audit("users", "create", owner_id_, "2026-02-28 20:59:59");
  const auto first_midnight = audit("businesses", "update", owner_id_, "2026-02-28 21:00:00");
  const auto mid_march = audit("users", "update", clerk_id_, "2026-03-15 09:00:00.500000");
  const auto last_moment = audit("branches", "create", owner_id_, "2026-03-31 20:59:59.999999");
  const auto next_midnight = audit("users", "delete", owner_id_, "2026-03-31 21:00:00");
  (void)audit("users", "update", std::nullopt, "2026-03-10 10:00:00");
  (void)audit("users", "update", stranger_id_, "2026-03-10 10:00:00");

  using Ids = std::vector<std::int64_t>;
  const auto clerk = std::to_string(clerk_id_);
  // Five of the seven rows: the one without a user and the one by the other business's user are
  // left out even when no filter is set.
  EXPECT_EQ(ids({}), (Ids{next_midnight, last_moment, mid_march, first_midnight, before_march}));
  // The first of March begins in Kampala at 21:00:00 UTC on 28 February, so that row is in and the
  // one a second earlier is out. The last day counts in full: the row a microsecond before
  // 21:00:00 UTC on 31 March is in, and the one at that moment belongs to 1 April.
  EXPECT_EQ(ids({.date_from = "2026-03-01", .date_to = "2026-03-31"}), (Ids{last_moment, mid_march, first_midnight}));
  // Noon in Kampala is 09:00:00 UTC, half a second before the March row, which is therefore
  // listed. With .600000 in the next check the start falls a tenth of a second after it, so
  // fractions must be compared and not cut off.
  EXPECT_EQ(ids({.date_from = "2026-03-15T12:00"}), (Ids{next_midnight, last_moment, mid_march}));
  EXPECT_EQ(ids({.date_from = "2026-03-15 12:00:00.600000"}), (Ids{next_midnight, last_moment}));
  EXPECT_EQ(ids({.user_id = clerk}), (Ids{mid_march}));
  EXPECT_EQ(ids({.table_name = "users"}), (Ids{next_midnight, mid_march, before_march}));
  EXPECT_EQ(ids({.table_name = "users", .action = "update"}), (Ids{mid_march}));
}

TEST_F(AuditLog, AtMostFiveHundredRowsAreListed) {
  // Makes 520 rows in one statement, twenty more than are listed. The times rise with i, from
  // 10:00:01 to 10:08:40 for i = 520 (520 / 60 is 8, the remainder 40), so the newest row also has
  // the highest id.
  insert("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
         "INSERT INTO audit_log (table_name, record_id, action, user_id, created_at) "
         "SELECT 'users', i, 'update', ?, printf('2026-03-01 10:%02d:%02d', i / 60, i % 60) FROM n",
         owner_id_);
  const auto listed = ids({});
  ASSERT_EQ(listed.size(), AUDIT_LOG_ROW_LIMIT);
  db::Session s(engine());
  // The first row listed is the newest in the table, so the limit drops the oldest rows.
  EXPECT_EQ(listed.front(), s.scalar_int64("SELECT max(id) FROM audit_log"));
}

TEST_F(AuditLog, TheTableChoicesAreTheBusinessUsersTablesSorted) {
  (void)audit("users", "update", owner_id_, "2026-03-01 10:00:00");
  (void)audit("branches", "create", clerk_id_, "2026-03-01 10:00:00");
  (void)audit("roles", "create", std::nullopt, "2026-03-01 10:00:00");
  (void)audit("expenses", "create", stranger_id_, "2026-03-01 10:00:00");
  db::Session s(engine());
  // The row without a user and the one by a stranger add no choice, so roles and expenses are
  // missing. Users was written before branches, so the order is by name and not by entry.
  EXPECT_EQ(audited_tables(s, business_id_), (std::vector<std::string>{"branches", "users"}));
}

// The end of the range takes only a day, so a time after it is refused, although the start accepts
// one. A date with the day first is refused as well, not read in some other order.
TEST_F(AuditLog, AFilterThatDoesNotParseIsRefused) {
  EXPECT_THROW((void)ids({.user_id = "abc"}), std::invalid_argument);
  EXPECT_THROW((void)ids({.date_from = "01/03/2026"}), std::invalid_argument);
  EXPECT_THROW((void)ids({.date_to = "2026-03-31 10:00:00"}), std::invalid_argument);
}

TEST_F(AuditLog, TheViewerNeedsTheSettingsCode) {
  (void)audit("branches", "create", owner_id_, "2026-03-01 10:00:00");
  auto owner = signed_in(owner_id_);
  const auto page = owner->get("/core/audit-log?table_name=branches");
  ASSERT_EQ(page.status, 200);
  const auto text = testing::html_text(page.body);
  EXPECT_NE(text.find("Amina Nakato"), std::string::npos);
  EXPECT_NE(text.find("2026-03-01 13:00:00"), std::string::npos) << "stored in UTC, shown on the business's clock";
  // The clerk can manage users, yet that permission does not open the audit log.
  EXPECT_EQ(signed_in(clerk_id_)->get("/core/audit-log").status, 403);
  EXPECT_EQ(owner->get("/core/audit-log?user_id=abc").status, 500);
}

}  // namespace
}  // namespace tavrio

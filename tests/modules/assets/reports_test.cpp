// The asset reports: the windows of maintenance and expiries, the location groups, the assigned assets and the
// register's filters; and that they read one business only.
#include "app/modules/assets/reports.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/modules/assets/notices.hpp"
#include "tests/modules/assets/assets_fixture.hpp"

namespace tavrio::assets {
namespace {

using std::chrono::June;

// Fixes today at 15 June 2026 and derives the other dates from it by day offset, so the edges of
// the report windows stay put whenever the tests are run.
class AssetReports : public AssetsFixture {
 protected:
  const Date today_ = 2026y / June / 15;
  // Goes through sys_days because a calendar date has no day arithmetic of its own. in_days(20) is
  // 5 July 2026 and in_days(-10) is 5 June.
  Date in_days(int days) const { return Date{std::chrono::sys_days{today_} + std::chrono::days{days}}; }

  // Turns one field of each row into text, strings as they are and other values by dump, so the
  // number -10 becomes "-10". Row order is kept, so comparing a whole column also checks the
  // sorting. The key must exist in the rows, since reading a const row cannot add it.
  std::vector<std::string> column(const ReportResult& rows, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& row : rows) values.push_back(row[key].is_string() ? row[key].get<std::string>() : row[key].dump());
    return values;
  }
};

TEST_F(AssetReports, MaintenanceDueWithinTheWindowOverdueIncluded) {
  const auto gen = generator(2026y / June / 1);
  (void)schedule_maintenance(db(), gen.id, "In 30", 0, in_days(30), grace());
  (void)schedule_maintenance(db(), gen.id, "Overdue", 0, in_days(-10), grace());
  (void)schedule_maintenance(db(), gen.id, "In 31", 0, in_days(31), grace());
  (void)schedule_maintenance(db(), gen.id, "Undated", 0, std::nullopt, grace());
  // Day 30 is expected inside the window and day 31 outside it. An overdue task has no lower
  // limit, and a task without a date is left out.
  const auto rows = maintenance_due_report(db(), kShop, MAINTENANCE_DUE_DAYS, today_);
  // "In 30" was scheduled first but comes second, so the rows follow the due date and not the
  // order of insertion.
  EXPECT_EQ(column(rows, "maintenance_type"), (std::vector<std::string>{"Overdue", "In 30"}));
  EXPECT_EQ(column(rows, "days_until"), (std::vector<std::string>{"-10", "30"}));
  EXPECT_TRUE(maintenance_due_report(db(), kOtherShop, MAINTENANCE_DUE_DAYS, today_).empty());
}

TEST_F(AssetReports, ExpiriesGiveARowPerKindAndLeaveDisposedAssetsOut) {
  (void)asset({.asset_name = "Both", .purchase_cost = 10, .warranty_expiry = in_days(20),
               .insurance_expiry = in_days(20)});
  (void)asset({.asset_name = "Far", .purchase_cost = 10, .insurance_expiry = in_days(61)});
  // Disposed before the report is read, so its expired warranty must not appear.
  const auto gone = asset({.asset_name = "Gone", .purchase_cost = 10, .category_id = equipment_,
                           .warranty_expiry = in_days(-3)});
  (void)dispose_asset(db(), gone.id, 0, "cash", "scrapped", grace());
  const auto rows = expiries_report(db(), kShop, EXPIRY_DAYS, today_);
  EXPECT_EQ(column(rows, "asset_name"), (std::vector<std::string>{"Both", "Both"}));
  // Both expiries fall on the same day, which leaves the kind to settle the order: insurance
  // before warranty.
  EXPECT_EQ(column(rows, "kind"), (std::vector<std::string>{"insurance", "warranty"}));
  EXPECT_EQ(column(rows, "days_until"), (std::vector<std::string>{"20", "20"}));
}

TEST_F(AssetReports, LocationsGroupTheAssetsStillHeld) {
  (void)asset({.asset_name = "A", .purchase_cost = 100, .location = std::string("Store")});
  (void)asset({.asset_name = "B", .purchase_cost = 300});
  (void)asset({.asset_name = "C", .purchase_cost = 200, .location = std::string("")});
  (void)asset({.asset_name = "D", .purchase_cost = 500, .location = std::string("Office")});
  const auto sold = asset({.asset_name = "E", .purchase_cost = 900, .category_id = equipment_,
                           .location = std::string("Store")});
  (void)dispose_asset(db(), sold.id, 0, "cash", "sold", grace());
  // B has no location and C an empty one, and both are expected under "Unspecified": 300 + 200 =
  // 500. The sold E would have raised Store from 100 to 1000.
  const auto rows = assets_by_location_report(db(), kShop);
  EXPECT_EQ(column(rows, "location"), (std::vector<std::string>{"Unspecified", "Office", "Store"}));
  EXPECT_EQ(column(rows, "asset_count"), (std::vector<std::string>{"2", "1", "1"}));
  EXPECT_EQ(column(rows, "total_book_value"), (std::vector<std::string>{"500", "500", "100"}));
}

// One generator goes through the register, a hand-out and a disposal. The disposal has to stay
// last, because the earlier checks count on the asset being held.
TEST_F(AssetReports, RegisterEmployeesAndDisposals) {
  const auto gen = generator(2026y / June / 1);
  (void)asset({.asset_name = "Anvil", .purchase_cost = 10});
  // The uncategorised group comes first, so the order is not alphabetical by the label shown.
  EXPECT_EQ(column(asset_register_report(db(), kShop, std::nullopt, std::nullopt), "category"),
            (std::vector<std::string>{"Uncategorised", "Equipment"}));
  EXPECT_TRUE(asset_register_report(db(), kShop, std::nullopt, std::string("disposed")).empty());
  EXPECT_EQ(asset_register_report(db(), kShop, kBranch, std::nullopt).size(), 1U);

  (void)assign_asset(db(), gen.id, 1, "new", grace());
  const auto held = assets_by_employee_report(db(), kShop);
  // Stops the test here on a wrong count, since the next lines index the first row.
  ASSERT_EQ(held.size(), 1U);
  EXPECT_EQ(held[0]["employee_name"], "Peter Okello");
  EXPECT_EQ(held[0]["condition_out"], "new");

  EXPECT_TRUE(disposal_summary_report(db(), kShop, 2025).empty());
  (void)dispose_asset(db(), gen.id, 0, "cash", "sold", grace());
  // The year 2025 is asked for before and after the disposal, so the second empty answer comes
  // from the year filter and not from a lack of disposals.
  EXPECT_TRUE(disposal_summary_report(db(), kShop, 2025).empty());
  EXPECT_EQ(disposal_summary_report(db(), kShop, 2026).size(), 1U);
  EXPECT_TRUE(disposal_summary_report(db(), kOtherShop, std::nullopt).empty());
}

TEST_F(AssetReports, TheMaintenanceBadgeReadsTheBusinessWindow) {
  const auto gen = generator(2026y / June / 1);
  (void)schedule_maintenance(db(), gen.id, "Soon", 0, in_days(7), grace());
  (void)schedule_maintenance(db(), gen.id, "Later", 0, in_days(20), grace());
  const WatchCountScope scope{.business_id = kShop, .user_id = 1, .role_id = {}, .branch_id = {}};
  // No window is stored yet, so the default applies: it takes in the task 7 days ahead but not the
  // one 20 days ahead.
  EXPECT_EQ(count_maintenance_due(db(), scope, 999), 1);
  // A window of 30 reaches both tasks. A window of -4 is used as it stands and reaches neither.
  // "soon" is no number and 99999999999 does not fit 32 bits; both are expected to give the
  // default's count of 1.
  for (const auto& [setting, expected] :
       std::vector<std::pair<std::string, std::int64_t>>{{"30", 2}, {"-4", 0}, {"soon", 1}, {"99999999999", 1}}) {
    db().execute("INSERT OR REPLACE INTO settings (business_id, key, value) VALUES (?, ?, ?)", kShop,
                 MAINTENANCE_WINDOW_SETTING, setting);
    EXPECT_EQ(count_maintenance_due(db(), scope, 999), expected) << setting;
  }
  EXPECT_EQ(count_maintenance_due(db(), {.business_id = kOtherShop, .user_id = 1, .role_id = {}, .branch_id = {}}, 999), 0);
}

TEST_F(AssetReports, ExpiryNoticesOncePerAssetKindAndWeek) {
  (void)asset({.asset_name = "Both", .purchase_cost = 10, .warranty_expiry = in_days(-2),
               .insurance_expiry = in_days(30)});
  (void)asset({.asset_name = "Far", .purchase_cost = 10, .insurance_expiry = in_days(31)});
  // The warranty that ended two days ago and the insurance at exactly 30 days make two notices;
  // the insurance at 31 days makes none.
  EXPECT_EQ(asset_expiry_notices(db(), kShop, today_), 2);
  EXPECT_EQ(asset_expiry_notices(db(), kShop, today_), 0) << "the same week again";
  // The argument is whatever follows FROM, so it can carry a WHERE clause. One matching row after
  // two calls confirms that the repeat queued nothing more for this warranty.
  EXPECT_EQ(count("outbox_events WHERE payload LIKE '%Warranty for Both expired%'"), 1);
}

}  // namespace
}  // namespace tavrio::assets

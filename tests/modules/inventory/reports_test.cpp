// The stock reports over a real database: valuation at booked cost with the goods in transit, the thresholds,
// ageing buckets, dead stock per branch, the business-local day windows, and the valuation on the report screen.
#include "app/modules/inventory/reports.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/inventory/transfers.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace chrono = std::chrono;

// Noon UTC on 15 June 2026.
const UtcTime kNow = chrono::sys_days{2026y / chrono::June / 15} + 12h;

// Each test sets up its stock either by writing a position directly or by sending movements
// through the ledger, then reads the reports back within the same session. The choice matters: a
// position written directly has a value but no receipt or sale behind it, while a movement gives
// the ageing, dead stock and history reports a date to work from. The clock stands still at kNow,
// so an age in days or the edge of a window comes out the same on whatever day the tests run.
class StockReports : public testing::StockFixture {
 protected:
  void SetUp() override {
    // The clock goes in ahead of the base set-up, so whatever asks for the time from then on
    // already gets kNow.
    set_clock(clock_);
    StockFixture::SetUp();
  }
  void TearDown() override {
    StockFixture::TearDown();
    // The clock is set through a free function and would outlive this object, so it is taken back
    // once the base fixture has finished with it.
    set_clock(nullptr);
  }

  // A position set as it stands, without the movements behind it (the valuation reads positions only).
  void position(std::int64_t product, std::int64_t branch, std::int64_t quantity, Money booked_value,
                std::optional<std::int64_t> minimum = std::nullopt,
                std::optional<std::int64_t> business = std::nullopt) {
    // A minimum left out is stored as NULL, which is not the same as 0: the low stock test depends
    // on the difference. A position of the other business must name that business, since the
    // default is the fixture's own.
    db_->execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value, minimum_stock) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 business.value_or(business_id_), branch, product, quantity, booked_value, minimum);
  }
  // A movement through the ledger, stored at `at` when given.
  std::int64_t move(std::int64_t product, std::int64_t branch, std::int64_t quantity, Money unit_cost,
                    const std::string& type = "adjustment", std::optional<UtcTime> at = std::nullopt) {
    // The base method takes the type before the quantity; here the type comes later so that it can
    // have a default. The call is qualified because this method hides the base one.
    const auto movement = StockFixture::move(product, branch, type, quantity, unit_cost);
    // The ledger call takes no time, so the stored one is overwritten afterwards. Balances and
    // costs therefore follow the order of the calls, not the dates given.
    if (at) db_->execute("UPDATE stock_movements SET created_at = ? WHERE id = ?", format_utc_seconds(*at), movement.id);
    return movement.id;
  }
  void set_cost_price(std::int64_t product, Money cost) {
    db_->execute("UPDATE products SET cost_price = ? WHERE id = ?", cost, product);
  }
  // Sends goods from the head office to the second branch and stops there. Until a test receives
  // them, they have left one branch without reaching the other.
  inventory::StockTransfer dispatched(std::int64_t product, std::int64_t quantity) {
    const auto draft = inventory::create_transfer(*db_, head_office_id_, second_branch_id_,
                                                  {{.product_id = product, .quantity = quantity}}, owner_);
    return inventory::dispatch_transfer(*db_, draft.id, owner_);
  }
  // What the ledger says the stock is worth, with outgoing movements counting as negative. Goods
  // on their way between branches have already been taken out of this sum, so a test that compares
  // it with the valuation adds them back. An empty ledger gives 0 instead of NULL.
  Money movements_at_cost() {
    return db_->scalar_int64("SELECT ifnull(sum(quantity_change * unit_cost), 0) FROM stock_movements").value();
  }
  // Pulls one integer column out of the rows in report order, so that a single ElementsAre checks
  // both the content and the sorting. A missing column or a null value throws, so a nullable
  // column such as age_days is read directly instead.
  static std::vector<std::int64_t> column(const ReportResult& rows, const std::string& name) {
    std::vector<std::int64_t> values;
    for (const auto& row : rows) values.push_back(row.at(name).get<std::int64_t>());
    return values;
  }

  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(kNow);
};

// The unit cost is rounded down to the lower number, whereas C++ integer division cuts towards
// zero. The two differ when exactly one sign is negative: 1000 over -3 is -333.33, which must give
// -334 and not -333. With both signs negative the quotient is positive and 333 is right either
// way, and 900 over -3 divides evenly, so nothing is rounded.
TEST(ValuationUnitCost, RoundsTheBookedValueDownTowardsTheLowerNumber) {
  struct Case {
    Money value;
    std::int64_t quantity;
    Money expected;
  };
  for (const auto& [value, quantity, expected] : std::vector<Case>{{1000, 3, 333},
                                                                   {1000, -3, -334},
                                                                   {-1000, 3, -334},
                                                                   {-1000, -3, 333},
                                                                   {900, -3, -300},
                                                                   {50, 0, 70}}) {
    // The last argument, 70, is the cost to fall back on. It shows up in the result just for a
    // quantity of 0, where there is nothing to divide by.
    EXPECT_EQ(inventory::valuation_unit_cost(value, quantity, 70), expected) << value << " over " << quantity;
  }
}

// The value of a position is its booked value as stored, even when the quantity is negative or
// zero; the unit cost is worked out from it and not the other way round. The total is 1000 + 1000
// + 50 = 2050, so the 99,999 of the other business would stand out at once if it leaked in.
TEST_F(StockReports, PositionsAreValuedAtTheirBookedValueAndOnlyTheBusinesssOwn) {
  const auto three = add_product("Three", 900);
  const auto minus_three = add_product("Minus three", 900);
  const auto none_left = add_product("None left", 70);
  position(three, head_office_id_, 3, 1000);
  position(minus_three, second_branch_id_, -3, 1000);
  // Value left over on no units. It must stay in the total, or the report would drift from the
  // books by 50.
  position(none_left, head_office_id_, 0, 50);
  const auto foreign = add_product("Foreign", 10, std::nullopt, other_business_id_);
  position(foreign, other_head_office_id_, 5, 99'999, std::nullopt, other_business_id_);

  const auto valuation = inventory::stock_valuation(*db_, business_id_);
  ASSERT_EQ(valuation.rows.size(), 3U);
  EXPECT_EQ(valuation.rows[0].product_id, three) << "equal values keep the order of position ids";
  EXPECT_EQ(valuation.rows[0].unit_cost, 333);
  EXPECT_EQ(valuation.rows[1].unit_cost, -334);
  EXPECT_EQ(valuation.rows[2].unit_cost, 70) << "no units: the product's cost price";
  EXPECT_EQ(valuation.rows[2].value, 50);
  EXPECT_EQ(valuation.total_value, 2050);

  const auto at_branch = inventory::stock_valuation(*db_, business_id_, second_branch_id_);
  ASSERT_EQ(at_branch.rows.size(), 1U);
  EXPECT_EQ(at_branch.total_value, 1000);
}

// Ten units leave the head office at 400 and four are marked as received, so six are still on the
// road: 6 * 400 = 2400. They belong to no branch, so the row has no branch id and shows up when
// the whole business is asked for.
TEST_F(StockReports, GoodsInTransitCountInTheWholeBusinesssValueButInNoBranchs) {
  const auto cement = add_product("Cement", 400);
  move(cement, head_office_id_, 10, 400);
  const auto transfer = dispatched(cement, 10);
  // The received quantity is written directly instead of going through receive_transfer, so no
  // stock arrives at the second branch. That leaves the remaining six as the whole value of the
  // business.
  db_->execute("UPDATE stock_transfer_items SET quantity_received = 4 WHERE transfer_id = ?", transfer.id);

  const auto valuation = inventory::stock_valuation(*db_, business_id_);
  // One row is the goods in transit and the other is the head office position, now at zero. The
  // larger value comes first, which puts the transit row at index 0.
  ASSERT_EQ(valuation.rows.size(), 2U);
  const auto& in_transit = valuation.rows[0];
  EXPECT_TRUE(in_transit.in_transit);
  EXPECT_FALSE(in_transit.branch_id.has_value());
  EXPECT_EQ(in_transit.quantity, 6);
  EXPECT_EQ(in_transit.unit_cost, 400);
  EXPECT_EQ(in_transit.value, 2400);
  EXPECT_EQ(valuation.total_value, 2400) << "the emptied head-office position is worth nothing";
  EXPECT_EQ(inventory::stock_valuation_total(*db_, business_id_), 2400);

  // A valuation narrowed to either end of the transfer, sender or receiver, must leave the goods
  // out; otherwise adding up the branches would count them.
  for (const auto branch : {head_office_id_, second_branch_id_}) {
    for (const auto& row : inventory::stock_valuation(*db_, business_id_, branch).rows) EXPECT_FALSE(row.in_transit);
  }
  EXPECT_EQ(inventory::stock_valuation_total(*db_, other_business_id_), 0);
}

// The first six units travel at 400 and the next four at 500, so the one row for the product holds
// 2400 + 2000 = 4400, or 440 a unit. The 450 of the opening movement plays no part: a dispatch
// takes the product's cost price at that moment.
TEST_F(StockReports, EachTransferCarriesItsUnitsAtTheCostItSentThemAt) {
  const auto cement = add_product("Cement", 400);
  move(cement, head_office_id_, 10, 450);
  (void)dispatched(cement, 6);
  // Changing the cost price between the two dispatches is the point of the test. Valuing all ten
  // units at the current price would give 5000.
  set_cost_price(cement, 500);
  (void)dispatched(cement, 4);

  const auto in_transit = inventory::goods_in_transit(*db_, business_id_);
  ASSERT_EQ(in_transit.size(), 1U) << "one row per product";
  EXPECT_EQ(in_transit[0].quantity, 10);
  EXPECT_EQ(in_transit[0].value, 4400);
  EXPECT_EQ(in_transit[0].unit_cost, 440);
  // The dispatches took the units out of the ledger sum, so ledger plus transit must equal the
  // whole value. Both the quick total and the full valuation are held to it, because they are
  // separate calls that must agree.
  EXPECT_EQ(inventory::stock_valuation_total(*db_, business_id_), movements_at_cost() + 4400);
  EXPECT_EQ(inventory::stock_valuation(*db_, business_id_).total_value, movements_at_cost() + 4400);
}

// The row limit applies to the list and not to the total. Three positions more than the limit are
// stored, worth 1, 2, 3 and so on; the three smallest drop off the list, but their 6 must still be
// in the total.
TEST_F(StockReports, TheValuationListsItsCapButTotalsEveryPosition) {
  const auto count = inventory::STOCK_VALUATION_ROW_LIMIT + 3;
  // The values rise with each insert, so the largest is stored last. Rows returned in insertion
  // order would start with 1 and fail the check on the first row.
  for (std::int64_t n = 1; n <= count; ++n) position(add_product("P" + std::to_string(n)), head_office_id_, 1, n);

  const auto valuation = inventory::stock_valuation(*db_, business_id_);
  EXPECT_EQ(static_cast<std::int64_t>(valuation.rows.size()), inventory::STOCK_VALUATION_ROW_LIMIT);
  EXPECT_EQ(valuation.rows.front().value, count) << "the largest first";
  // The sum of 1 to count, which covers the unlisted positions as well.
  EXPECT_EQ(valuation.total_value, count * (count + 1) / 2);
}

// The threshold is the position's own minimum when it has one, and the product's reorder level
// otherwise. Five units against a minimum of 0 are enough although the reorder level is 10;
// without a minimum the same five fall short of 10. A product with neither has no threshold and is
// not reported, even at -2.
TEST_F(StockReports, APositionsOwnMinimumOfZeroOverridesTheReorderLevel) {
  const auto with_zero_minimum = add_product("Zero minimum", 0, 10);
  const auto without_minimum = add_product("No minimum", 0, 10);
  const auto without_threshold = add_product("No threshold");
  position(with_zero_minimum, head_office_id_, 5, 0, 0);
  position(without_minimum, head_office_id_, 5, 0);
  position(without_threshold, head_office_id_, -2, 0);

  const auto rows = inventory::low_stock_report(*db_, business_id_, std::nullopt);
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0]["product_id"], without_minimum);
  EXPECT_EQ(rows[0]["threshold"], 10);
}

// The days sit on both sides of a bucket's edge: 30 still belongs to the first bucket and 31 opens
// the next. Stock with no receipt on record has a null age, counts as the oldest and is listed
// first.
TEST_F(StockReports, AgeingBucketsCountBusinessLocalDaysSinceTheLastReceipt) {
  const auto days_ago = [](int days) { return kNow - chrono::days{days}; };
  const auto thirty = add_product("Thirty");
  const auto thirty_one = add_product("Thirty-one");
  const auto old_stock = add_product("Old");
  const auto never = add_product("Never received");
  move(thirty, head_office_id_, 5, 100, "purchase", days_ago(30));
  move(thirty_one, head_office_id_, 5, 100, "purchase", days_ago(31));
  move(old_stock, head_office_id_, 5, 100, "purchase", days_ago(181));
  // If any movement counted as a receipt, this one would bring the age down from 181 days to 1. It
  // also leaves four units, worth 400.
  move(old_stock, head_office_id_, -1, 100, "sale", days_ago(1));
  position(never, head_office_id_, 2, 300);

  const auto report = inventory::stock_ageing_report(*db_, business_id_, std::nullopt);
  const auto& rows = report["rows"];
  EXPECT_THAT(column(rows, "product_id"), ElementsAre(never, old_stock, thirty_one, thirty));
  EXPECT_TRUE(rows[0]["age_days"].is_null());
  EXPECT_EQ(rows[0]["bucket"], "over_180");
  EXPECT_EQ(rows[1]["age_days"], 181) << "a sale is no receipt";
  EXPECT_EQ(rows[1]["bucket"], "over_180");
  EXPECT_EQ(rows[2]["bucket"], "31_60");
  EXPECT_EQ(rows[3]["bucket"], "0_30");
  // The amounts are values, not units: over_180 holds 400 for the old stock plus 300 for the stock
  // never received. Comparing the dumped text also requires the empty buckets to be present with
  // 0.
  EXPECT_EQ(report["buckets"].dump(),
            R"({"0_30":500,"31_60":500,"61_90":0,"91_180":0,"over_180":700})");
  EXPECT_EQ(report["total_value"], 1700);
}

TEST_F(StockReports, AgeingTakesTheLocalDateOfTheReceipt) {
  // 21:30 UTC on 14 June is 00:30 on the 15th in Kampala: received today, whatever the computer's zone.
  const auto late = add_product("Late");
  move(late, head_office_id_, 1, 100, "purchase", chrono::sys_days{2026y / chrono::June / 14} + 21h + 30min);
  // Counting by UTC dates would give 1 here, the 14th against the 15th.
  EXPECT_EQ(inventory::stock_ageing_report(*db_, business_id_, std::nullopt)["rows"][0]["age_days"], 0);
}

// Each product is judged at each branch by the sales of that branch alone. Cement sold two days
// ago at the head office is alive there, yet dead at the second branch, where none was sold. Nails
// were sold 91 days ago, which is outside the default window but inside one of 100 days.
TEST_F(StockReports, DeadStockIsJudgedPerBranchAndTheBranchNarrowsBeforeTheCap) {
  const auto cement = add_product("Cement");
  const auto nails = add_product("Nails");
  move(cement, head_office_id_, 10, 100);
  move(cement, second_branch_id_, 10, 100);
  move(nails, second_branch_id_, 10, 50);
  move(cement, head_office_id_, -1, 100, "sale", kNow - chrono::days{2});
  move(nails, second_branch_id_, -1, 50, "sale", kNow - chrono::days{91});

  const auto all = inventory::dead_stock_report(*db_, business_id_, std::nullopt);
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(all[0]["product_id"], cement);
  EXPECT_EQ(all[0]["branch_id"], second_branch_id_) << "sold at the head office only";
  // No sale at all is reported as null, which tells it apart from a sale that is merely too old,
  // as with the nails below.
  EXPECT_TRUE(all[0]["last_sale_at"].is_null());
  EXPECT_EQ(all[1]["product_id"], nails);
  EXPECT_EQ(all[1]["last_sale_at"], format_utc_seconds(kNow - chrono::days{91}));

  // The head office holds just the cement that sold recently, so nothing there is dead.
  EXPECT_TRUE(inventory::dead_stock_report(*db_, business_id_, head_office_id_).empty());
  EXPECT_EQ(inventory::dead_stock_report(*db_, business_id_, second_branch_id_, 100).size(), 1U)
      << "over a longer window the nails sold";
}

// The head office alone fills the list up to its limit, and the second branch has one more
// position that is less negative than all of those. It drops off the list for the whole business,
// but must appear when its branch is asked for; cutting the list first and filtering afterwards
// would return nothing.
TEST_F(StockReports, TheBranchNarrowsNegativeStockBeforeTheCap) {
  for (std::int64_t n = 1; n <= inventory::NEGATIVE_STOCK_ROW_LIMIT; ++n) {
    // The quantities start at -2, which keeps -1 free for the position at the second branch.
    position(add_product("Short " + std::to_string(n)), head_office_id_, -n - 1, 0);
  }
  const auto at_second = add_product("Short at the second branch");
  position(at_second, second_branch_id_, -1, 0);

  const auto all = inventory::negative_stock_report(*db_, business_id_, std::nullopt);
  EXPECT_EQ(static_cast<std::int64_t>(all.size()), inventory::NEGATIVE_STOCK_ROW_LIMIT);
  EXPECT_EQ(all.back()["quantity"], -2) << "the least negative falls off";
  const auto at_branch = inventory::negative_stock_report(*db_, business_id_, second_branch_id_);
  ASSERT_EQ(at_branch.size(), 1U);
  EXPECT_EQ(at_branch[0]["product_id"], at_second);
}

// From 15 June the default window reaches 30 days ahead. A batch expiring on 15 July is still in
// and one on 16 July is out. Batches already past their date stay listed, and come first because
// their date is the earliest; a batch without a date is left out.
TEST_F(StockReports, ExpiringStockListsTheBatchesWithinItsWindowSoonestFirst) {
  const auto milk = add_product("Milk 500ml", 1'200);
  // The supplier is made per business, so that the foreign receipt below belongs to the other
  // business throughout.
  const auto supplier = [this](std::int64_t business) {
    db_->execute("INSERT INTO suppliers (business_id, company_name) VALUES (?, 'Dairy Ltd')", business);
    return db_->last_insert_rowid();
  };
  const auto ours = supplier(business_id_);
  const auto receipt = [this](std::int64_t business, std::int64_t branch, std::int64_t from, const char* number) {
    db_->execute("INSERT INTO goods_received_notes (business_id, branch_id, grn_number, supplier_id) "
                 "VALUES (?, ?, ?, ?)", business, branch, number, from);
    return db_->last_insert_rowid();
  };
  const auto batch = [this](std::int64_t grn, std::int64_t product, const char* number,
                            std::optional<std::string> expiry) {
    db_->execute("INSERT INTO goods_received_items (grn_id, product_id, quantity_received, batch_number, expiry_date) "
                 "VALUES (?, ?, '24.000', ?, ?)", grn, product, number, expiry);
  };
  const auto head = receipt(business_id_, head_office_id_, ours, "GRN-1");
  const auto second = receipt(business_id_, second_branch_id_, ours, "GRN-2");
  batch(head, milk, "B-LAST-DAY", "2026-07-15");
  batch(head, milk, "B-PAST", "2026-06-08");
  batch(head, milk, "B-OUTSIDE", "2026-07-16");
  batch(head, milk, "B-NO-DATE", std::nullopt);
  batch(second, milk, "B-SECOND", "2026-06-20");
  const auto foreign = add_product("Foreign milk", 0, std::nullopt, other_business_id_);
  // Its date, 16 June, lies inside the window, so it would appear second in the list if the report
  // did not keep to one business.
  batch(receipt(other_business_id_, other_head_office_id_, supplier(other_business_id_), "GRN-X"), foreign,
        "B-FOREIGN", "2026-06-16");

  const auto batches = [this](std::optional<std::int64_t> branch) {
    std::vector<std::string> numbers;
    for (const auto& row : inventory::expiring_stock_report(*db_, business_id_, branch))
      numbers.push_back(row.at("batch_number").get<std::string>());
    return numbers;
  };
  EXPECT_THAT(batches(std::nullopt), ElementsAre("B-PAST", "B-SECOND", "B-LAST-DAY"));
  EXPECT_THAT(batches(second_branch_id_), ElementsAre("B-SECOND"));
  const auto first = inventory::expiring_stock_report(*db_, business_id_, head_office_id_).at(0);
  EXPECT_EQ(first.at("product_name"), "Milk 500ml");
  EXPECT_EQ(first.at("grn_number"), "GRN-1");
  // The quantity is stored as text and must come back with its three decimals, not as a number.
  EXPECT_EQ(first.at("quantity_received"), "24.000");
}

// The local 5 June runs from 21:00 UTC on the 4th to 21:00 UTC on the 5th. So 21:30 UTC on the 4th
// is already 00:30 on the 5th, while 20:59 is still 23:59 on the 4th. By UTC dates both would fall
// on the 4th.
TEST_F(StockReports, DayWindowsRunOverBusinessLocalDays) {
  // Kampala is three hours ahead of UTC all year.
  const auto cement = add_product("Cement");
  const auto june_4 = chrono::sys_days{2026y / chrono::June / 4};
  const auto early_on_the_5th = move(cement, head_office_id_, 5, 100, "adjustment", june_4 + 21h + 30min);
  const auto late_on_the_4th = move(cement, head_office_id_, 1, 100, "adjustment", june_4 + 20h + 59min);
  // 44 hours after midnight on the 4th is 20:00 UTC on the 5th, or 23:00 local time, late on the
  // same local day.
  const auto sale_on_the_5th = move(cement, head_office_id_, -1, 100, "sale", june_4 + 1h * 44);

  // The same date at both ends asks for one whole day, so both bounds are inclusive.
  const auto on = [](int day) {
    const chrono::year_month_day date = 2026y / chrono::June / chrono::day{static_cast<unsigned>(day)};
    return ReportParameters{.date_from = date, .date_to = date};
  };
  EXPECT_THAT(column(inventory::stock_movement_history(*db_, business_id_, on(5)), "movement_id"),
              ElementsAre(sale_on_the_5th, early_on_the_5th));
  EXPECT_THAT(column(inventory::stock_movement_history(*db_, business_id_, on(4)), "movement_id"),
              ElementsAre(late_on_the_4th));
  // The sale of that day is missing here because the log lists adjustments alone.
  EXPECT_THAT(column(inventory::stock_adjustment_log(*db_, business_id_, on(5)), "movement_id"),
              ElementsAre(early_on_the_5th));
  EXPECT_EQ(inventory::stock_movement_history(*db_, business_id_, {}).size(), 3U) << "no bounds: every movement";
  EXPECT_TRUE(inventory::stock_movement_history(*db_, business_id_, on(5), add_product("Other")).empty());

  // The transfer is never dispatched. The log goes by the time a transfer was created, so a draft
  // is listed too.
  const auto transfer = inventory::create_transfer(*db_, head_office_id_, second_branch_id_,
                                                   {{.product_id = cement, .quantity = 1}}, owner_);
  db_->execute("UPDATE stock_transfers SET created_at = ? WHERE id = ?",
               format_utc_seconds(june_4 + 21h + 30min), transfer.id);
  const auto log_of_the_5th = inventory::stock_transfer_log(*db_, business_id_, on(5));
  ASSERT_EQ(log_of_the_5th.size(), 1U);
  EXPECT_EQ(log_of_the_5th[0]["line_count"], 1);
  EXPECT_TRUE(inventory::stock_transfer_log(*db_, business_id_, on(4)).empty());
}

// The value of the business must change with purchases and adjustments, but not when goods move
// between branches. It stands at 8000 - 1200 + 7000 = 13,800, both while the ten units travel and
// after they arrive.
TEST_F(StockReports, TheWholeValueFollowsTheMovementsThroughAdjustmentsAndATransfer) {
  const auto cement = add_product("Cement");
  move(cement, head_office_id_, 20, 400, "purchase");
  move(cement, head_office_id_, -3, 400, "adjustment");
  const auto transfer = dispatched(cement, 10);
  move(cement, head_office_id_, 10, 700, "purchase");  // re-averages before the goods arrive
  // The sum is queried anew at each call, so the last check sees the positions after the receipt.
  const auto booked = [this] {
    return db_->scalar_int64("SELECT sum(booked_value) FROM inventory WHERE business_id = ?", business_id_).value();
  };
  // The ten units left at 400, and the later purchase at 700 must not revalue them: they stay at
  // 4000 while on the road.
  EXPECT_EQ(inventory::stock_valuation_total(*db_, business_id_), booked() + 4000);
  EXPECT_EQ(inventory::stock_valuation(*db_, business_id_).total_value, booked() + 4000);

  (void)inventory::receive_transfer(*db_, transfer.id, {{.product_id = cement, .quantity_received = 10}}, owner_);
  // Had the goods been taken in at the latest purchase price of 700, the total would be 16,800
  // instead of 13,800.
  EXPECT_EQ(inventory::stock_valuation_total(*db_, business_id_), 20 * 400 - 3 * 400 + 10 * 700)
      << "received at the cost it left at";
  EXPECT_EQ(inventory::stock_valuation(*db_, business_id_).total_value, booked());
}

// These tests go through the web screens as signed-in users, so they build on the shop fixture
// directly and run without the fixed clock.
class StockReportScreens : public testing::ShopFixture {};

// The run screen must pass the branch on to the report, and an empty branch id means all branches.
// The stock lies at the second branch, so the product shows for that branch and for all, but not
// for the head office.
TEST_F(StockReportScreens, AReportViewerRunsTheValuationForABranchAndForAll) {
  enable_modules({"inventory", "reports"});
  const auto product = insert("INSERT INTO products (business_id, product_name) VALUES (?, 'Cement')", business_id_);
  insert("INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value) VALUES (?, ?, ?, 4, 1200)",
         business_id_, second_branch_id_, product);

  // The role holds no inventory permission, so the report permissions alone are enough to run a
  // stock report.
  auto manager = signed_in(
      add_user("manager", "Ruth", "Namara", add_role("Manager", {"reports.view", "reports.view_all_branches"})));
  EXPECT_THAT(testing::html_text(manager->get("/reports").body), HasSubstr("Stock Valuation"));
  for (const auto& branch : {std::to_string(second_branch_id_), std::string()}) {
    const auto answer = manager->submit_form("/reports/stock_valuation/run", {{"branch_id", branch}});
    ASSERT_EQ(answer.status, 200) << branch;
    EXPECT_THAT(testing::html_text(answer.body), HasSubstr("Cement")) << branch;
  }
  const auto at_head_office = manager->submit_form("/reports/stock_valuation/run",
                                                   {{"branch_id", std::to_string(head_office_id_)}});
  EXPECT_THAT(testing::html_text(at_head_office.body), Not(HasSubstr("Cement")));

  // The reverse case: seeing the inventory does not open its reports. This is checked while the
  // module is still on, since switching it off changes the answer to 404.
  auto clerk = signed_in(add_user("clerk", "Peter", "Okello", add_role("Clerk", {"inventory.view"})));
  EXPECT_EQ(clerk->get("/reports/stock_valuation").status, 403);
  // With the module off, the report is gone even for someone who may view reports, from its own
  // address as well as from the list.
  disable_module("inventory");
  EXPECT_EQ(manager->get("/reports/stock_valuation").status, 404);
  EXPECT_THAT(testing::html_text(manager->get("/reports").body), Not(HasSubstr("Stock Valuation")));
}

}  // namespace
}  // namespace tavrio

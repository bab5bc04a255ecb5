// The stock ledger: record_movement keeps the movements, the positions with their booked values and the product's
// weighted-average cost; the small stock services other modules call.
#include "app/modules/inventory/stock.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio {
namespace {

using inventory::StockChange;

// Runs the stock services inside the fixture's open write transaction and compares the returned
// movements, the inventory rows and the product's cost with figures worked by hand. Most tests
// record through move(), which acts as the owner, then read back through the same session, so they
// see rows that are not committed. Where a test needs a state that movements would not produce,
// such as a wrong booked value, it writes the row by SQL. The helpers here read whole-table counts
// and the product's current average.
class StockLedger : public testing::StockFixture {
 protected:
  // The table name is joined into the text because a placeholder can stand only for a value. The
  // -1 for no result cannot be mistaken for a real count.
  std::int64_t count(const std::string& table) {
    return db_->scalar_int64("SELECT COUNT(*) FROM " + table).value_or(-1);
  }
  Money cost_price(std::int64_t product) { return inventory::weighted_average_cost(*db_, product); }
};

TEST_F(StockLedger, TheFirstMovementCreatesThePositionOfTheUsersBusiness) {
  const auto product = add_product("Cement 50kg");
  // The change names a product and a branch but no business, so the position's business has to be
  // filled in by the service. The booked value is 7 × 30'000 = 210'000.
  const auto movement = move(product, second_branch_id_, "adjustment", 7, 30'000);
  EXPECT_EQ(movement.balance_after, 7);
  EXPECT_EQ(movement.user_id, owner_id_);
  auto row = db_->query("SELECT business_id, quantity, booked_value, reserved_quantity, minimum_stock FROM inventory "
                        "WHERE product_id = ? AND branch_id = ?",
                        product, second_branch_id_);
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.int64(0), business_id_);
  EXPECT_EQ(row.int64(1), 7);
  EXPECT_EQ(row.int64(2), 210'000);
  EXPECT_EQ(row.int64(3), 0);
  // A position made by a movement has no minimum of its own, so its product's reorder level
  // applies in the low-stock check.
  EXPECT_FALSE(row.optional_int64(4));
  EXPECT_EQ(inventory::current_stock(*db_, product, head_office_id_), 0) << "never stocked at the head office";
}

TEST_F(StockLedger, StockGoesBelowZeroWithoutARefusal) {
  const auto product = add_product("Nails 3in", 500);
  (void)move(product, head_office_id_, "adjustment", 3, 500);
  // Selling 5 from 3 leaves -2. The returned movement, the position and the stored ledger row must
  // all agree on it.
  const auto sale = move(product, head_office_id_, "sale", -5, 500);
  EXPECT_EQ(sale.balance_after, -2);
  EXPECT_EQ(inventory::current_stock(*db_, product, head_office_id_), -2);
  EXPECT_EQ(db_->scalar_int64("SELECT balance_after FROM stock_movements WHERE id = ?", sale.id), -2);
}

// What a movement into the head office does to the product's average, from `start_cost` with `held` units already
// booked at that cost (at the second branch when `held_elsewhere`).
struct AveragingCase {
  // Serves as the product's name and as the label when the case fails.
  const char* name;
  Money start_cost;
  std::int64_t held;  // negative: oversold
  // Places the opening stock at the second branch, to show that the average looks only at the
  // branch receiving the goods.
  bool held_elsewhere;
  std::string type;
  std::int64_t quantity;
  Money unit_cost;
  Money expected_cost;
};

TEST_F(StockLedger, OnlyStockBoughtOrMadeReAveragesTheCost) {
  // The first case is (10 × 100 + 5 × 130) ÷ 15 = 110, and production gives (1'000 + 1'300) ÷ 20 =
  // 115. Oversold stock is not blended in: -4 held and 10 bought at 120 give 120, not the 140 a
  // plain formula would. Stock at another branch is left out too, so the cost becomes 200. Zero
  // units keep the old cost, even with nothing held.
  const std::vector<AveragingCase> cases = {
      {"10 at 100 and 5 at 130", 100, 10, false, "purchase", 5, 130, 110},
      {"into an oversold position", 90, -4, false, "purchase", 10, 120, 120},
      {"no units bought", 100, 10, false, "purchase", 0, 500, 100},
      {"no units bought into an empty position", 100, 0, false, "purchase", 0, 500, 100},
      {"stock only at another branch", 100, 100, true, "purchase", 10, 200, 200},
      {"half a shilling rounds up", 100, 1, false, "purchase", 1, 101, 101},
      {"production output", 100, 10, false, "production_output", 10, 130, 115},
      {"transfer in", 100, 10, false, "transfer_in", 10, 500, 100},
      {"return in", 100, 10, false, "return_in", 10, 500, 100},
      {"adjustment", 100, 10, false, "adjustment", 10, 500, 100},
      {"write-off", 100, 10, false, "write_off", -1, 500, 100},
  };
  for (const auto& c : cases) {
    // A new product for each case keeps one case's average from leaking into the next.
    const auto product = add_product(c.name, c.start_cost);
    const auto held_at = c.held_elsewhere ? second_branch_id_ : head_office_id_;
    // Opens the position at the start cost, with a sale when it must be negative. With 0 held
    // nothing is recorded, so the tested movement creates the position itself.
    if (c.held != 0) (void)move(product, held_at, c.held > 0 ? "adjustment" : "sale", c.held, c.start_cost);
    const auto movement = move(product, head_office_id_, c.type, c.quantity, c.unit_cost);
    EXPECT_EQ(cost_price(product), c.expected_cost) << c.name;
    // The balance belongs to the head office alone, so stock held elsewhere counts as 0 here.
    EXPECT_EQ(movement.balance_after, (c.held_elsewhere ? 0 : c.held) + c.quantity) << c.name;
  }
}

// The arguments are the quantity held and its average, then the quantity coming in and its cost.
// The last case averages to 1'000'000.5, which rounds up.
TEST_F(StockLedger, TheAverageWorksInWholeShillingsBeyondTheReachOfDoubles) {
  // (100 + 101) ÷ 2 = 100.5, and the half goes up.
  EXPECT_EQ(inventory::weighted_average(1, 100, 1, 101), 101);
  EXPECT_EQ(inventory::weighted_average(2, 100, 1, 101), 100) << "100.33 rounds down";
  EXPECT_EQ(inventory::weighted_average(5, 100, -5, 999), 100) << "a total of 0 keeps the old average";
  EXPECT_EQ(inventory::weighted_average(3, 100, -5, 999), 100) << "a total below 0 keeps the old average";
  // Products of two 64-bit figures are worked in 128 bits: (10^12 × 10^6 + 10^12 × (10^6 + 1)) ÷ (2 × 10^12).
  EXPECT_EQ(inventory::weighted_average(1'000'000'000'000, 1'000'000, 1'000'000'000'000, 1'000'001), 1'000'001);
}

TEST_F(StockLedger, ARefusedMovementWritesNothing) {
  const auto product = add_product("Paint 4L", 100);
  // Keeps the user as a pointer, since one of the cases passes none.
  struct Refusal {
    StockChange change;
    const User* user;
    std::string message;
  };
  // Each case breaks one rule only. "Sale" and "purchases" show that the type must match exactly,
  // in case and in spelling.
  const std::vector<Refusal> refusals = {
      {{.product_id = product,
        .branch_id = head_office_id_,
        .movement_type = "Sale",
        .quantity_change = -1,
        .reason = "till"},
       &owner_,
       "unknown movement_type: Sale"},
      {{.product_id = product,
        .branch_id = head_office_id_,
        .movement_type = "purchases",
        .quantity_change = 1,
        .reason = "receipt"},
       &owner_,
       "unknown movement_type: purchases"},
      {{.product_id = product,
        .branch_id = head_office_id_,
        .movement_type = "purchase",
        .quantity_change = 1,
        .reason = ""},
       &owner_,
       "record_movement requires a reason — no anonymous stock changes"},
      {{.product_id = product,
        .branch_id = head_office_id_,
        .movement_type = "purchase",
        .quantity_change = 1,
        .reason = "receipt"},
       nullptr,
       "record_movement requires a user — no anonymous stock changes"},
  };
  for (const auto& refusal : refusals) {
    // A try block is used because the message is compared as well as the type. An exception of
    // another type is not caught and fails the test.
    try {
      (void)inventory::record_movement(*db_, refusal.change, refusal.user);
      // Reached only when the call returns, that is, when a bad change was accepted.
      ADD_FAILURE() << "accepted: " << refusal.message;
    } catch (const ValueError& error) {
      EXPECT_EQ(std::string(error.what()), refusal.message);
    }
  }
  // No stock has moved yet in this test, so both tables must be empty, not merely unchanged.
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_EQ(count("inventory"), 0);

  // Only an empty reason is refused. Three blanks pass and are stored untrimmed.
  const auto blanks = inventory::record_movement(*db_,
                                                 {.product_id = product,
                                                  .branch_id = head_office_id_,
                                                  .movement_type = "adjustment",
                                                  .quantity_change = 1,
                                                  .reason = "   "},
                                                 &owner_);
  EXPECT_EQ(blanks.reason, "   ") << "a reason of blanks is not empty";
}

TEST_F(StockLedger, AFigureBeyondSixtyFourBitsFailsWithNothingWritten) {
  // A 64-bit integer ends near 9.22 × 10^18, so this figure fits once but not twice.
  constexpr std::int64_t kNearTheTop = 9'000'000'000'000'000'000;
  struct Case {
    const char* what;
    std::int64_t held;  // the quantity the position holds first, at 1 shilling
    std::string type;   // the movement that goes past the top
    std::int64_t quantity;
    Money unit_cost;
  };
  // The purchase is worth 10^13 × 10^7 = 10^20. The count and the first return cost 0 each, so
  // only the quantity can overflow. Three units at 4.5 × 10^18 overflow as a product. In the last
  // case one unit at 9 × 10^18 fits by itself, and the quantity fits too, but adding its value to
  // the 9 × 10^18 already booked does not.
  const std::vector<Case> cases = {
      {"a purchase's value", 1, "purchase", 10'000'000'000'000, 10'000'000},
      {"the quantity after a count", kNearTheTop, "adjustment", kNearTheTop, 0},
      {"the quantity after a return", kNearTheTop, "return_in", kNearTheTop, 0},
      {"the value of a return", 1, "return_in", 3, kNearTheTop / 2},
      {"the booked value after a return", kNearTheTop, "return_in", 1, kNearTheTop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto product = add_product(std::string("Sand: ") + c.what, 1);
    (void)move(product, head_office_id_, "adjustment", c.held, 1);
    // Taken after the opening movement, since that one and those of earlier cases stay in the
    // table.
    const auto movements = count("stock_movements");
    EXPECT_THROW((void)move(product, head_office_id_, c.type, c.quantity, c.unit_cost), std::overflow_error);
    EXPECT_EQ(count("stock_movements"), movements);
    EXPECT_EQ(inventory::current_stock(*db_, product, head_office_id_), c.held);
    // The opening units cost 1 shilling each, so the booked value equals the quantity and c.held
    // serves for both checks.
    EXPECT_EQ(db_->scalar_int64("SELECT booked_value FROM inventory WHERE product_id = ?", product), c.held);
    EXPECT_EQ(cost_price(product), 1);
  }
}

TEST_F(StockLedger, MovementsNeedTheCallersWriteTransaction) {
  const auto product = add_product("Wire");
  // Makes the product visible to the second session and ends the fixture's write transaction.
  db_->commit();
  db::Session reading(engine());
  reading.begin(db::TxMode::Read);
  // The change itself is valid, so the read transaction is the reason for the refusal.
  EXPECT_THROW((void)inventory::record_movement(reading,
                                                {.product_id = product,
                                                 .branch_id = head_office_id_,
                                                 .movement_type = "adjustment",
                                                 .quantity_change = 1,
                                                 .reason = "x"},
                                                &owner_),
               std::logic_error);
  // Puts the session back inside a write transaction, as the fixture had it before the test.
  db_->begin(db::TxMode::Write);
}

TEST_F(StockLedger, PositionsAlwaysEqualTheSumsOfTheirMovementsAndTheRebuildRepairsThem) {
  // A third branch gives 2 products × 3 branches = 6 possible positions.
  db_->execute("INSERT INTO branches (business_id, branch_code, branch_name) VALUES (?, 'JJA', 'Jinja')", business_id_);
  const auto third_branch = db_->last_insert_rowid();
  const std::vector<std::int64_t> branches = {head_office_id_, second_branch_id_, third_branch};
  const std::vector<std::int64_t> products = {add_product("Bolt", 40), add_product("Hinge", 900)};
  const std::vector<std::string> types = {"sale",         "purchase",          "adjustment", "transfer_in",
                                          "transfer_out", "production_output", "return_in",  "job_issue"};
  // A fixed seed makes a failure repeatable. The values are cut down with % and not with a
  // distribution, because the standard fixes the generator's numbers but not what a distribution
  // makes of them.
  std::mt19937 random(20261227);
  for (int i = 0; i < 300; ++i) {
    const auto product = products[random() % products.size()];
    const auto branch = branches[random() % branches.size()];
    const auto type = types[random() % types.size()];
    // 0 to 40 less 20 gives -20 to 20. Zero occurs, and so do signs that do not suit the type,
    // such as a sale of +15: the sums must hold whatever the sign.
    const auto quantity = static_cast<std::int64_t>(random() % 41) - 20;
    const auto unit_cost = static_cast<Money>(random() % 2'000);
    (void)move(product, branch, type, quantity, unit_cost);
  }

  // Counts positions that differ from their ledger in one of three ways: the sum of quantities,
  // the sum of quantity × cost, or the balance on the newest movement. With no movements SUM is
  // NULL, and a comparison with NULL counts nothing, so only the value check, through COALESCE,
  // catches such a position.
  const auto mismatches = [&] {
    return db_->scalar_int64(
        "SELECT COUNT(*) FROM inventory i WHERE i.quantity != (SELECT SUM(quantity_change) FROM stock_movements m "
        "WHERE m.product_id = i.product_id AND m.branch_id = i.branch_id) "
        "OR i.booked_value != COALESCE((SELECT SUM(quantity_change * unit_cost) FROM stock_movements m "
        "WHERE m.product_id = i.product_id AND m.branch_id = i.branch_id), 0) "
        "OR i.quantity != (SELECT balance_after FROM stock_movements m WHERE m.product_id = i.product_id "
        "AND m.branch_id = i.branch_id ORDER BY m.id DESC LIMIT 1)");
  };
  EXPECT_EQ(mismatches(), 0);
  // The draws must have reached every pair of product and branch, else the check above covered
  // fewer positions.
  EXPECT_EQ(count("inventory"), 6);

  // A value edited by hand, a position nobody moved stock into, and another business's position left alone.
  db_->execute("UPDATE inventory SET booked_value = booked_value + 12345 WHERE id = (SELECT MIN(id) FROM inventory)");
  // Gets a position worth 777 with no movement to account for it, which a rebuild has to bring to
  // 0.
  const auto unmoved = add_product("Padlock", 3'000);
  db_->execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value) "
               "VALUES (?, ?, ?, 0, 777)",
               business_id_, head_office_id_, unmoved);
  const auto elsewhere = add_product("Mbale hinge", 100, std::nullopt, other_business_id_);
  db_->execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value) "
               "VALUES (?, ?, ?, 0, 555)",
               other_business_id_, other_head_office_id_, elsewhere);

  // The 6 moved positions and the unmoved one make 7. The result counts the positions gone
  // through, not just the two whose value was wrong.
  EXPECT_EQ(inventory::rebuild_booked_values(*db_, business_id_), 7) << "every position of the business";
  EXPECT_EQ(db_->scalar_int64("SELECT booked_value FROM inventory WHERE product_id = ?", unmoved), 0);
  // The rebuild is limited to one business, so this wrong value stays.
  EXPECT_EQ(db_->scalar_int64("SELECT booked_value FROM inventory WHERE product_id = ?", elsewhere), 555);
  // The other business's row still holds 555 with no movements and would count as a mismatch, so
  // the hand-made positions go first. What remains tests the repair of the value raised by 12'345.
  db_->execute("DELETE FROM inventory WHERE product_id IN (?, ?)", unmoved, elsewhere);
  EXPECT_EQ(mismatches(), 0);
}

TEST_F(StockLedger, LowStockComparesEachPositionWithItsOwnMinimumElseTheReorderLevel) {
  // A minimum of 0 is a real threshold and differs from NULL: holding 0 meets it, so the position
  // is low.
  const auto at_zero = add_product("Min 0 holding 0");
  const auto no_threshold = add_product("No threshold");
  // Holds 10 against its own minimum of 5. It is well under the reorder level of 100, but that is
  // not looked at once a minimum is set.
  const auto own_minimum = add_product("Own minimum wins", 0, /*reorder_level=*/100);
  const auto at_reorder = add_product("At its reorder level", 0, /*reorder_level=*/10);
  // Gets no position, so there is nothing to compare and it must not appear.
  const auto never_stocked = add_product("Never stocked", 0, /*reorder_level=*/5);
  // Writes the row directly, because a movement would leave the minimum empty.
  const auto position = [&](std::int64_t product, std::int64_t branch, std::int64_t quantity,
                            std::optional<std::int64_t> minimum) {
    db_->execute("INSERT INTO inventory (business_id, branch_id, product_id, quantity, minimum_stock) "
                 "VALUES (?, ?, ?, ?, ?)",
                 business_id_, branch, product, quantity, minimum);
  };
  // Stored before at_zero although its product was added later, so the expected order tells stored
  // order from product order. Holding 10 at a level of 10 is low: reaching the threshold is
  // enough.
  position(at_reorder, head_office_id_, 10, std::nullopt);
  position(at_zero, head_office_id_, 0, 0);
  // Even -50 is not low when neither a minimum nor a reorder level exists.
  position(no_threshold, head_office_id_, -50, std::nullopt);
  position(own_minimum, head_office_id_, 10, 5);
  // Low as well, but at the other branch. Had it been picked up, at_zero would be listed twice.
  position(at_zero, second_branch_id_, 0, 0);
  (void)never_stocked;

  std::vector<std::int64_t> low;
  for (const auto& item : inventory::low_stock(*db_, head_office_id_)) low.push_back(item.product_id);
  EXPECT_EQ(low, (std::vector<std::int64_t>{at_reorder, at_zero})) << "in stored order, this branch only";
}

TEST_F(StockLedger, TheRecountThresholdFallsBackOnAnythingButAWholeNumber) {
  EXPECT_EQ(inventory::recount_threshold_value(*db_, business_id_), 50'000) << "no row";
  // A negative number is raised to 0, while 12.5 is not rounded but dropped for the default, as
  // are NULL, empty text and words.
  const std::vector<std::pair<std::optional<std::string>, Money>> cases = {
      {"-5", 0}, {"12.5", 50'000}, {"75000", 75'000}, {std::nullopt, 50'000}, {"", 50'000}, {"lots", 50'000},
  };
  for (const auto& [stored, expected] : cases) {
    // Each case replaces the row left by the one before it, so one setting is in force at a time.
    db_->execute("INSERT OR REPLACE INTO settings (business_id, key, value, value_type, module) "
                 "VALUES (?, 'inventory.recount_threshold_value', ?, 'int', 'inventory')",
                 business_id_, stored);
    EXPECT_EQ(inventory::recount_threshold_value(*db_, business_id_), expected) << stored.value_or("(null)");
    EXPECT_EQ(inventory::recount_threshold_value(*db_, other_business_id_), 50'000) << "each business its own";
  }
}

TEST_F(StockLedger, BaseUnitsApplyTheUnitsOwnFactorRoundingTiesToEven) {
  // Stores the factor as given, or NULL when there is none, and returns the new unit's id.
  const auto unit = [&](std::optional<std::string> factor) {
    db_->execute("INSERT INTO units_of_measure (business_id, name, conversion_factor) VALUES (?, 'unit', ?)",
                 business_id_, factor);
    return db_->last_insert_rowid();
  };
  const auto dozen = unit("12.0000");
  const auto half = unit("0.5000");
  const auto plain = unit(std::nullopt);
  // The quantity is parsed from text as a decimal, so 2.5 is exact and a tie really is a tie.
  const auto convert = [&](std::int64_t id, const char* quantity) {
    return inventory::convert_to_base_units(*db_, id, Decimal::parse_or_throw(quantity));
  };
  // 2.5 × 12 = 30 leaves nothing to round.
  EXPECT_EQ(convert(dozen, "2.5"), 30);
  EXPECT_EQ(convert(half, "5"), 2) << "2.5 to the even 2";
  EXPECT_EQ(convert(half, "3"), 2) << "1.5 to the even 2";
  // Without a factor the fraction is cut off towards zero, not rounded: 2.9 gives 2 where rounding
  // would give 3, and -2.9 gives -2.
  EXPECT_EQ(convert(plain, "2.9"), 2);
  EXPECT_EQ(convert(plain, "-2.9"), -2);
  // An id with no row behaves like a unit without a factor and raises no error.
  EXPECT_EQ(convert(plain + 100, "7.99"), 7) << "no such unit";
}

TEST_F(StockLedger, TheAverageCostOfAMissingProductIsZero) {
  // A caller cannot tell a missing product from one that costs nothing, since both give 0.
  EXPECT_EQ(cost_price(987'654), 0);
  EXPECT_EQ(cost_price(add_product("Tiles", 4'200)), 4'200);
}

}  // namespace
}  // namespace tavrio

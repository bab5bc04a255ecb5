/*
 * Keeps the stock ledger: record_movement changes a position's quantity and booked value, then
 * writes the movement row that explains the change. Movements that bring in stock at a new cost go
 * through store_re_averaged, which also updates the product's average cost; the others go through
 * add_to_position. Both run in the caller's write transaction, so position, cost and movement are
 * committed or rolled back together. The remaining functions read stock and cost, rebuild booked
 * values from the movements, convert units and read the recount threshold.
 */
#include "app/modules/inventory/stock.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio::inventory {

namespace {

// Stock that comes in bought or made carries a new unit cost into the product's average; every other movement
// is valued at the average and leaves it alone.
constexpr std::array<std::string_view, 2> kReAveragingTypes = {"purchase", "production_output"};

// A position is found by product and branch, the same pair the two upserts below conflict on, so
// each pair has at most one row.
constexpr std::string_view kSelectPosition =
    "SELECT quantity, booked_value FROM inventory WHERE product_id = ? AND branch_id = ?";

// One insert-or-update on uq_inventory_product_branch, answering the quantity it stored.
constexpr std::string_view kStorePosition =
    "INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (product_id, branch_id) DO UPDATE SET quantity = excluded.quantity, "
    "booked_value = excluded.booked_value, updated_at = excluded.updated_at "
    "RETURNING quantity";

// A movement that keeps the average adds to the position in the same statement: one insert-or-update that adds the
// change to what is stored, answering the quantity after it. An addition beyond 64 bits (which SQLite would turn into
// a floating-point number) updates nothing and answers no row.
constexpr std::string_view kAddToPosition =
    "INSERT INTO inventory (business_id, branch_id, product_id, quantity, booked_value, updated_at) "
    "VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (product_id, branch_id) DO UPDATE SET quantity = quantity + excluded.quantity, "
    "booked_value = booked_value + excluded.booked_value, updated_at = excluded.updated_at "
    "WHERE typeof(quantity + excluded.quantity) = 'integer' "
    "AND typeof(booked_value + excluded.booked_value) = 'integer' "
    "RETURNING quantity";

// balance_after is stored with the movement, so the history shows the stock after each step
// without adding up earlier rows.
constexpr std::string_view kInsertMovement =
    "INSERT INTO stock_movements (product_id, branch_id, movement_type, quantity_change, balance_after, unit_cost, "
    "reference_module, reference_id, reason, user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kSelectCostPrice = "SELECT cost_price FROM products WHERE id = ?";
constexpr std::string_view kUpdateCostPrice = "UPDATE products SET cost_price = ?, updated_at = ? WHERE id = ?";
// The test for 0 sits in the statement itself, so a cost that is already set is never overwritten
// and no separate read is needed.
constexpr std::string_view kSetOpeningCost =
    "UPDATE products SET cost_price = ?, updated_at = ? WHERE id = ? AND cost_price = 0";

// Booked value is the sum of change times unit cost over the position's movements: 10 in at 100
// and 3 out at 100 give 1000 - 300 = 700. COALESCE turns the missing sum of a position without
// movements into 0. Quantities are not touched.
constexpr std::string_view kRebuildBookedValues =
    "UPDATE inventory SET booked_value = COALESCE((SELECT SUM(m.quantity_change * m.unit_cost) "
    "FROM stock_movements m WHERE m.product_id = inventory.product_id AND m.branch_id = inventory.branch_id), 0), "
    "updated_at = ? WHERE business_id = ?";

constexpr std::string_view kSelectConversionFactor = "SELECT conversion_factor FROM units_of_measure WHERE id = ?";
constexpr std::string_view kSelectSetting = "SELECT value FROM settings WHERE business_id = ? AND key = ?";

struct PositionTotals {
  std::int64_t quantity = 0;
  Money booked_value = 0;
};

// Throws a logic_error, not a ValueError, because a missing transaction is a mistake in the
// calling code and not bad input. store_re_averaged relies on the write transaction: no other
// writer can change the position between its read and its write.
void require_write_transaction(const db::Session& db) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("stock moves inside the caller's write transaction");
  }
}

// Runs before anything is read or written. The user comes as a pointer so that a missing one can
// be refused here; the code after this check dereferences it freely.
void require_well_formed(const StockChange& change, const User* user) {
  if (!is_movement_type(change.movement_type)) throw ValueError("unknown movement_type: " + change.movement_type);
  if (change.reason.empty()) throw ValueError("record_movement requires a reason — no anonymous stock changes");
  if (user == nullptr) throw ValueError("record_movement requires a user — no anonymous stock changes");
}

bool re_averages(std::string_view movement_type) {
  return std::ranges::find(kReAveragingTypes, movement_type) != kReAveragingTypes.end();
}

PositionTotals position_totals(db::Session& db, std::int64_t product_id, std::int64_t branch_id) {
  auto row = db.query(kSelectPosition, product_id, branch_id);
  // No row means nothing was ever stored for the pair, which counts as quantity 0 and value 0.
  if (!row.next()) return {};
  return {row.int64(0), row.int64(1)};
}

// The product's new average, or nothing when the movement leaves it as it is (or there is no such product).
std::optional<Money> new_average_cost(db::Session& db, const StockChange& change, std::int64_t old_quantity) {
  // Weighs the stock held before the movement against what comes in, so it needs the old quantity,
  // not the new one.
  if (!re_averages(change.movement_type)) return std::nullopt;
  const auto cost_price = db.scalar_int64(kSelectCostPrice, change.product_id);
  if (!cost_price) return std::nullopt;
  return weighted_average(old_quantity, *cost_price, change.quantity_change, change.unit_cost);
}

// The position after a movement that re-averages the cost: it needs the quantity held before, so it reads the
// position first and works everything out before the first write, so that a figure beyond 64 bits leaves nothing
// behind. Answers the stored quantity.
std::int64_t store_re_averaged(db::Session& db, const StockChange& change, const User& user, const std::string& now) {
  // With 10 held at a booked value of 1000 and an average of 100, a purchase of 5 at 130 gives
  // quantity 15, booked value 1000 + 650 = 1650 and an average of 1650 / 15 = 110.
  const auto before = position_totals(db, change.product_id, change.branch_id);
  const auto quantity = checked_add(before.quantity, change.quantity_change);
  const auto booked_value = checked_add(before.booked_value, checked_mul(change.quantity_change, change.unit_cost));
  const auto average_cost = new_average_cost(db, change, before.quantity);
  // This statement has no condition on its update, so it answers a row whether it inserts or
  // updates, and value() has something to take.
  const auto balance_after = db.scalar_int64(kStorePosition, user.business_id, change.branch_id, change.product_id,
                                             quantity, booked_value, now)
                                 .value();
  if (average_cost) db.execute(kUpdateCostPrice, *average_cost, now, change.product_id);
  return balance_after;
}

// The position after any other movement, in one statement; a sum beyond 64 bits writes nothing.
std::int64_t add_to_position(db::Session& db, const StockChange& change, const User& user, const std::string& now) {
  // The sign comes from the quantity: 3 out at 110 change the value by -330, so 15 held at 1650
  // become 12 at 1320. Nothing here refuses a result below zero; a caller that must not go under
  // checks beforehand.
  const auto value_change = checked_mul(change.quantity_change, change.unit_cost);
  const auto balance_after = db.scalar_int64(kAddToPosition, user.business_id, change.branch_id, change.product_id,
                                             change.quantity_change, value_change, now);
  // No row answered means the statement's range test failed and the position was left as it was.
  // Throwing here also keeps the movement row from being written.
  if (!balance_after) throw std::overflow_error("stock position out of range");
  return *balance_after;
}

}  // namespace

StockMovement record_movement(db::Session& db, const StockChange& change, const User* user) {
  require_well_formed(change, user);
  require_write_transaction(db);

  // One timestamp is taken for the whole movement, so the position and the product's cost carry
  // the same time.
  const auto now = format_utc(utc_now());
  // The position comes first because the movement row stores the balance it answers.
  const auto balance_after = re_averages(change.movement_type) ? store_re_averaged(db, change, *user, now)
                                                               : add_to_position(db, change, *user, now);
  db.execute(kInsertMovement, change.product_id, change.branch_id, change.movement_type, change.quantity_change,
             balance_after, change.unit_cost, change.reference_module, change.reference_id, change.reason, user->id);
  // Has to follow the movement insert directly, since another insert on this connection would
  // replace the id.
  const auto movement_id = db.last_insert_rowid();

  return {.id = movement_id,
          .product_id = change.product_id,
          .branch_id = change.branch_id,
          .movement_type = change.movement_type,
          .quantity_change = change.quantity_change,
          .balance_after = balance_after,
          .unit_cost = change.unit_cost,
          .reference_module = change.reference_module,
          .reference_id = change.reference_id,
          .reason = change.reason,
          .user_id = user->id};
}

std::int64_t current_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id) {
  // A product never stocked at the branch gives 0, the same as one that has sold out.
  return position_totals(db, product_id, branch_id).quantity;
}

Money weighted_average_cost(db::Session& db, std::int64_t product_id) {
  // An unknown product also gives 0, so the answer does not show whether the product exists.
  return db.scalar_int64(kSelectCostPrice, product_id).value_or(0);
}

bool set_opening_cost(db::Session& db, std::int64_t product_id, Money unit_cost) {
  require_write_transaction(db);
  // True only when a row was changed; false means the cost was already set or there is no such
  // product.
  return db.execute(kSetOpeningCost, unit_cost, format_utc(utc_now()), product_id) > 0;
}

Money weighted_average(std::int64_t old_qty, Money old_avg, std::int64_t received_qty, Money received_cost) {
  // A negative position counts as holding nothing, so a shortage does not distort the average:
  // with -4 held, 10 received at 120 give an average of 120.
  const WideInt held = std::max<std::int64_t>(old_qty, 0);
  const WideInt total = held + received_qty;
  // Also keeps the division below from a zero divisor. Taking back 10 with 4 held gives -6, and
  // the old average stays.
  if (total <= 0) return old_avg;
  // Each product of two 64-bit values fits in 127 bits, and so does their sum.
  const WideInt value = held * old_avg + WideInt{received_qty} * received_cost;
  // Halves round up: one unit at 100 and one at 101 give 201 / 2 = 100.5, stored as 101.
  return narrow_to_int64(divide_rounded_wide(value, total, Rounding::HalfUp), "weighted average cost out of range");
}

std::vector<Inventory> low_stock(db::Session& db, std::int64_t branch_id) {
  std::vector<Inventory> positions;
  // The position's own minimum comes before the product's reorder level. With neither set the
  // comparison is null and the position is not listed; a quantity equal to the level is.
  auto row = db.query("SELECT " + std::string(INVENTORY_COLUMNS) +
                          " FROM inventory i LEFT JOIN products p ON p.id = i.product_id "
                          "WHERE i.branch_id = ? AND i.quantity <= COALESCE(i.minimum_stock, p.reorder_level) "
                          "ORDER BY i.id",
                      branch_id);
  while (row.next()) positions.push_back(inventory_from_row(row));
  return positions;
}

std::int64_t rebuild_booked_values(db::Session& db, std::int64_t business_id) {
  return db.execute(kRebuildBookedValues, format_utc(utc_now()), business_id);
}

std::int64_t convert_to_base_units(db::Session& db, std::int64_t unit_of_measure_id, const Decimal& quantity) {
  const auto factor_text = db.scalar_text(kSelectConversionFactor, unit_of_measure_id);
  const auto factor = factor_text ? Decimal::parse(*factor_text) : std::nullopt;
  // Without a readable factor the quantity counts as base units already, and its fraction is cut
  // off: 2.7 gives 2.
  if (!factor) return quantity.millionths() / Decimal::kScale;
  // Both factors are in millionths, so their product is divided by the scale twice. 2.5 units of
  // 12 give 30. HalfEven sends an exact half to the even neighbour: 2.5 units of 1 give 2, and 3.5
  // give 4.
  const WideInt millionths_squared = WideInt{quantity.millionths()} * factor->millionths();
  return narrow_to_int64(
      divide_rounded_wide(millionths_squared, WideInt{Decimal::kScale} * Decimal::kScale, Rounding::HalfEven),
      "base quantity out of range");
}

Money recount_threshold_value(db::Session& db, std::int64_t business_id) {
  const auto stored = db.scalar_text(kSelectSetting, business_id, RECOUNT_THRESHOLD_SETTING);
  // A missing setting and one that is not a whole number both fall back to the default, while a
  // stored negative value is raised to 0.
  if (!stored) return HIGH_VARIANCE_VALUE_THRESHOLD;
  const auto value = parse_int64(trim(*stored));
  if (!value) return HIGH_VARIANCE_VALUE_THRESHOLD;
  return std::max<Money>(*value, 0);
}

}  // namespace tavrio::inventory

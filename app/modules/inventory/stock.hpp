#pragma once
// The stock ledger: the one writer of stock, and the small stock services other modules call.
//
// Every change of a branch's stock, whatever causes it, is one row of the append-only `stock_movements` written by
// `record_movement`, which in the same step keeps the cached position of the product at the branch (its quantity
// and booked value) and, for stock bought or made, re-averages the product's unit cost. A position's quantity is
// the sum of its movements and its booked value the sum of their quantity change × unit cost. Stock may go below
// zero: whether a caller may sell or issue more than is there is that caller's own check. Nothing here posts to
// the ledger of accounts or writes audit rows: posting the value of a stock change is the caller's job, and a
// movement's user and reason are its trail.
//
//   const auto movement = record_movement(db, {.product_id = product, .branch_id = branch, .movement_type = "sale",
//                                              .quantity_change = -2, .unit_cost = weighted_average_cost(db, product),
//                                              .reference_module = "sales", .reference_id = invoice_id,
//                                              .reason = "Sale " + invoice_number},
//                                         &user);
//
// Every operation runs in the caller's transaction and never commits.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/inventory/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// One change of stock as its caller describes it. Quantities and costs are whole: a caller rounds a fractional
// quantity to whole units first.
struct StockChange {
  std::int64_t product_id = 0;
  std::int64_t branch_id = 0;
  std::string movement_type{};       // one of MOVEMENT_TYPES
  std::int64_t quantity_change = 0;  // positive into the branch, negative out of it
  Money unit_cost = 0;
  std::optional<std::string> reference_module{};
  std::optional<std::int64_t> reference_id{};
  std::string reason{};
};

// Writes the movement, creates or updates the position (a new one belongs to the user's business) and, for
// "purchase" and "production_output", re-averages the product's cost_price; answers the movement. The movement's
// balance_after is the position's stored quantity after it. Refuses with a ValueError, writing nothing, a type
// not in MOVEMENT_TYPES ("unknown movement_type: {type}"), an empty reason (a reason of blanks passes) and a
// missing user. Throws std::logic_error outside a write transaction and std::overflow_error, writing nothing, when
// the change's value, the booked value or the quantity would leave 64 bits. A product or branch that does not
// exist fails on its reference.
StockMovement record_movement(db::Session& db, const StockChange& change, const User* user);

// The position's quantity; 0 without a position.
[[nodiscard]] std::int64_t current_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id);

// The product's stored cost_price (never recomputed from history); 0 for a product that does not exist.
[[nodiscard]] Money weighted_average_cost(db::Session& db, std::int64_t product_id);

// Gives a product without a cost (cost_price 0) the unit cost of the stock first counted in, its opening balance,
// as an import's opening stock would; a product that has a cost keeps it. Answers whether it wrote.
bool set_opening_cost(db::Session& db, std::int64_t product_id, Money unit_cost);

// The average after receiving `received_qty` at `received_cost` into a position holding `old_qty` at `old_avg`:
// (old × average + received × cost) ÷ (old + received), worked exactly in 128 bits and rounded half up to a
// whole shilling. A negative old quantity counts as 0; a total of 0 or less keeps the old average. Throws
// std::overflow_error when the average leaves 64 bits.
[[nodiscard]] Money weighted_average(std::int64_t old_qty, Money old_avg, std::int64_t received_qty,
                                     Money received_cost);

// The branch's positions at or below their threshold, in stored order: the position's own minimum_stock, else its
// product's reorder_level; a position with neither is never low. Products never stocked at the branch have no
// position and are never low here; inactive and untracked products are not left out.
[[nodiscard]] std::vector<Inventory> low_stock(db::Session& db, std::int64_t branch_id);

// Sets every position's booked value of the business to the sum over its movements (0 without any) in one
// statement; answers the number of positions it touched (all of the business's, changed or not).
std::int64_t rebuild_booked_values(db::Session& db, std::int64_t business_id);

// A quantity in a unit as whole base units: quantity × the unit's conversion factor rounded half to even; without
// the unit or its factor, the quantity's whole part (towards zero). Only the unit's own factor is applied.
[[nodiscard]] std::int64_t convert_to_base_units(db::Session& db, std::int64_t unit_of_measure_id,
                                                 const Decimal& quantity);

// The stock-take recount threshold in whole shillings: the business's setting read as a whole number, a negative
// one counting as 0; HIGH_VARIANCE_VALUE_THRESHOLD when it is missing, empty or not a whole number.
[[nodiscard]] Money recount_threshold_value(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::inventory

#pragma once
// Manual stock adjustments, and the posting of a stock correction's value that they share with the stock takes.
//
// An adjustment sets one product's stock at one branch to what is on the shelf: one "adjustment" movement makes up
// the difference, and its value at the product's cost is posted as a stock gain or a stock loss. Stock counted in
// for a product that has no cost yet (opening stock) comes in at the unit cost the user gives, which becomes the
// product's cost, so that the stock and every later sale of it carry their cost. A business whose books are not
// set up (no account for a role) still gets its movement; only the posting is skipped. A refusal of the ledger (a
// closed period) fails the whole adjustment. Runs in the caller's write transaction and never commits.

#include <cstdint>
#include <optional>
#include <string>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/inventory/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// |quantity| × unit cost in whole shillings; std::overflow_error beyond 64 bits.
[[nodiscard]] Money value_at_cost(std::int64_t quantity, Money unit_cost);

// The refusals of an increase of a product without a cost that names none, or a unit cost not above 0.
inline constexpr const char* OPENING_COST_REQUIRED =
    "This product has no cost price yet: enter what one unit cost (UGX per unit) to add stock.";
inline constexpr const char* OPENING_COST_INVALID = "The unit cost must be a whole number of shillings above 0.";

// Sets the product's stock at the branch to `new_quantity` (negative stock is accepted) with one "adjustment"
// movement of the difference, also when it is 0, at the product's cost_price, by the user with the reason; answers
// the movement. An increase of a product whose cost_price is 0 comes in at `opening_unit_cost` instead, which
// becomes its cost_price; without one, or with one not above 0, it is refused with a ValueError before anything
// is written. The opening cost is not used otherwise. A value above 0 is posted dated the computer's today,
// source "inventory"/"stock_movement" and the movement's id: a gain debits the inventory account and credits stock
// gain, a loss debits stock loss and credits inventory. The first stock ever counted in for a product (it has no
// movement yet) is its opening stock, not a profit: that gain credits opening balance equity instead.
StockMovement adjust_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id, std::int64_t new_quantity,
                           const std::string& reason, const User& user,
                           std::optional<Money> opening_unit_cost = std::nullopt);

// What a stock correction is worth, and how its entry reads.
struct StockValuePosting {
  Money gain = 0;
  Money loss = 0;
  bool opening_stock = false;  // the gain is opening stock: credited to opening balance equity, not stock gain
  std::string gain_text{};     // the description of both lines of the gain pair
  std::string loss_text{};
  std::string source_type{};
  std::int64_t source_id = 0;
  std::string description{};
  std::int64_t branch_id = 0;
};

// One entry with the gain pair (debit inventory, credit stock gain or, for opening stock, opening balance equity)
// when the gain is above 0, then the loss pair
// (debit stock loss, credit inventory) when the loss is: never netted. Dated the computer's today, from the
// "inventory" module, by the user. Nothing is posted, and nothing answered, when both are 0 or a role the entry
// needs has no account of the user's business.
std::optional<std::int64_t> post_stock_value(db::Session& db, const StockValuePosting& posting, const User& user);

}  // namespace tavrio::inventory

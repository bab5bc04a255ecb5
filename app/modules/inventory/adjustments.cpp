/*
 * Turns a stock figure into a movement and a balanced ledger entry. adjust_stock reads the present
 * stock, the product's history and its cost, works out the difference and its value, and only then
 * writes: the movement first, the opening cost next, and the posting last. post_stock_value is the
 * shared last step, which builds debit and credit lines by account role. The reads have to come
 * before the movement, because the new movement would change what they find.
 */
#include "app/modules/inventory/adjustments.hpp"

#include <vector>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/ports/ledger_port.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

// The ledger finds accounts by these exact texts, and a role without an account makes the posting
// be skipped, so a misspelt one would lose entries silently.
constexpr const char* kInventoryRole = "inventory";
constexpr const char* kStockGainRole = "stock_gain";
constexpr const char* kOpeningBalanceRole = "opening_balance_equity";
constexpr const char* kStockLossRole = "stock_loss";

// Looks at movements in every branch, so the first stock at a second branch is not opening stock
// once another branch has a movement.
bool has_movements(db::Session& db, std::int64_t product_id) {
  return db.scalar_int64("SELECT EXISTS (SELECT 1 FROM stock_movements WHERE product_id = ?)", product_id) == 1;
}

// The unit cost of stock coming in for a product without a cost.
Money opening_cost_or_refuse(const std::optional<Money>& opening_unit_cost) {
  if (!opening_unit_cost) throw ValueError(OPENING_COST_REQUIRED);
  if (*opening_unit_cost <= 0) throw ValueError(OPENING_COST_INVALID);
  return *opening_unit_cost;
}

}  // namespace

Money value_at_cost(std::int64_t quantity, Money unit_cost) {
  // Minus 3 units at 2,500 give -7,500, answered as 7,500: the direction is left to the caller.
  // The checked subtraction also catches the lowest 64-bit value, which has no positive
  // counterpart.
  const auto value = checked_mul(quantity, unit_cost);
  return value < 0 ? checked_sub(0, value) : value;
}

std::optional<std::int64_t> post_stock_value(db::Session& db, const StockValuePosting& posting, const User& user) {
  std::vector<ledger_port::RoleLine> lines;
  // Each pair balances by itself, so a gain of 5,000 with a loss of 2,000 gives four lines and
  // both amounts stay visible in the books.
  if (posting.gain > 0) {
    lines.push_back({.role = kInventoryRole, .debit = posting.gain, .description = posting.gain_text});
    lines.push_back({.role = posting.opening_stock ? kOpeningBalanceRole : kStockGainRole,
                     .credit = posting.gain,
                     .description = posting.gain_text});
  }
  if (posting.loss > 0) {
    lines.push_back({.role = kStockLossRole, .debit = posting.loss, .description = posting.loss_text});
    lines.push_back({.role = kInventoryRole, .credit = posting.loss, .description = posting.loss_text});
  }
  // Reached when a quantity did not change, or when stock without a cost is reduced and its value
  // is 0.
  if (lines.empty()) return std::nullopt;
  return ledger_port::post_by_role(db, {.business_id = user.business_id,
                                        .lines = std::move(lines),
                                        .source_module = "inventory",
                                        .source_type = posting.source_type,
                                        .source_id = posting.source_id,
                                        .date = computer_local_date(utc_now()),
                                        .description = posting.description,
                                        .branch_id = posting.branch_id,
                                        .user_id = user.id});
}

StockMovement adjust_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id, std::int64_t new_quantity,
                           const std::string& reason, const User& user, std::optional<Money> opening_unit_cost) {
  // Signed: a shelf count of 12 against a recorded 15 gives -3, and 12 against -2 gives 14.
  const auto change = checked_sub(new_quantity, current_stock(db, product_id, branch_id));
  // Asked before record_movement, whose own row would otherwise make the answer false every time.
  const bool opening_stock = change > 0 && !has_movements(db, product_id);
  const auto cost_price = weighted_average_cost(db, product_id);
  // Separate from opening_stock: this one looks at the cost and chooses the unit cost, the other
  // looks at the history and chooses the account credited. A product with past movements but cost
  // 0 needs a cost from the user, yet its gain still goes to stock gain.
  const bool opening = change > 0 && cost_price == 0;
  const auto unit_cost = opening ? opening_cost_or_refuse(opening_unit_cost) : cost_price;
  // Valued before the first write, so an overflow stops the adjustment with nothing recorded.
  const auto value = value_at_cost(change, unit_cost);
  auto movement = record_movement(db,
                                  {.product_id = product_id,
                                   .branch_id = branch_id,
                                   .movement_type = "adjustment",
                                   .quantity_change = change,
                                   .unit_cost = unit_cost,
                                   .reason = reason},
                                  &user);
  if (opening) (void)set_opening_cost(db, product_id, unit_cost);
  (void)post_stock_value(db,
                         {.gain = change > 0 ? value : 0,
                          .loss = change < 0 ? value : 0,
                          .opening_stock = opening_stock,
                          .gain_text = opening_stock ? "Opening stock" : "Stock adjustment (gain)",
                          .loss_text = "Stock adjustment (loss)",
                          .source_type = "stock_movement",
                          .source_id = movement.id,
                          .description = "Stock adjustment: " + reason,
                          .branch_id = branch_id},
                         user);
  return movement;
}

}  // namespace tavrio::inventory

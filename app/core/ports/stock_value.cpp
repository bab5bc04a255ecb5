/*
 * Values a business's stock as the sum of its movements at cost plus the goods still in transit
 * between branches. Transit lines are read one by one, merged per product, and given an average
 * unit cost at the end.
 */
#include "app/core/ports/stock_value.hpp"

#include <map>
#include <string_view>
#include <utility>

#include "app/base/rounding.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// Every line still in transit with the unit cost its own transfer sent it at; the cost is nothing when the
// transfer left no "transfer_out" for the product.
constexpr std::string_view kInTransitLines =
    "SELECT sti.product_id, p.product_name, p.cost_price, sti.quantity_sent - ifnull(sti.quantity_received, 0), "
    "(SELECT sm.unit_cost FROM stock_movements sm WHERE sm.movement_type = 'transfer_out' "
    "   AND sm.product_id = sti.product_id AND sm.reference_module = 'inventory' AND sm.reference_id = st.id "
    "   ORDER BY sm.id LIMIT 1) "
    "FROM stock_transfers st JOIN stock_transfer_items sti ON sti.transfer_id = st.id "
    "JOIN products p ON p.id = sti.product_id AND p.business_id = st.business_id "
    "WHERE st.business_id = ? AND st.status = 'in_transit' ORDER BY sti.product_id, st.id";

// quantity_change carries its own sign, so negative changes reduce the sum.
constexpr std::string_view kMovementsAtCost =
    "SELECT ifnull(sum(sm.quantity_change * sm.unit_cost), 0) FROM stock_movements sm "
    "JOIN products p ON p.id = sm.product_id WHERE p.business_id = ?";

// Widened before multiplying, so the product is range-checked instead of overflowing.
Money line_value(std::int64_t quantity, Money unit_cost) {
  return narrow_to_int64(static_cast<WideInt>(quantity) * unit_cost, "stock value out of range");
}

}  // namespace

// Rounds down, towards minus infinity, where plain division would cut towards zero: 7 over 2 gives
// 3, and -7 over 2 gives -3 with a remainder, lowered to -4. A zero quantity has no average, so
// the cost price is returned.
Money valuation_unit_cost(Money value, std::int64_t quantity, Money cost_price) {
  if (quantity == 0) return cost_price;
  const WideInt numerator = value;
  const WideInt denominator = quantity;
  WideInt quotient = numerator / denominator;
  if (numerator % denominator != 0 && (numerator < 0) != (denominator < 0)) --quotient;
  return narrow_to_int64(quotient, "unit cost out of range");
}

std::vector<ValuationRow> goods_in_transit(db::Session& db, std::int64_t business_id) {
  std::map<std::int64_t, ValuationRow> by_product;
  auto row = db.query(kInTransitLines, business_id);
  while (row.next()) {
    const std::int64_t still_on_the_road = row.int64(3);
    // A line received in full, or beyond what was sent, has nothing left to value.
    if (still_on_the_road <= 0) continue;
    // Without a recorded dispatch cost, the product's current cost price stands in.
    const Money dispatch_cost = row.optional_int64(4).value_or(row.int64(2));
    auto [found, added] = by_product.try_emplace(row.int64(0));
    auto& product = found->second;
    // Only the first line of a product sets its identity; later ones add to it. Ten units at 100
    // and five at 130 make 15 units worth 1650, a unit cost of 110.
    if (added) product = {.product_id = row.int64(0), .product_name = row.text(1), .in_transit = true};
    product.quantity = checked_add(product.quantity, still_on_the_road);
    product.value = checked_add(product.value, line_value(still_on_the_road, dispatch_cost));
  }
  std::vector<ValuationRow> rows;
  for (auto& [product_id, product] : by_product) {
    // The quantity is above 0 here because empty lines were skipped, so the fallback cost of 0 is
    // never used.
    product.unit_cost = valuation_unit_cost(product.value, product.quantity, 0);
    rows.push_back(std::move(product));
  }
  return rows;
}

// Adds each product's value, not its rounded unit cost times quantity: 3 units worth 100 have a
// unit cost of 33, which would give back only 99.
Money stock_valuation_total(db::Session& db, std::int64_t business_id) {
  Money total = db.scalar_int64(kMovementsAtCost, business_id).value_or(0);
  for (const auto& in_transit : goods_in_transit(db, business_id)) total = checked_add(total, in_transit.value);
  return total;
}

}  // namespace tavrio

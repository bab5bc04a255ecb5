#pragma once
// Supplied by the core itself, reading the stock ledger's tables; called by the inventory module's valuation
// reports and the accounting module's integrity check and month-end checklist.
//
// The business's whole stock value at the cost it was booked at, goods on the road between branches included:
// the one figure the inventory module's valuation reports and the ledger's integrity check compare with the
// inventory accounts. It reads the stock ledger's tables (products, stock_movements, stock_transfers and their
// lines) and nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio {

// value ÷ quantity rounded down to a whole shilling, towards the lower number also below zero (−1,000 over 3 is
// −334); `cost_price` for a quantity of 0.
[[nodiscard]] Money valuation_unit_cost(Money value, std::int64_t quantity, Money cost_price);

// One line of a stock valuation: a position, or a product's goods in transit.
struct ValuationRow {
  std::int64_t product_id = 0;
  std::string product_name{};
  std::optional<std::int64_t> branch_id{};  // nothing for goods in transit
  bool in_transit = false;
  std::int64_t quantity = 0;
  Money unit_cost = 0;
  Money value = 0;
};

// One row per product on the business's transfers still in transit, with the units sent and not received; each
// transfer's units at the unit cost its "transfer_out" left at (the product's cost_price when there is none).
// The row's value is the exact sum over the transfers, its unit cost that value ÷ its quantity rounded down.
[[nodiscard]] std::vector<ValuationRow> goods_in_transit(db::Session& db, std::int64_t business_id);

// Every movement of the business's products at cost, plus the goods in transit.
[[nodiscard]] Money stock_valuation_total(db::Session& db, std::int64_t business_id);

}  // namespace tavrio

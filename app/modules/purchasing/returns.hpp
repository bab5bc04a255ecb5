#pragma once
// Purchase returns: goods received on a receipt sent back to the supplier. The whole units leave stock at the
// cost the return names, the payable falls by the return's total, and what whole-unit rounding leaves between
// the two goes to the rounding account. No supplier invoice's balance changes.
//
// The operation runs in the caller's transaction, flushes and never commits; refusals are ValueErrors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

struct PurchaseReturnLineInput {
  std::int64_t product_id = 0;
  Decimal quantity{};
  Money unit_cost = 0;
};

struct PurchaseReturn {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::optional<std::string> return_number{};
  std::int64_t supplier_id = 0;
  std::optional<std::int64_t> grn_id{};
  std::optional<std::string> reason{};
  Money total = 0;
};

// Refuses, before anything is written, an unknown receipt, no lines, no reason, a quantity of 0 or less, a
// negative unit cost, a product the receipt did not bring and more of a product than the receipt accepted less
// what earlier returns sent back.
PurchaseReturn create_purchase_return(db::Session& db, std::int64_t grn_id,
                                      const std::vector<PurchaseReturnLineInput>& lines, const std::string& reason,
                                      const User& user);

}  // namespace tavrio::purchasing

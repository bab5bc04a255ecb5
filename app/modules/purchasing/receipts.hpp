#pragma once
// Goods receipt: what arrived from a supplier, against an approved order or without one. In one transaction a
// receipt is numbered, its lines written, its estimated landed costs capitalised (landed_cost.hpp), each accepted
// line moved into stock as a "purchase" at its landed unit cost, the order advanced, and inventory posted against
// the payable, the landed-cost accrual and the unit-cost rounding.
//
// The operations run in the caller's transaction, flush and never commit; refusals are ValueErrors, and ledger
// refusals (a closed period, an account role not configured) reach the caller as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/purchasing/landed_cost.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

// One line of a receipt against an order, addressed by order line (a product may stand on two lines).
struct ReceivedLineInput {
  std::int64_t po_item_id = 0;
  Decimal quantity_received{};  // accepted
  Decimal quantity_rejected = Decimal();
  std::optional<Money> unit_cost = std::nullopt;  // nothing: the order line's
  std::optional<std::string> batch_number = std::nullopt;
  std::optional<std::string> expiry_date = std::nullopt;  // "YYYY-MM-DD"
  std::optional<std::string> rejection_reason = std::nullopt;
};

struct DirectReceivedLineInput {
  std::int64_t product_id = 0;
  Decimal quantity_received{};
  Money unit_cost = 0;
  Decimal quantity_rejected = Decimal();
  std::optional<std::string> batch_number = std::nullopt;
  std::optional<std::string> expiry_date = std::nullopt;
  std::optional<std::string> rejection_reason = std::nullopt;
};

GoodsReceivedNote receive_goods(db::Session& db, std::int64_t po_id, const std::vector<ReceivedLineInput>& lines,
                                const std::optional<std::string>& delivery_ref, const User& user,
                                const std::vector<ChargeInput>& landed_costs = {});

GoodsReceivedNote receive_goods_without_po(db::Session& db, std::int64_t supplier_id, std::int64_t branch_id,
                                           const std::vector<DirectReceivedLineInput>& lines,
                                           const std::optional<std::string>& delivery_ref, const User& user);

}  // namespace tavrio::purchasing

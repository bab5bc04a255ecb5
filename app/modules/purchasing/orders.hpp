#pragma once
// Purchase orders: raising one by hand or from an approved supplier award, its passage through the approval
// engine, approving and rejecting it, and the last price a product was bought at.
//
// Every operation takes the request's session first, adds and flushes, and never commits; a refusal is a
// ValueError with one sentence (or approvals::ApprovalForbidden for a missing permission) and the caller rolls
// back. Documents are looked up by id alone: the screens find each one within the user's business first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

struct PoLineInput {
  std::int64_t product_id = 0;
  Decimal quantity_ordered{};
  Money unit_cost = 0;
  std::optional<Decimal> vat_rate = std::nullopt;  // percent; nothing or 0: no VAT
};

// Refuses, before anything is written, an empty list and lines out of range.
PurchaseOrder create_purchase_order(db::Session& db, std::int64_t supplier_id, std::int64_t branch_id,
                                    const std::vector<PoLineInput>& lines, const User& user);
PurchaseOrder create_po_from_award(db::Session& db, std::int64_t selection_id, std::int64_t branch_id,
                                   const User& user);
PurchaseOrder approve_po(db::Session& db, std::int64_t po_id, const User& user);
// `reason` as the screen passes it, trimmed.
PurchaseOrder reject_po(db::Session& db, std::int64_t po_id, const std::string& reason, const User& user);

// The supplier's price on the product's most recent receipt line in the business, or nothing.
[[nodiscard]] std::optional<Money> last_purchase_cost(db::Session& db, std::int64_t business_id,
                                                      std::int64_t product_id);

// Passes when the user's role lists the code itself; approvals::ApprovalForbidden "Missing permission: {code}".
void _require_permission(db::Session& db, const User& user, const std::string& code);

// The rail's badge: the scope's orders waiting for approval, at most `cap`.
[[nodiscard]] std::int64_t count_orders_to_approve(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

// The "purchase_order" approval entity with its two decision hooks.
[[nodiscard]] approvals::EntityHandler purchase_order_entity();

}  // namespace tavrio::purchasing

#pragma once
// The three-way match: per order line, what was ordered, what was received and what the supplier billed, compared
// exactly in quantity and in value before VAT, with no tolerance. Billed figures are per product across the whole
// order's invoices, so a product on two lines of one order is compared in full with each. An order with receipts
// and no invoice yet is billed 0 and so flagged.
//
// The order page, the match screen, the exceptions report and the supplier-bill badge all judge by this one rule:
// the first three through the grouped reads here, the badge through the same arithmetic in SQL.

#include <cstdint>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/core/shell/badge_counts.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::purchasing {

struct LineDiscrepancy {
  std::int64_t po_item_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity_ordered{};
  Decimal quantity_received{};
  Decimal quantity_billed{};
  Money value_ordered = 0;
  Money value_received = 0;
  Money value_billed = 0;
  bool quantity_discrepancy = false;
  bool value_discrepancy = false;
};

struct MatchResult {
  std::int64_t po_id = 0;
  bool matched = false;
  std::vector<LineDiscrepancy> lines{};  // every line of the order, by line id
};

// The order's match; "unknown po_id: {po_id}" for an order that does not exist.
[[nodiscard]] MatchResult three_way_match(db::Session& db, std::int64_t po_id);

// The match of every order of the business that has at least one goods receipt, in ascending order id; orders
// without lines are left out. Reads grouped figures for up to 500 orders at a time.
[[nodiscard]] std::vector<MatchResult> received_orders_matched(db::Session& db, std::int64_t business_id);

// The rail's badge: the scope's orders with a receipt whose match is not clean, at most `cap`.
[[nodiscard]] std::int64_t count_bills_to_match(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

}  // namespace tavrio::purchasing

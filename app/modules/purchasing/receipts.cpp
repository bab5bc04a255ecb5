/*
 * Records goods as they arrive, with or without a purchase order, and carries the accepted
 * quantities into stock and the ledger. Both entry points check their input, insert the receipt
 * and its lines, move stock line by line while a ReceiptValue adds up, and post that value as one
 * journal entry. With an order, estimated landed costs are spread before the stock moves, and the
 * order's lines and status advance with the receipt. Rejected quantities stay on the receipt line
 * and count towards neither stock, payable nor order progress.
 */
#include "app/modules/purchasing/receipts.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/purchasing/postings.hpp"

namespace tavrio::purchasing {

namespace {

using accounting::SystemAccount;

// What a receipt's lines are worth: the supplier's price of the accepted quantities, and the value of the whole
// units that entered stock at their landed unit cost.
struct ReceiptValue {
  // Accepted quantity times the supplier's unit cost, rounded per line, with fractions of a unit
  // included.
  Money payable = 0;
  // Whole units times the landed unit cost, so it can differ slightly from payable plus landed.
  Money stock = 0;
  // Sum of the shares handed out by apply_estimates; stays 0 on a receipt without an order.
  Money landed = 0;
};

// The columns a receipt line takes, whichever way it was received.
struct NewLine {
  // Empty for goods received without an order.
  std::optional<std::int64_t> po_item_id{};
  std::int64_t product_id = 0;
  Decimal accepted{};
  Decimal rejected{};
  Money unit_cost = 0;
  std::optional<std::string> rejection_reason{};
  std::optional<std::string> expiry_date{};
  std::optional<std::string> batch_number{};
};

// Zero passes for either quantity, so a line can be rejected in full.
void require_quantities(const Decimal& accepted, const Decimal& rejected) {
  if (accepted < Decimal() || rejected < Decimal()) {
    throw ValueError("received and rejected quantities cannot be negative");
  }
  require_three_places(accepted);
  require_three_places(rejected);
}

// A missing cost passes, because receive_goods then takes the order line's cost. A cost of 0
// passes as well.
void require_unit_cost(std::optional<Money> unit_cost) {
  if (unit_cost && *unit_cost < 0) throw ValueError("unit costs cannot be negative");
}

// PARTIAL is let through so that an order can arrive in several deliveries. Once
// order_status_after has made it RECEIVED, further receipts are refused.
void require_receivable(const PurchaseOrder& order) {
  if (order.status != APPROVED && order.status != PARTIAL) {
    throw ValueError(fmt::format(
        "purchase order {} is {}; goods can only be received against an approved order", order.label(),
        order.status));
  }
}

// Comes before the lines, which need the receipt's id. The row is read back because later steps
// use its label, branch and business.
GoodsReceivedNote insert_receipt(db::Session& db, std::int64_t business_id, std::int64_t branch_id,
                                 std::int64_t supplier_id, std::optional<std::int64_t> po_id,
                                 const std::optional<std::string>& delivery_ref, const User& user) {
  const auto number = next_number(db, "grn", branch_id);
  const auto now = format_utc(utc_now());
  db.execute("INSERT INTO goods_received_notes (business_id, branch_id, grn_number, po_id, supplier_id, "
             "delivery_note_ref, received_by, received_at, created_by, updated_by, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             business_id, branch_id, number, po_id, supplier_id, delivery_ref, user.id, now, user.id, user.id, now,
             now);
  return *receipt_by_id(db, db.last_insert_rowid());
}

// The landed cost starts at 0 and the landed unit cost at the supplier's price, so a line without
// charges enters stock at the plain price. The answer is built from the values just written,
// without reading the row again.
GoodsReceivedItem insert_line(db::Session& db, std::int64_t grn_id, const NewLine& line) {
  db.execute("INSERT INTO goods_received_items (grn_id, po_item_id, product_id, quantity_received, "
             "quantity_rejected, unit_cost, rejection_reason, expiry_date, batch_number, landed_cost_total, "
             "landed_unit_cost) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?)",
             grn_id, line.po_item_id, line.product_id, quantity_text(line.accepted), quantity_text(line.rejected),
             line.unit_cost, line.rejection_reason, line.expiry_date, line.batch_number, line.unit_cost);
  return {.id = db.last_insert_rowid(),
          .grn_id = grn_id,
          .po_item_id = line.po_item_id,
          .product_id = line.product_id,
          .quantity_received = line.accepted,
          .quantity_rejected = line.rejected,
          .unit_cost = line.unit_cost,
          .rejection_reason = line.rejection_reason,
          .expiry_date = line.expiry_date,
          .batch_number = line.batch_number,
          .landed_unit_cost = line.unit_cost};
}

// Moves the accepted whole units into stock at the line's landed unit cost and adds the line to the value.
void move_into_stock(db::Session& db, const GoodsReceivedNote& receipt, const GoodsReceivedItem& line,
                     const std::string& reason, const User& user, ReceiptValue& value) {
  // A line rejected in full moves no stock and adds nothing to the value.
  if (line.quantity_received <= Decimal()) return;
  // Stock moves in whole units, while the payable below is worked on the exact quantity; this is
  // one source of the rounding that post_receipt books.
  const auto units = whole_units(line.quantity_received);
  (void)inventory::record_movement(db,
                                   {.product_id = line.product_id,
                                    .branch_id = receipt.branch_id.value(),
                                    .movement_type = "purchase",
                                    .quantity_change = units,
                                    .unit_cost = line.landed_unit_cost,
                                    .reference_module = std::string(SOURCE_MODULE),
                                    .reference_id = receipt.id,
                                    .reason = reason},
                                   &user);
  // For 3 units at 100 with a landed unit cost of 103, the payable grows by 300 and the stock
  // value by 309.
  value.payable = checked_add(value.payable, _round_half_up(line.quantity_received, line.unit_cost));
  value.stock = checked_add(value.stock, checked_mul(line.landed_unit_cost, units));
}

// Dr inventory the stock value against the payable and the accrual; what whole-unit rounding leaves goes to
// the rounding account.
struct ReceiptTexts {
  std::string entry{};
  std::string inventory{};
};

// Writes one entry for the whole receipt. The rounding line is what keeps it balanced, because
// stock value and amounts owed are rounded separately.
void post_receipt(db::Session& db, const GoodsReceivedNote& receipt, const ReceiptValue& value,
                  const ReceiptTexts& texts, const User& user) {
  // With nothing owed and nothing accrued, as when every line was rejected, no entry is made.
  if (value.payable <= 0 && value.landed <= 0) return;
  // With stock 309, payable 300 and landed 10, rounding is 309 - 310 = -1. Negated below, it
  // becomes a debit of 1, so debits of 309 + 1 equal credits of 300 + 10. A stock value above the
  // two gives a credit instead.
  const auto rounding = checked_sub(value.stock, checked_add(value.payable, value.landed));
  PostingLines lines(db, receipt.business_id);
  lines.debit(SystemAccount::INVENTORY, value.stock, texts.inventory);
  lines.signed_debit(SystemAccount::ROUNDING_DIFFERENCE, -rounding, "Unit-cost rounding");
  // Either credit can be absent: free goods may still carry landed costs, and goods without
  // charges accrue none.
  if (value.payable > 0) lines.credit(SystemAccount::ACCOUNTS_PAYABLE, value.payable, "Payable to supplier");
  if (value.landed > 0) {
    lines.credit(SystemAccount::LANDED_COST_ACCRUAL, value.landed, "Estimated landed costs accrued");
  }
  (void)accounting::post(db, lines.lines(),
                         {.source_module = std::string(SOURCE_MODULE),
                          .source_id = receipt.id,
                          .date = accounting::computer_today(),
                          .description = texts.entry,
                          .branch_id = receipt.branch_id,
                          .user_id = user.id,
                          .source_type = "goods_received_note"});
}

// The reference points into the caller's map and lasts no longer than that map. receive_goods
// calls this before its first write just for the refusal, which is why its later items.at lookups
// cannot miss.
const PurchaseOrderItem& order_line(const std::map<std::int64_t, PurchaseOrderItem>& items, std::int64_t po_item_id,
                                    std::int64_t po_id) {
  const auto found = items.find(po_item_id);
  if (found == items.end()) {
    throw ValueError(fmt::format("po_item_id {} does not belong to PO {}", po_item_id, po_id));
  }
  return found->second;
}

// Judges the whole order, not just the lines of this receipt. With 10 and 5 ordered, 10 and 0
// received gives PARTIAL, and 10 and 5 gives RECEIVED. If nothing has been accepted so far, the
// status stays as it was.
std::string order_status_after(const std::map<std::int64_t, PurchaseOrderItem>& items, const std::string& status) {
  const bool all = std::ranges::all_of(items, [](const auto& entry) {
    return entry.second.quantity_received >= entry.second.quantity_ordered;
  });
  if (all) return std::string(RECEIVED);
  const bool any = std::ranges::any_of(items, [](const auto& entry) {
    return entry.second.quantity_received > Decimal();
  });
  return any ? std::string(PARTIAL) : status;
}

// Adds the accepted quantity to the order line; answers the over-receipt warning, if any.
std::optional<std::string> advance_order_line(db::Session& db, PurchaseOrderItem& item, const Decimal& accepted) {
  // Changes the caller's item as well as the row. A second receipt line for the same order line
  // therefore adds to the first, and order_status_after sees the new totals.
  item.quantity_received = item.quantity_received + accepted;
  db.execute("UPDATE purchase_order_items SET quantity_received = ? WHERE id = ?",
             quantity_text(item.quantity_received), item.id);
  // With 10 ordered, 8 received earlier and 5 accepted now, the total of 13 gives a warning; a
  // total of exactly 10 gives none.
  if (item.quantity_received <= item.quantity_ordered) return std::nullopt;
  return fmt::format("product {}: received {} against {} ordered (over-receipt) — allowed, not blocked",
                     item.product_id, _trim_decimal(item.quantity_received), _trim_decimal(item.quantity_ordered));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text{};
  for (const auto& part : parts) {
    // The separator goes in only once there is text, so the result does not begin with one.
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace

// The order of steps matters: checks, receipt and lines, landed costs, stock and order lines,
// order status, then the journal entry, which needs the finished value. Supplier and branch come
// from the order, not from the caller.
GoodsReceivedNote receive_goods(db::Session& db, std::int64_t po_id, const std::vector<ReceivedLineInput>& lines,
                                const std::optional<std::string>& delivery_ref, const User& user,
                                const std::vector<ChargeInput>& landed_costs) {
  if (lines.empty()) throw ValueError("receive_goods requires at least one line");
  const auto order = purchase_order_by_id(db, po_id);
  if (!order) throw ValueError(fmt::format("unknown po_id: {}", po_id));
  require_receivable(*order);
  // Working copy of the order's lines by id; the stock loop advances it and the new order status
  // is read from it.
  std::map<std::int64_t, PurchaseOrderItem> items{};
  for (auto& item : order_items(db, po_id)) items.emplace(item.id, item);
  // Every line and charge is checked before the first insert, so a refusal here leaves no
  // half-written receipt.
  for (const auto& line : lines) {
    require_quantities(line.quantity_received, line.quantity_rejected);
    require_unit_cost(line.unit_cost);
    (void)order_line(items, line.po_item_id, po_id);
  }
  for (const auto& charge : landed_costs) _validate(charge);

  const auto receipt =
      insert_receipt(db, order->business_id, order->branch_id.value(), order->supplier_id, po_id, delivery_ref, user);
  std::vector<GoodsReceivedItem> received{};
  // A line that gives no cost of its own takes the order line's, while a given cost replaces it
  // for this receipt only.
  for (const auto& line : lines) {
    const auto& item = items.at(line.po_item_id);
    received.push_back(insert_line(db, receipt.id,
                                   {.po_item_id = item.id,
                                    .product_id = item.product_id,
                                    .accepted = line.quantity_received,
                                    .rejected = line.quantity_rejected,
                                    .unit_cost = line.unit_cost.value_or(item.unit_cost),
                                    .rejection_reason = line.rejection_reason,
                                    .expiry_date = line.expiry_date,
                                    .batch_number = line.batch_number}));
  }
  ReceiptValue value;
  // Has to run before the stock loop, since move_into_stock values the units at each line's landed
  // unit cost.
  if (!landed_costs.empty()) {
    for (const auto& [line_id, share] : apply_estimates(db, receipt, received, landed_costs, user)) {
      value.landed = checked_add(value.landed, share);
    }
  }

  const auto reason = fmt::format("GRN {} against {}", receipt.label(), order->label());
  std::vector<std::string> warnings{};
  // Both calls take the accepted quantity, so stock and order progress advance together. An
  // over-receipt only collects a warning and the receipt goes on.
  for (const auto& line : received) {
    move_into_stock(db, receipt, line, reason, user, value);
    if (auto warning = advance_order_line(db, items.at(*line.po_item_id), line.quantity_received)) {
      warnings.push_back(std::move(*warning));
    }
  }
  // Comes after the loop because the status depends on the quantities it has just added to
  // `items`.
  const auto now = format_utc(utc_now());
  db.execute("UPDATE purchase_orders SET status = ?, updated_by = ?, updated_at = ? WHERE id = ?",
             order_status_after(items, order->status), user.id, now, po_id);
  // The warnings are known only after the loop, when the receipt row already exists, so they are
  // added to it as notes.
  if (!warnings.empty()) {
    db.execute("UPDATE goods_received_notes SET notes = ? WHERE id = ?", joined(warnings, "; "), receipt.id);
  }
  post_receipt(db, receipt, value,
               {.entry = fmt::format("Goods received {} against {}", receipt.label(), order->label()),
                .inventory = value.landed != 0 ? "Goods received incl. estimated landed costs" : "Goods received"},
               user);
  // Read again because the notes may have been written since `receipt` was loaded.
  return *receipt_by_id(db, receipt.id);
}

// The shorter route: no order to advance, no landed costs and no over-receipt warning. The
// business is the user's own, and supplier and branch come from the caller.
GoodsReceivedNote receive_goods_without_po(db::Session& db, std::int64_t supplier_id, std::int64_t branch_id,
                                           const std::vector<DirectReceivedLineInput>& lines,
                                           const std::optional<std::string>& delivery_ref, const User& user) {
  if (lines.empty()) throw ValueError("receive_goods_without_po requires at least one line");
  for (const auto& line : lines) {
    require_quantities(line.quantity_received, line.quantity_rejected);
    require_unit_cost(line.unit_cost);
  }
  const auto receipt = insert_receipt(db, user.business_id, branch_id, supplier_id, std::nullopt, delivery_ref, user);
  const auto reason = fmt::format("GRN {} (no PO)", receipt.label());
  ReceiptValue value;
  // Without charges the landed unit cost equals the unit cost, so a rounding difference can arise
  // only from fractional quantities. Each line is inserted and moved in one pass, as no cost has
  // to be spread over all of them first.
  for (const auto& line : lines) {
    const auto received = insert_line(db, receipt.id,
                                      {.product_id = line.product_id,
                                       .accepted = line.quantity_received,
                                       .rejected = line.quantity_rejected,
                                       .unit_cost = line.unit_cost,
                                       .rejection_reason = line.rejection_reason,
                                       .expiry_date = line.expiry_date,
                                       .batch_number = line.batch_number});
    move_into_stock(db, receipt, received, reason, user, value);
  }
  // value.landed is still 0 here, so the entry has no accrual line, and a receipt with nothing
  // payable posts nothing.
  post_receipt(db, receipt, value,
               {.entry = fmt::format("Goods received {} (no PO)", receipt.label()),
                .inventory = "Goods received (no PO)"},
               user);
  return *receipt_by_id(db, receipt.id);
}

}  // namespace tavrio::purchasing

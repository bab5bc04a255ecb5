/*
 * Raises purchase orders, by hand or from an approved supplier award, and takes them through
 * approval. create_purchase_order checks and prices the lines, writes the order as
 * PENDING_APPROVAL and opens an approval request; create_po_from_award goes through that same path
 * and then links the order to its requisition. Decisions made in the approval queue come back
 * through two hooks, which lead to approve_po and reject_po. Each of these operations makes
 * several writes, so they belong in one transaction of the caller's.
 */
#include "app/modules/purchasing/orders.hpp"

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"

namespace tavrio::purchasing {

namespace {

// Highest VAT rate accepted, in percent.
const Decimal kHundred = Decimal::from_units(100);

// One line's money with VAT kept apart: the order stores the two sums in separate columns, while
// the order line stores them added together.
struct LineAmounts {
  Money subtotal = 0;
  Money vat = 0;
};

// A quantity of 0 is refused but a unit cost of 0 passes, so free goods can be ordered. VAT rates
// of exactly 0 and 100 pass, and a line without a rate skips that test.
void require_in_range(const PoLineInput& line) {
  if (line.quantity_ordered <= Decimal()) throw ValueError("purchase order quantities must be greater than zero");
  require_three_places(line.quantity_ordered);
  if (line.unit_cost < 0) throw ValueError("unit costs cannot be negative");
  if (line.vat_rate && (*line.vat_rate < Decimal() || *line.vat_rate > kHundred)) {
    throw ValueError("a VAT rate must lie between 0 and 100");
  }
}

// VAT is worked per line on the rounded subtotal, never on the order total.
LineAmounts line_amounts(const PoLineInput& line) {
  // For 1.5 units at 1,000 the subtotal is 1,500, and at 18 percent the VAT is 270.
  LineAmounts amounts{.subtotal = _round_half_up(line.quantity_ordered, line.unit_cost)};
  // A missing rate and a rate of 0 both leave the VAT at 0.
  if (line.vat_rate && !line.vat_rate->is_zero()) {
    amounts.vat = _percent_of(amounts.subtotal, *line.vat_rate);
  }
  return amounts;
}

// Serves only the approval request's title, so a supplier that cannot be found gives a plain word
// there instead of stopping the order.
std::string supplier_name(db::Session& db, std::int64_t supplier_id) {
  return db.scalar_text("SELECT company_name FROM suppliers WHERE id = ?", supplier_id).value_or("supplier");
}

// Needs the stored order, since the request carries its id, label and total. The total includes
// VAT, so that is the amount put up for approval.
void open_approval_request(db::Session& db, const PurchaseOrder& order, const User& user) {
  (void)approvals::request_approval(
      db, PURCHASE_ORDER_ENTITY, order.id, order.total, user,
      {.title = fmt::format("PO {} — {} — UGX {}", order.label(), supplier_name(db, order.supplier_id),
                            format_money(order.total)),
       .link = fmt::format("/purchasing/orders/{}", order.id)});
}

// Serves two ends: refusing an unknown id, and reading an order back after a write so that the
// caller gets what the table now holds.
PurchaseOrder require_order(db::Session& db, std::int64_t po_id) {
  auto order = purchase_order_by_id(db, po_id);
  if (!order) throw ValueError(fmt::format("unknown po_id: {}", po_id));
  return *order;
}

// ---- Awards (the procurement records an order is raised from)

struct Award {
  // Used to mark the requisition as ordered once the order exists.
  std::int64_t requisition_id = 0;
  std::string requisition_number{};
  // Must equal the user's business, or no order is raised.
  std::int64_t requisition_business_id = 0;
  std::int64_t supplier_id = 0;
  // Empty when the rate is not for a catalogue product; such an award is refused, because an order
  // line needs a product.
  std::optional<std::int64_t> product_id{};
  Decimal quantity{};
  // Becomes the unit cost of the order line.
  Money rate = 0;
  std::string vat_treatment{};
};

// The inner joins give no row when the rate or the requisition is gone, just as for an unknown
// selection. create_po_from_award has already ruled out the unknown selection, so it can read an
// empty answer as a missing record.
std::optional<Award> award_records(db::Session& db, std::int64_t selection_id) {
  auto row = db.query(
      "SELECT q.id, q.requisition_number, q.business_id, r.supplier_id, r.product_id, r.quantity, r.rate, "
      "r.vat_treatment FROM supplier_selections s JOIN supplier_rates r ON r.id = s.supplier_rate_id "
      "JOIN requisitions q ON q.id = s.requisition_id WHERE s.id = ?",
      selection_id);
  if (!row.next()) return std::nullopt;
  return Award{.requisition_id = row.int64(0),
               .requisition_number = row.text(1),
               .requisition_business_id = row.int64(2),
               .supplier_id = row.int64(3),
               .product_id = row.optional_int64(4),
               .quantity = stored_decimal(row.text(5)),
               .rate = row.int64(6),
               .vat_treatment = row.text(7)};
}

// Keeps an award to one order by looking for the link that create_po_from_award writes. The status
// is not considered, so a cancelled order counts too. An order without a number is named by its
// id, such as "#12".
void require_award_not_ordered(db::Session& db, std::int64_t selection_id) {
  const auto number = db.scalar_text("SELECT COALESCE(po_number, '#' || id) FROM purchase_orders "
                                     "WHERE supplier_selection_id = ? ORDER BY id LIMIT 1",
                                     selection_id);
  if (number) throw ValueError(fmt::format("award #{} already became purchase order {}", selection_id, *number));
}

// ---- The decision hooks

void order_approved_in_queue(db::Session& db, const approvals::ApprovalRequest& request, const User& user) {
  (void)approve_po(db, request.entity_id, user);
}

// Acts only while the order is still waiting; one that is gone or already decided is left as it
// is.
void order_rejected_in_queue(db::Session& db, const approvals::ApprovalRequest& request, const User& user,
                             const std::string& reason) {
  const auto order = purchase_order_by_id(db, request.entity_id);
  if (order && order->status == PENDING_APPROVAL) (void)reject_po(db, order->id, reason, user);
}

}  // namespace

PurchaseOrder create_purchase_order(db::Session& db, std::int64_t supplier_id, std::int64_t branch_id,
                                    const std::vector<PoLineInput>& lines, const User& user) {
  if (lines.empty()) throw ValueError("create_purchase_order requires at least one line");
  for (const auto& line : lines) require_in_range(line);

  // Runs parallel to `lines`: amounts[i] belongs to lines[i], which the insert loop below relies
  // on.
  std::vector<LineAmounts> amounts{};
  Money subtotal = 0;
  Money vat = 0;
  for (const auto& line : lines) {
    amounts.push_back(line_amounts(line));
    subtotal = checked_add(subtotal, amounts.back().subtotal);
    vat = checked_add(vat, amounts.back().vat);
  }
  const auto total = checked_add(subtotal, vat);

  // Drawn only after the checks and the sums, so an order refused by them takes no number from the
  // sequence.
  const auto number = next_number(db, std::string(PURCHASE_ORDER_ENTITY), branch_id);
  const auto now = format_utc(utc_now());
  db.execute("INSERT INTO purchase_orders (business_id, branch_id, po_number, supplier_id, order_date, subtotal, "
             "vat_amount, total, status, created_by, updated_by, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             user.business_id, branch_id, number, supplier_id, format_date(accounting::computer_today()), subtotal,
             vat, total, PENDING_APPROVAL, user.id, user.id, now, now);
  // Must be read before the item inserts, which would change the last row id.
  const auto po_id = db.last_insert_rowid();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // The line total includes VAT, so 1,500 plus 270 is stored as 1,770. A missing rate is stored
    // as null, not as 0.
    db.execute("INSERT INTO purchase_order_items (po_id, product_id, quantity_ordered, unit_cost, vat_rate, "
               "line_total) VALUES (?, ?, ?, ?, ?, ?)",
               po_id, line.product_id, quantity_text(line.quantity_ordered), line.unit_cost,
               line.vat_rate ? std::optional(line.vat_rate->to_fixed(2)) : std::nullopt,
               checked_add(amounts[i].subtotal, amounts[i].vat));
  }
  const auto order = require_order(db, po_id);
  open_approval_request(db, order, user);
  return order;
}

// The checks go from the award outwards: it exists, is approved, has no order yet, still has its
// rate and requisition, belongs to the user's business and names a product. Nothing is written
// until all of them pass.
PurchaseOrder create_po_from_award(db::Session& db, std::int64_t selection_id, std::int64_t branch_id,
                                   const User& user) {
  // Gives three answers: no value for an unknown award, 0 for one not yet approved and 1 for an
  // approved one.
  const auto awarded = db.scalar_int64("SELECT approved_at IS NOT NULL FROM supplier_selections WHERE id = ?",
                                       selection_id);
  if (!awarded) throw ValueError(fmt::format("unknown supplier_selection_id: {}", selection_id));
  if (*awarded == 0) {
    throw ValueError("the supplier award has not been approved; it cannot become a purchase order yet");
  }
  require_award_not_ordered(db, selection_id);
  const auto award = award_records(db, selection_id);
  if (!award) throw ValueError("the award's rate or requisition no longer exists");
  if (award->requisition_business_id != user.business_id) {
    throw approvals::ApprovalForbidden("requisition belongs to another business");
  }
  if (!award->product_id) throw ValueError("the awarded rate is not for a catalogue product; raise the order by hand");

  const bool taxed = award->vat_treatment == "exclusive" || award->vat_treatment == "inclusive";
  // Uses the same path as an order raised by hand, with the same line checks, numbering and
  // approval request. The award's approval does not stand in for the order's own.
  const auto order = create_purchase_order(
      db, award->supplier_id, branch_id,
      {{.product_id = *award->product_id,
        .quantity_ordered = award->quantity,
        .unit_cost = award->rate,
        .vat_rate = taxed ? default_tax_rate(db, user.business_id, "vat") : std::nullopt}},
      user);
  // create_purchase_order knows nothing of awards, so the link is added once the order has an id.
  // The supplier_selection_id set here is what require_award_not_ordered finds on a second
  // attempt.
  db.execute("UPDATE purchase_orders SET requisition_id = ?, supplier_selection_id = ?, notes = ? WHERE id = ?",
             award->requisition_id, selection_id,
             fmt::format("From requisition {}, award #{}", award->requisition_number, selection_id), order.id);
  db.execute("UPDATE requisitions SET status = 'ordered', updated_by = ?, updated_at = ? WHERE id = ?", user.id,
             format_utc(utc_now()), award->requisition_id);
  // `order` was read before the link and notes were written, so it is read again.
  return require_order(db, order.id);
}

// Reached directly or from the queue through order_approved_in_queue. The order must still be
// waiting, and the approval engine is asked as well before the status changes, so the permission
// alone is not enough.
PurchaseOrder approve_po(db::Session& db, std::int64_t po_id, const User& user) {
  _require_permission(db, user, "purchasing.approve");
  const auto order = require_order(db, po_id);
  if (order.status != PENDING_APPROVAL) {
    throw ValueError(fmt::format("purchase order {} is {}, not waiting for approval", order.label(),
                                 ascii_lower(order_status_words(order.status))));
  }
  (void)approvals::require_approved(db, PURCHASE_ORDER_ENTITY, order.id, std::string("purchase order"));
  const auto now = format_utc(utc_now());
  db.execute("UPDATE purchase_orders SET status = ?, approved_by = ?, approved_at = ?, updated_by = ?, "
             "updated_at = ? WHERE id = ?",
             APPROVED, user.id, now, user.id, now, order.id);
  return require_order(db, order.id);
}

// Cancels the order first and its approval request second, giving the reason to both. By the time
// the request is cancelled the order is no longer pending, which is the state
// order_rejected_in_queue tests for.
PurchaseOrder reject_po(db::Session& db, std::int64_t po_id, const std::string& reason, const User& user) {
  _require_permission(db, user, "purchasing.approve");
  if (reason.empty()) throw ValueError("reject_po requires a reason");
  const auto order = require_order(db, po_id);
  db.execute("UPDATE purchase_orders SET status = ?, notes = ?, updated_by = ?, updated_at = ? WHERE id = ?",
             CANCELLED, "Rejected: " + reason, user.id, format_utc(utc_now()), order.id);
  (void)approvals::cancel(db, PURCHASE_ORDER_ENTITY, order.id, &user, reason);
  return require_order(db, order.id);
}

// Takes the supplier's unit cost, not the landed one, from receipts with or without an order.
// Between lines received at the same moment the higher line id wins.
std::optional<Money> last_purchase_cost(db::Session& db, std::int64_t business_id, std::int64_t product_id) {
  return db.scalar_int64("SELECT i.unit_cost FROM goods_received_items i "
                         "JOIN goods_received_notes n ON n.id = i.grn_id "
                         "WHERE n.business_id = ? AND i.product_id = ? "
                         "ORDER BY n.received_at DESC, i.id DESC LIMIT 1",
                         business_id, product_id);
}

// A user without a role is refused without a lookup.
void _require_permission(db::Session& db, const User& user, const std::string& code) {
  const bool held = user.role_id && role_holds(db, *user.role_id, code);
  if (!held) throw approvals::ApprovalForbidden("Missing permission: " + code);
}

// A scope without a branch makes the last condition true for every row, so the count covers all
// branches of the business. The status is written out in the SQL, so a change to PENDING_APPROVAL
// has to be made here too.
std::int64_t count_orders_to_approve(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db,
                       "SELECT COUNT(*) FROM purchase_orders WHERE business_id = ?1 AND status = 'pending_approval' "
                       "AND (?2 IS NULL OR branch_id = ?2)",
                       cap, scope.business_id, scope.branch_id);
}

// The entity type is the constant that open_approval_request also passes, which ties those
// requests to these two hooks.
approvals::EntityHandler purchase_order_entity() {
  return {.entity_type = std::string(PURCHASE_ORDER_ENTITY),
          .label = "Purchase order",
          .on_approved = order_approved_in_queue,
          .on_rejected = order_rejected_in_queue,
          .amount_hint = "PO total incl. VAT"};
}

}  // namespace tavrio::purchasing

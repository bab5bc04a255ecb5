/*
 * Takes a requisition from its first entry through approval and the stock check to an RFQ sent to
 * suppliers. Creation validates the lines, stores them with a snapshot of the stock on hand and
 * asks for approval; an open request holds the requisition until the handler at the end settles
 * it. Without any request, the stock check picks the next status from the snapshots. Sending an
 * RFQ requires the approval to be satisfied and moves the status on. The lookups and the quantity
 * rounding also serve the supplier rates, so both sides follow the same rules.
 */
#include "app/modules/procurement/requisitions.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::procurement {

namespace {

// Requisitions and RFQs draw their numbers from separate sequences, named by these keys.
constexpr std::string_view kRequisitionSequence = "requisition";
constexpr std::string_view kRfqSequence = "rfq";
// Decimal places kept for quantities, on requisition lines and supplier rates alike, since both go
// through procurement_quantity.
constexpr int kQuantityPlaces = 4;

std::optional<std::string> optional_date_text(const std::optional<Date>& day) {
  return day ? std::optional(format_date(*day)) : std::nullopt;
}

// Without a user the COALESCE keeps the previous updated_by, which suits moves no person made. The
// old status is not looked at, so the caller decides whether the move is allowed; settle_awaiting
// is the guarded variant.
void set_status(db::Session& db, std::int64_t requisition_id, std::string_view status,
                std::optional<std::int64_t> user_id) {
  db.execute("UPDATE requisitions SET status = ?, updated_by = COALESCE(?, updated_by), updated_at = ? WHERE id = ?",
             status, user_id, format_utc(utc_now()), requisition_id);
}

// Moves a requisition held by its approval from "awaiting_approval" to the decision's status.
void settle_awaiting(db::Session& db, std::int64_t requisition_id, std::string_view status, const User& decider) {
  // The condition on the old status means a decision changes nothing once the requisition has left
  // "awaiting_approval".
  db.execute("UPDATE requisitions SET status = ?, updated_by = ?, updated_at = ? WHERE id = ? AND status = ?", status,
             decider.id, format_utc(utc_now()), requisition_id, AWAITING_APPROVAL);
}

// A line's numbers after checking: the quantity at its stored precision and the cost per unit in
// whole shillings. Both the total and the stored rows use these, so they agree.
struct WrittenLine {
  Decimal quantity{};
  Money estimated_cost = 0;
};

// The quantity is rounded before it is tested, so 0.00001 counts as 0 and is refused. A cost of
// zero is accepted, a fraction of a shilling is not.
WrittenLine checked_line(const RequisitionLineInput& line) {
  const auto quantity = procurement_quantity(line.quantity);
  if (quantity <= Decimal{}) throw ValueError("requisition line quantity must be greater than zero");
  const auto cost = as_money(line.estimated_cost);
  if (cost < 0) throw ValueError("requisition line estimated cost cannot be negative");
  return {quantity, cost};
}

// Each line's quantity × estimated cost rounded half up to a shilling, summed.
Money estimated_total(const std::vector<WrittenLine>& lines) {
  try {
    Money total = 0;
    // Rounding happens per line, so two lines of 0.5 at 333 give 167 + 167 = 334, not the 333 of a
    // sum rounded once.
    for (const auto& line : lines) total = checked_add(total, apply_rate(line.estimated_cost, line.quantity));
    return total;
  } catch (const std::overflow_error&) {
    // The checked arithmetic reports overflow as std::overflow_error; it is turned into a
    // ValueError so that the user gets a sentence like the other refusals.
    throw ValueError("the requisition's estimated total is too large");
  }
}

Decimal snapshot_of(db::Session& db, std::optional<std::int64_t> product_id, std::optional<std::int64_t> branch_id) {
  // A free-text line or an unknown branch is recorded as zero stock, which keeps is_fillable from
  // counting it.
  if (!product_id || !branch_id) return {};
  return Decimal::from_units(inventory::current_stock(db, *product_id, *branch_id));
}

// Compares with the stock noted when the requisition was made, not with today's. Having exactly
// the requested quantity is enough.
bool is_fillable(const RequisitionItem& item) {
  return item.product_id && item.stock_available_at_request && *item.stock_available_at_request >= item.quantity;
}

// Keeps the first occurrence of each id: 7, 3, 7 becomes 7, 3. The set answers whether an id was
// seen, while the vector preserves the caller's order.
std::vector<std::int64_t> distinct_in_order(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> distinct;
  std::set<std::int64_t> seen;
  for (const auto id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  return distinct;
}

}  // namespace

// Refuses a fraction instead of rounding it: 1500 passes, 1500.5 does not. Negative values pass,
// so callers that forbid them test the sign themselves.
Money as_money(const Decimal& value) {
  if (value.millionths() % Decimal::kScale != 0) throw ValueError(std::string(MONEY_REFUSAL));
  return value.millionths() / Decimal::kScale;
}

// Goes through text to drop the extra places: 2.50004 is written as "2.5000" and read back as 2.5.
// The value() call relies on to_fixed producing text that parse accepts.
Decimal procurement_quantity(const Decimal& value) {
  return Decimal::parse(value.to_fixed(kQuantityPlaces)).value();
}

// The user's own branch wins over the employee's. An employee of another business, an unknown one
// and one without a branch all give nothing.
std::optional<std::int64_t> employee_branch_id(db::Session& db, const User& user,
                                               std::optional<std::int64_t> employee_id) {
  if (user.branch_id) return user.branch_id;
  if (!employee_id) return std::nullopt;
  auto row = db.query("SELECT branch_id FROM employees WHERE id = ? AND business_id = ?", *employee_id,
                      user.business_id);
  return row.next() ? row.optional_int64(0) : std::nullopt;
}

Requisition create_requisition(db::Session& db, const RequisitionCreate& input, const User& user) {
  if (input.lines.empty()) throw ValueError("a requisition requires at least one line");
  if (input.lines.size() > MAX_REQUISITION_LINES) {
    throw ValueError(fmt::format("a requisition holds at most {} lines", MAX_REQUISITION_LINES));
  }
  // All lines are checked and totalled before the number is drawn and the first row written, so a
  // bad last line leaves nothing behind.
  std::vector<WrittenLine> checked;
  checked.reserve(input.lines.size());
  for (const auto& line : input.lines) checked.push_back(checked_line(line));
  const auto total = estimated_total(checked);

  const auto number = next_number(db, std::string(kRequisitionSequence), user.branch_id);
  db.execute(
      "INSERT INTO requisitions (business_id, requisition_number, employee_id, department_id, job_id, customer_id, "
      "date, required_date, priority, reason, status, created_by, updated_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      user.business_id, number, input.employee_id, input.department_id, input.job_id, input.customer_id,
      format_date(local_today()), optional_date_text(input.required_date), input.priority, trimmed(input.reason),
      PENDING_STOCK_CHECK, user.id, user.id);
  const auto requisition_id = db.last_insert_rowid();

  // This branch is only for the stock snapshot and may come from the employee; the requisition
  // number above uses the user's own branch.
  const auto branch_id = employee_branch_id(db, user, input.employee_id);
  for (std::size_t i = 0; i < input.lines.size(); ++i) {
    const auto& line = input.lines[i];
    // checked was filled in the order of input.lines, so the same index gives the matching
    // numbers.
    const auto& values = checked[i];
    db.execute(
        "INSERT INTO requisition_items (requisition_id, product_id, description, specification, quantity, unit, "
        "estimated_cost, stock_available_at_request) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        requisition_id, line.product_id, trimmed(line.description), line.specification, values.quantity.to_string(),
        line.unit, values.estimated_cost, snapshot_of(db, line.product_id, branch_id).to_string());
  }

  // Asked for once the lines are stored, with the rounded total as the amount to approve. The
  // entity id is what brings the decision back to this requisition through the handler.
  const auto request = approvals::request_approval(
      db, REQUISITION_ENTITY, requisition_id, total, user,
      {.title = fmt::format("Requisition {} — estimated UGX {}", number, format_money(total)),
       .link = std::string(REQUISITIONS_PAGE)});
  // Only an open request holds the requisition; in other cases no status is set here. Passing no
  // user leaves the creator as updated_by.
  if (request && request->is_open()) set_status(db, requisition_id, AWAITING_APPROVAL, std::nullopt);
  return find_requisition(db, requisition_id).value();
}

std::vector<RequisitionItem> check_stock_first(db::Session& db, std::int64_t requisition_id) {
  const auto requisition = find_requisition(db, requisition_id);
  if (!requisition) throw ValueError("requisition not found");
  std::vector<RequisitionItem> fillable;
  const auto items = requisition_items(db, requisition_id);
  std::ranges::copy_if(items, std::back_inserter(fillable), is_fillable);
  // Any request, even one already decided, means the approval governs the status, so the check
  // then reports the fillable lines without moving the requisition.
  if (!approvals::latest_request(db, REQUISITION_ENTITY, requisition_id)) {
    // With three lines, three fillable ones lead to AWAITING_STOCK_ISSUE, none to AWAITING_RFQ,
    // and one or two to PARTIAL_STOCK_ISSUE.
    const auto status = fillable.size() == items.size() ? AWAITING_STOCK_ISSUE
                        : fillable.empty()              ? AWAITING_RFQ
                                                        : PARTIAL_STOCK_ISSUE;
    set_status(db, requisition_id, status, std::nullopt);
  }
  return fillable;
}

// The requisition must belong to the user's business and pass require_approved, which throws
// otherwise. The status moves to RFQ_SENT last, after the RFQ and its supplier rows exist.
Rfq create_rfq(db::Session& db, std::int64_t requisition_id, const std::vector<std::int64_t>& supplier_ids,
               std::optional<Date> closing_date, const User& user) {
  if (supplier_ids.empty()) throw ValueError("an RFQ requires at least one supplier");
  const auto requisition = requisition_for_user(db, requisition_id, user);
  (void)approvals::require_approved(db, REQUISITION_ENTITY, requisition.id, std::string(REQUISITION_ENTITY));
  // A supplier named twice gets one rfq_suppliers row.
  const auto suppliers = distinct_in_order(supplier_ids);
  // The whole list is checked before a number is drawn, so one ineligible supplier refuses the RFQ
  // with nothing written.
  for (const auto supplier_id : suppliers) {
    if (!supplier_is_eligible(db, user.business_id, supplier_id)) {
      throw ValueError("that supplier is not active and cannot be added to an RFQ");
    }
  }
  const auto number = next_number(db, std::string(kRfqSequence), user.branch_id);
  db.execute(
      "INSERT INTO rfqs (business_id, rfq_number, requisition_id, date_sent, closing_date, status, created_by, "
      "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      user.business_id, number, requisition.id, format_date(local_today()), optional_date_text(closing_date),
      RFQ_STATUS_SENT, user.id, user.id);
  const auto rfq_id = db.last_insert_rowid();
  // Taken once, so all suppliers of the RFQ carry the same sending time.
  const auto sent_at = format_utc(utc_now());
  for (const auto supplier_id : suppliers) {
    db.execute("INSERT INTO rfq_suppliers (rfq_id, supplier_id, sent_at, no_response) VALUES (?, ?, ?, 0)", rfq_id,
               supplier_id, sent_at);
  }
  set_status(db, requisition.id, RFQ_SENT, user.id);
  return find_rfq(db, user.business_id, rfq_id).value();
}

// Looks at the id alone; requisition_for_user adds the check of the business.
std::optional<Requisition> find_requisition(db::Session& db, std::int64_t requisition_id) {
  return db::first_of(db::rows_of<Requisition>(
      db, requisition_from_row, fmt::format("SELECT {} FROM requisitions q WHERE q.id = ?", REQUISITION_COLUMNS),
      requisition_id));
}

// A missing requisition is a ValueError, while one of another business is a 403, so callers can
// tell the two apart.
Requisition requisition_for_user(db::Session& db, std::int64_t requisition_id, const User& user) {
  auto requisition = find_requisition(db, requisition_id);
  if (!requisition) throw ValueError("requisition not found");
  if (requisition->business_id != user.business_id) throw HttpError(403, "requisition belongs to another business");
  return *requisition;
}

// Ordering by id returns the lines in the order create_requisition wrote them.
std::vector<RequisitionItem> requisition_items(db::Session& db, std::int64_t requisition_id) {
  return db::rows_of<RequisitionItem>(
      db, requisition_item_from_row,
      fmt::format("SELECT {} FROM requisition_items i WHERE i.requisition_id = ? ORDER BY i.id",
                  REQUISITION_ITEM_COLUMNS),
      requisition_id);
}

std::optional<RequisitionItem> find_requisition_item(db::Session& db, std::int64_t item_id) {
  return db::first_of(db::rows_of<RequisitionItem>(
      db, requisition_item_from_row,
      fmt::format("SELECT {} FROM requisition_items i WHERE i.id = ?", REQUISITION_ITEM_COLUMNS), item_id));
}

// Newest RFQ first, unlike the lines above.
std::vector<Rfq> requisition_rfqs(db::Session& db, std::int64_t requisition_id) {
  return db::rows_of<Rfq>(db, rfq_from_row,
                      fmt::format("SELECT {} FROM rfqs f WHERE f.requisition_id = ? ORDER BY f.id DESC", RFQ_COLUMNS),
                      requisition_id);
}

// An RFQ of another business looks the same as a missing one, so record_supplier_rate answers "RFQ
// not found" to both.
std::optional<Rfq> find_rfq(db::Session& db, std::int64_t business_id, std::int64_t rfq_id) {
  return db::first_of(db::rows_of<Rfq>(
      db, rfq_from_row, fmt::format("SELECT {} FROM rfqs f WHERE f.id = ? AND f.business_id = ?", RFQ_COLUMNS), rfq_id,
      business_id));
}

// An unknown, inactive or foreign supplier gives no row and therefore false, without saying which
// it was. It guards both sending an RFQ and recording a rate.
bool supplier_is_eligible(db::Session& db, std::int64_t business_id, std::int64_t supplier_id) {
  return db.scalar_int64("SELECT 1 FROM suppliers WHERE id = ? AND business_id = ? AND is_active = 1", supplier_id,
                         business_id)
      .has_value();
}

// Both decisions go through settle_awaiting and record the decider as updated_by. The text passed
// with a rejection is not stored on the requisition.
approvals::EntityHandler requisition_approval_entity() {
  return {.entity_type = std::string(REQUISITION_ENTITY),
          .label = "Purchase requisition",
          .on_approved =
              [](db::Session& db, const approvals::ApprovalRequest& request, const User& user) {
                settle_awaiting(db, request.entity_id, APPROVED, user);
              },
          .on_rejected =
              [](db::Session& db, const approvals::ApprovalRequest& request, const User& user, const std::string&) {
                settle_awaiting(db, request.entity_id, REJECTED, user);
              },
          .amount_hint = "Estimated total"};
}

}  // namespace tavrio::procurement

/*
 * Reads purchase orders, receipts and their lines from the database into plain records, and does
 * the rounding that purchasing amounts share. Lookups pair a fixed column list with a function
 * that reads the row by position, so the two must change together. Decimal columns pass through
 * stored_decimal, which stops on damaged text instead of guessing a value. The arithmetic works on
 * integer millionths in a wider type and rounds at the end. The SQL builders repeat part of it on
 * thousandths and depend on the three-place text that quantity_text writes.
 */
#include "app/modules/purchasing/tables.hpp"

#include <stdexcept>

#include "app/base/errors.hpp"
#include "app/base/rounding.hpp"
#include "app/base/status_words.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::purchasing {

namespace {

// One thousandth expressed in millionths, the unit Decimal counts in: 1,000,000 / 1000 = 1000.
constexpr std::int64_t kThousandth = Decimal::kScale / 1000;

// A NULL column stays nothing rather than becoming zero; text that is present but not a number
// still throws.
std::optional<Decimal> optional_stored_decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return stored_decimal(*text);
}

// Positions follow the SELECT in order_items. A column added in the middle there shifts the ones
// after it here, and the compiler cannot notice.
PurchaseOrderItem order_item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .po_id = row.int64(1),
          .product_id = row.int64(2),
          .quantity_ordered = stored_decimal(row.text(3)),
          .quantity_received = stored_decimal(row.text(4)),
          .unit_cost = row.int64(5),
          .vat_rate = optional_stored_decimal(row.optional_text(6)),
          .line_total = row.int64(7)};
}

// Shared by the receipt lookups and read by position in receipt_from_row. The trailing space
// matters, since the WHERE clause is appended directly.
constexpr const char* kReceiptColumns =
    "SELECT id, business_id, branch_id, grn_number, po_id, supplier_id, delivery_note_ref, received_by, "
    "received_at, notes FROM goods_received_notes ";

GoodsReceivedNote receipt_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .branch_id = row.optional_int64(2),
          .grn_number = row.optional_text(3),
          .po_id = row.optional_int64(4),
          .supplier_id = row.int64(5),
          .delivery_note_ref = row.optional_text(6),
          .received_by = row.optional_int64(7),
          .received_at = row.optional_text(8),
          .notes = row.optional_text(9)};
}

// Positions follow the SELECT in receipt_items. A line without an order line has no po_item_id.
GoodsReceivedItem receipt_item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .grn_id = row.int64(1),
          .po_item_id = row.optional_int64(2),
          .product_id = row.int64(3),
          .quantity_received = stored_decimal(row.text(4)),
          .quantity_rejected = stored_decimal(row.text(5)),
          .unit_cost = row.int64(6),
          .rejection_reason = row.optional_text(7),
          .expiry_date = row.optional_text(8),
          .batch_number = row.optional_text(9),
          .landed_cost_total = row.int64(10),
          .landed_unit_cost = row.int64(11)};
}

}  // namespace

// Listings append their own WHERE and ORDER BY, and purchase_order_from_row reads the columns in
// this order. The string is built at run time during start-up, so static initialisers in other
// source files must not rely on it.
const std::string PURCHASE_ORDER_COLUMNS =
    "SELECT id, business_id, branch_id, po_number, supplier_id, order_date, expected_date, subtotal, vat_amount, "
    "total, status, approved_by, approved_at, notes, requisition_id, supplier_selection_id, created_by "
    "FROM purchase_orders ";

PurchaseOrder purchase_order_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .branch_id = row.optional_int64(2),
          .po_number = row.optional_text(3),
          .supplier_id = row.int64(4),
          .order_date = row.optional_text(5),
          .expected_date = row.optional_text(6),
          .subtotal = row.int64(7),
          .vat_amount = row.int64(8),
          .total = row.int64(9),
          .status = row.text(10),
          .approved_by = row.optional_int64(11),
          .approved_at = row.optional_text(12),
          .notes = row.optional_text(13),
          .requisition_id = row.optional_int64(14),
          .supplier_selection_id = row.optional_int64(15),
          .created_by = row.optional_int64(16)};
}

// Only the partial status gets its own wording here; the others take theirs from the shared
// status_words.
std::string order_status_words(std::string_view status) { return status_words(status, {{PARTIAL, "Partly received"}}); }

// The id stands in only when the number is absent: order 12 without one reads "#12", whereas an
// empty stored number would be shown as empty.
std::string PurchaseOrder::label() const { return po_number.value_or("#" + std::to_string(id)); }
std::string GoodsReceivedNote::label() const { return grn_number.value_or("#" + std::to_string(id)); }

std::optional<PurchaseOrder> purchase_order_by_id(db::Session& db, std::int64_t po_id) {
  return db::first_of(
      db::rows_of<PurchaseOrder>(db, purchase_order_from_row, PURCHASE_ORDER_COLUMNS + "WHERE id = ?", po_id));
}

// Both conditions sit in the query, so an order of another business comes back as nothing, with no
// separate ownership check for the caller to forget.
std::optional<PurchaseOrder> find_purchase_order(db::Session& db, std::int64_t business_id, std::int64_t po_id) {
  return db::first_of(db::rows_of<PurchaseOrder>(db, purchase_order_from_row,
                                                 PURCHASE_ORDER_COLUMNS + "WHERE id = ? AND business_id = ?", po_id,
                                                 business_id));
}

std::vector<PurchaseOrderItem> order_items(db::Session& db, std::int64_t po_id) {
  return db::rows_of<PurchaseOrderItem>(db, order_item_from_row,
                                        "SELECT id, po_id, product_id, quantity_ordered, quantity_received, "
                                        "unit_cost, vat_rate, line_total FROM purchase_order_items "
                                        "WHERE po_id = ? ORDER BY id",
                                        po_id);
}

std::optional<GoodsReceivedNote> receipt_by_id(db::Session& db, std::int64_t grn_id) {
  return db::first_of(
      db::rows_of<GoodsReceivedNote>(db, receipt_from_row, std::string(kReceiptColumns) + "WHERE id = ?", grn_id));
}

std::optional<GoodsReceivedNote> find_receipt(db::Session& db, std::int64_t business_id, std::int64_t grn_id) {
  return db::first_of(db::rows_of<GoodsReceivedNote>(
      db, receipt_from_row, std::string(kReceiptColumns) + "WHERE id = ? AND business_id = ?", grn_id, business_id));
}

std::vector<GoodsReceivedItem> receipt_items(db::Session& db, std::int64_t grn_id) {
  return db::rows_of<GoodsReceivedItem>(
      db, receipt_item_from_row,
      "SELECT id, grn_id, po_item_id, product_id, quantity_received, quantity_rejected, unit_cost, "
      "rejection_reason, expiry_date, batch_number, landed_cost_total, landed_unit_cost FROM goods_received_items "
      "WHERE grn_id = ? ORDER BY id",
      grn_id);
}

// The id settles receipts with the same time, later ones first. SQLite sorts NULL lowest, so
// receipts without a received_at come last.
std::vector<GoodsReceivedNote> order_receipts(db::Session& db, std::int64_t po_id) {
  return db::rows_of<GoodsReceivedNote>(
      db, receipt_from_row, std::string(kReceiptColumns) + "WHERE po_id = ? ORDER BY received_at DESC, id DESC",
      po_id);
}

Money _round_half_up(const Decimal& value) { return value.round_to_money(Rounding::HalfUp); }

Money _round_half_up(const Decimal& quantity, Money unit_cost) {
  // Widened before multiplying, because millionths times a cost can outgrow 64 bits even when the
  // final amount fits. For 2.5 at 333: 2,500,000 × 333 = 832,500,000, divided by 1,000,000 is
  // 832.5, which rounds to 833.
  const auto product = static_cast<WideInt>(quantity.millionths()) * unit_cost;
  return narrow_to_int64(divide_rounded_wide(product, Decimal::kScale, Rounding::HalfUp), "amount out of range");
}

// Treats the percentage as a quantity of the amount: 18% of 1,525 is 0.18 × 1,525 = 274.5, so 275.
// A percentage with up to four decimals divides by 100 exactly in millionths, leaving the last
// step as the only rounding; with more decimals the division rounds as well.
Money _percent_of(Money amount, const Decimal& percent) {
  return _round_half_up(percent.divide(Decimal::from_units(100), Rounding::HalfUp), amount);
}

// The amount is scaled up to cancel the millionths in the quantity: 1,001 over 2 becomes
// 1,001,000,000 / 2,000,000 = 500.5, so 501. Zero is not checked here, so callers must rule it out
// first.
Money _round_half_up_per_unit(Money amount, const Decimal& quantity) {
  const auto numerator = static_cast<WideInt>(amount) * Decimal::kScale;
  return narrow_to_int64(divide_rounded_wide(numerator, quantity.millionths(), Rounding::HalfUp),
                         "amount out of range");
}

// Borrows the money rounding for a count of units: 2.499 gives 2 and 2.5 gives 3. Rounding lines
// separately can differ from rounding their sum, as two lines of 0.5 give 2 while their total is
// 1.
std::int64_t whole_units(const Decimal& quantity) { return _round_half_up(quantity); }

// Call it before quantity_text, which would otherwise write a different value from the one
// entered. 2.5 is 2,500,000 millionths and leaves no remainder by 1000; 1.2345 is 1,234,500,
// leaves 500 and is refused.
void require_three_places(const Decimal& quantity) {
  if (quantity.millionths() % kThousandth != 0) throw ValueError("quantities have at most three decimals");
}

// The trailing zeros are needed: thousandths_sql only drops the point, so "2.5" would count as 25
// thousandths instead of 2500.
std::string quantity_text(const Decimal& quantity) { return quantity.to_fixed(3); }

// Throws runtime_error rather than ValueError, because bad text in a stored column is damaged
// data, not something a user typed and could correct.
Decimal stored_decimal(std::string_view text) {
  const auto value = Decimal::parse(text);
  if (!value) throw std::runtime_error("damaged purchasing row: not a number: " + std::string(text));
  return *value;
}

std::string _trim_decimal(const Decimal& value) { return value.to_string(); }

std::string thousandths_sql(std::string_view quantity_column) {
  return "CAST(REPLACE(" + std::string(quantity_column) + ", '.', '') AS INTEGER)";
}

// Undoes the scaling after a query: 2500 × 1000 = 2,500,000 millionths, which is 2.5.
Decimal from_thousandths(std::int64_t thousandths) { return Decimal::from_millionths(thousandths * kThousandth); }

// Adding 500 before the integer division rounds halves up: 2.500 at 333 gives 2500 × 333 + 500 =
// 833,000, divided by 1000 is 833, matching _round_half_up. Below zero it would not match, as the
// division drops the fraction towards zero: −832,500 + 500 gives −832, not −833. The outer
// parentheses let the expression sit inside a larger one such as a SUM.
std::string rounded_value_sql(std::string_view quantity_column, std::string_view cost_column) {
  return "((" + thousandths_sql(quantity_column) + " * " + std::string(cost_column) + " + 500) / 1000)";
}

// Should several rows be marked as default, the lowest id wins, so the answer is stable. No
// default row gives nothing, which callers can tell from a stored rate of zero.
std::optional<Decimal> default_tax_rate(db::Session& db, std::int64_t business_id, std::string_view tax_type) {
  const auto rate = db.scalar_text("SELECT rate FROM tax_rates WHERE business_id = ? AND tax_type = ? "
                                   "AND is_default = 1 ORDER BY id LIMIT 1",
                                   business_id, std::string(tax_type));
  if (!rate) return std::nullopt;
  return stored_decimal(*rate);
}

}  // namespace tavrio::purchasing

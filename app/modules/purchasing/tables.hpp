#pragma once
// The purchasing documents as plain records, and the arithmetic every purchasing operation shares.
//
// Quantities are exact decimals with at most three places, stored as text with all three ("2.500"); money is whole
// shillings. Every money product (quantity × cost, amount × percent) is worked exactly and rounded once, halves
// away from zero, per line before it is summed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
class Query;
class Session;
}  // namespace tavrio::db

namespace tavrio::purchasing {

inline constexpr std::string_view PURCHASE_ORDER_ENTITY = "purchase_order";
inline constexpr std::string_view SOURCE_MODULE = "purchasing";

// Order statuses, in the order the order list offers them.
inline constexpr std::string_view DRAFT = "draft";
inline constexpr std::string_view PENDING_APPROVAL = "pending_approval";
inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view PARTIAL = "partial";
inline constexpr std::string_view RECEIVED = "received";
inline constexpr std::string_view CANCELLED = "cancelled";
inline constexpr std::string_view ORDER_STATUSES[] = {DRAFT, PENDING_APPROVAL, APPROVED, PARTIAL, RECEIVED, CANCELLED};

// An order's status in words: "pending_approval" reads "Waiting for approval", "partial" "Partly received".
[[nodiscard]] std::string order_status_words(std::string_view status);

struct PurchaseOrder {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::optional<std::string> po_number{};
  std::int64_t supplier_id = 0;
  std::optional<std::string> order_date{};
  std::optional<std::string> expected_date{};
  Money subtotal = 0;
  Money vat_amount = 0;
  Money total = 0;
  std::string status{};
  std::optional<std::int64_t> approved_by{};
  std::optional<std::string> approved_at{};
  std::optional<std::string> notes{};
  std::optional<std::int64_t> requisition_id{};
  std::optional<std::int64_t> supplier_selection_id{};
  std::optional<std::int64_t> created_by{};

  // The number, or "#{id}" for an order without one.
  [[nodiscard]] std::string label() const;
};

struct PurchaseOrderItem {
  std::int64_t id = 0;
  std::int64_t po_id = 0;
  std::int64_t product_id = 0;
  Decimal quantity_ordered{};
  Decimal quantity_received{};
  Money unit_cost = 0;
  std::optional<Decimal> vat_rate{};
  Money line_total = 0;
};

struct GoodsReceivedNote {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::optional<std::string> grn_number{};
  std::optional<std::int64_t> po_id{};
  std::int64_t supplier_id = 0;
  std::optional<std::string> delivery_note_ref{};
  std::optional<std::int64_t> received_by{};
  std::optional<std::string> received_at{};
  std::optional<std::string> notes{};

  [[nodiscard]] std::string label() const;
};

struct GoodsReceivedItem {
  std::int64_t id = 0;
  std::int64_t grn_id = 0;
  std::optional<std::int64_t> po_item_id{};
  std::int64_t product_id = 0;
  Decimal quantity_received{};
  Decimal quantity_rejected{};
  Money unit_cost = 0;
  std::optional<std::string> rejection_reason{};
  std::optional<std::string> expiry_date{};
  std::optional<std::string> batch_number{};
  Money landed_cost_total = 0;
  Money landed_unit_cost = 0;
};

// ---- Lookups by id alone (the screens scope by business first)

[[nodiscard]] std::optional<PurchaseOrder> purchase_order_by_id(db::Session& db, std::int64_t po_id);
[[nodiscard]] std::optional<PurchaseOrder> find_purchase_order(db::Session& db, std::int64_t business_id,
                                                               std::int64_t po_id);
// The order's lines by id.
[[nodiscard]] std::vector<PurchaseOrderItem> order_items(db::Session& db, std::int64_t po_id);
[[nodiscard]] std::optional<GoodsReceivedNote> receipt_by_id(db::Session& db, std::int64_t grn_id);
[[nodiscard]] std::optional<GoodsReceivedNote> find_receipt(db::Session& db, std::int64_t business_id,
                                                            std::int64_t grn_id);
// The receipt's lines by id.
[[nodiscard]] std::vector<GoodsReceivedItem> receipt_items(db::Session& db, std::int64_t grn_id);
// The order's receipts, newest received first.
[[nodiscard]] std::vector<GoodsReceivedNote> order_receipts(db::Session& db, std::int64_t po_id);

// The columns and row mappings behind the lookups, for the screens' own listings.
extern const std::string PURCHASE_ORDER_COLUMNS;  // "SELECT ... FROM purchase_orders "
[[nodiscard]] PurchaseOrder purchase_order_from_row(const db::Query& row);

// ---- Arithmetic

// The decimal rounded to whole shillings, halves away from zero.
[[nodiscard]] Money _round_half_up(const Decimal& value);
// quantity × unit cost, exact, rounded once.
[[nodiscard]] Money _round_half_up(const Decimal& quantity, Money unit_cost);
// amount × percent ÷ 100, rounded once.
[[nodiscard]] Money _percent_of(Money amount, const Decimal& percent);
// amount ÷ quantity, rounded once; the quantity is not zero.
[[nodiscard]] Money _round_half_up_per_unit(Money amount, const Decimal& quantity);
// A quantity as stock holds it: whole units, halves away from zero.
[[nodiscard]] std::int64_t whole_units(const Decimal& quantity);

// Whether the decimal has at most three places; refuses with "quantities have at most three decimals" otherwise.
void require_three_places(const Decimal& quantity);
// "2.500" for storage; read back with stored_quantity.
[[nodiscard]] std::string quantity_text(const Decimal& quantity);
// A stored decimal column; a text that is not a number is a damaged row (std::runtime_error).
[[nodiscard]] Decimal stored_decimal(std::string_view text);
// 10.000 gives "10", 2.500 gives "2.5", zero gives "0".
[[nodiscard]] std::string _trim_decimal(const Decimal& value);

// ---- The same arithmetic inside SQL, over the stored three-place quantity texts, in whole integers so that no
// product passes through floating point. Both take column expressions from code, never outside input.

// The stored quantity in thousandths ("2.500" gives 2500).
[[nodiscard]] std::string thousandths_sql(std::string_view quantity_column);
// A quantity in thousandths (thousandths_sql) read back as a Decimal.
[[nodiscard]] Decimal from_thousandths(std::int64_t thousandths);
// quantity × cost rounded half up to whole shillings, as _round_half_up does, for quantities and costs of at least 0.
[[nodiscard]] std::string rounded_value_sql(std::string_view quantity_column, std::string_view cost_column);

// ---- Tax rates

// The rate of the business's default tax_rates row of the type ("vat", "withholding"), or nothing.
[[nodiscard]] std::optional<Decimal> default_tax_rate(db::Session& db, std::int64_t business_id,
                                                      std::string_view tax_type);

}  // namespace tavrio::purchasing

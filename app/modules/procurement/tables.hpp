/*
 * Defines the plain value types that carry procurement data out of SQL, with the fixed strings
 * that go with them. A statement is built from a record's *_COLUMNS constant, and each row it
 * yields goes to the matching *_from_row function, which reads by position; the constant, the
 * mapper and the struct form one contract. Optional fields mirror columns that may be null. The
 * structs hold no database handle, so changing one leaves the tables as they are.
 */
#pragma once
// Records of the procurement tables, the requisition statuses, and their row mapping. Procurement quantities are
// exact decimals of at most four places; money is whole shillings; business days are calendar dates.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
// Query is only passed by reference below, so this declaration is enough and files that include
// the header are not made to include the session header.
class Query;
}

namespace tavrio::procurement {

using Date = std::chrono::year_month_day;

// Requisition statuses, in the order a requisition may pass through them.
inline constexpr std::string_view PENDING_STOCK_CHECK = "pending_stock_check";
inline constexpr std::string_view AWAITING_APPROVAL = "awaiting_approval";
inline constexpr std::string_view APPROVED = "approved";
inline constexpr std::string_view REJECTED = "rejected";
inline constexpr std::string_view AWAITING_STOCK_ISSUE = "awaiting_stock_issue";
inline constexpr std::string_view PARTIAL_STOCK_ISSUE = "partial_stock_issue";
inline constexpr std::string_view AWAITING_RFQ = "awaiting_rfq";
inline constexpr std::string_view RFQ_SENT = "rfq_sent";
inline constexpr std::string_view ORDERED = "ordered";
// A different string from RFQ_SENT above: "sent" against "rfq_sent". Comparing a status with the
// wrong one of the two compiles but does not match.
inline constexpr std::string_view RFQ_STATUS_SENT = "sent";

// The approval engine's entity types of the module.
inline constexpr std::string_view REQUISITION_ENTITY = "requisition";
inline constexpr std::string_view SUPPLIER_AWARD_ENTITY = "supplier_award";

// Where the approval requests of both kinds link to.
inline constexpr std::string_view REQUISITIONS_PAGE = "/procurement/requisitions";

// The empty braces on the fields matter: they zero the date, which would otherwise be
// indeterminate in a default-built record. A zeroed date has month 0 and day 0, so its ok() is
// false until a real day is set.
struct Requisition {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string requisition_number{};
  std::optional<std::int64_t> employee_id{};
  std::optional<std::int64_t> department_id{};
  std::optional<std::int64_t> job_id{};
  std::optional<std::int64_t> customer_id{};
  Date date{};
  std::optional<Date> required_date{};
  std::string priority{};
  std::string reason{};
  // Plain text, not an enum. The row mapping does not check it against the constants above, so an
  // unknown status loads without an error.
  std::string status{};
  std::optional<std::int64_t> created_by{};
  std::optional<std::int64_t> updated_by{};
};

// The cost is per unit, so a line's estimate needs the quantity as well: 2.5 units at 1,000 come
// to 2,500.
struct RequisitionItem {
  std::int64_t id = 0;
  std::int64_t requisition_id = 0;
  std::optional<std::int64_t> product_id{};  // nothing for a free-text item
  std::string description{};
  std::optional<std::string> specification{};
  Decimal quantity{};
  std::optional<std::string> unit{};
  Money estimated_cost = 0;  // per unit
  // Empty means that no figure was stored, which is not the same as a stored 0.
  std::optional<Decimal> stock_available_at_request{};
};

// requisition_id is not optional, so an RFQ row is always read as belonging to a requisition.
struct Rfq {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string rfq_number{};
  std::int64_t requisition_id = 0;
  Date date_sent{};
  std::optional<Date> closing_date{};
  std::string status{};
  std::optional<std::int64_t> created_by{};
};

// Ties one supplier to one RFQ. responded_at and no_response are separate columns, and neither is
// derived from the other here.
struct RfqSupplier {
  std::int64_t id = 0;
  std::int64_t rfq_id = 0;
  std::int64_t supplier_id = 0;
  std::optional<std::string> sent_at{};
  std::optional<std::string> responded_at{};
  bool no_response = false;
};

struct SupplierRate {
  std::int64_t id = 0;
  std::int64_t supplier_id = 0;
  std::optional<std::int64_t> product_id{};
  std::optional<std::string> specification{};
  std::optional<std::string> brand{};
  std::optional<std::string> unit{};
  Decimal quantity{};
  Money rate = 0;
  std::string vat_treatment{};
  Money transport = 0;
  Money discount = 0;
  Money other_charges = 0;
  // A stored figure. Changing the rate, transport, discount or other charges on the struct does
  // not update it.
  Money evaluated_rate = 0;
  Date quotation_date{};
  std::optional<Date> valid_until{};
  std::optional<std::int64_t> delivery_days{};
  std::optional<std::string> payment_terms{};
  std::optional<std::string> quotation_ref{};
  std::optional<std::int64_t> document_id{};
  std::optional<std::int64_t> entered_by{};
  std::optional<std::int64_t> rfq_id{};
  std::string currency{};
};

// One supplier award; approved once approved_at is set.
struct SupplierSelection {
  std::int64_t id = 0;
  std::int64_t requisition_id = 0;
  std::int64_t supplier_rate_id = 0;
  std::optional<std::string> reason{};
  std::optional<Decimal> price_score{};
  std::optional<Decimal> quality_score{};
  std::optional<Decimal> delivery_score{};
  std::optional<std::int64_t> recommended_by{};
  std::optional<std::int64_t> approved_by{};
  std::optional<std::string> approved_at{};

  // Only the timestamp counts; approved_by being set does not make the award approved.
  [[nodiscard]] bool is_approved() const { return approved_at.has_value(); }
};

struct SupplierPerformance {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t supplier_id = 0;
  // Kept as text and never parsed here, so its format is up to whatever writes the row.
  std::string period{};
  std::int64_t on_time_deliveries = 0;
  std::int64_t late_deliveries = 0;
  std::int64_t rejected_items = 0;
  std::int64_t returns = 0;
  std::optional<Decimal> rating{};
  std::optional<std::string> notes{};
};

// One ranked rate of a requisition line.
struct RateComparison {
  SupplierRate supplier_rate{};
  std::int64_t rank = 0;  // 1 for the best
  // Neither this nor the rank is among SUPPLIER_RATE_COLUMNS, so whoever builds the comparison
  // must set both; until then they stay 0.
  Money vat_amount = 0;

  [[nodiscard]] std::int64_t id() const { return supplier_rate.id; }
  [[nodiscard]] std::int64_t supplier_id() const { return supplier_rate.supplier_id; }
  [[nodiscard]] Money evaluated_rate() const { return supplier_rate.evaluated_rate; }
};

// The columns each row mapping reads, in its order, for "SELECT <columns> FROM <table> <alias>".
inline constexpr std::string_view REQUISITION_COLUMNS =
    "q.id, q.business_id, q.requisition_number, q.employee_id, q.department_id, q.job_id, q.customer_id, q.date, "
    "q.required_date, q.priority, q.reason, q.status, q.created_by, q.updated_by";
// Each list has its own alias letter, so several can stand in one joined statement without
// clashing. The mappers count from column 0, though, so only the list that comes first in the
// select can be mapped.
inline constexpr std::string_view REQUISITION_ITEM_COLUMNS =
    "i.id, i.requisition_id, i.product_id, i.description, i.specification, i.quantity, i.unit, i.estimated_cost, "
    "i.stock_available_at_request";
inline constexpr std::string_view RFQ_COLUMNS =
    "f.id, f.business_id, f.rfq_number, f.requisition_id, f.date_sent, f.closing_date, f.status, f.created_by";
inline constexpr std::string_view RFQ_SUPPLIER_COLUMNS =
    "s.id, s.rfq_id, s.supplier_id, s.sent_at, s.responded_at, s.no_response";
// The longest list, with indexes 0 to 21. A new column is easiest to add after currency, as index
// 22, because the existing indexes then keep their meaning.
inline constexpr std::string_view SUPPLIER_RATE_COLUMNS =
    "r.id, r.supplier_id, r.product_id, r.specification, r.brand, r.unit, r.quantity, r.rate, r.vat_treatment, "
    "r.transport, r.discount, r.other_charges, r.evaluated_rate, r.quotation_date, r.valid_until, r.delivery_days, "
    "r.payment_terms, r.quotation_ref, r.document_id, r.entered_by, r.rfq_id, r.currency";
inline constexpr std::string_view SUPPLIER_SELECTION_COLUMNS =
    "a.id, a.requisition_id, a.supplier_rate_id, a.reason, a.price_score, a.quality_score, a.delivery_score, "
    "a.recommended_by, a.approved_by, a.approved_at";
inline constexpr std::string_view SUPPLIER_PERFORMANCE_COLUMNS =
    "p.id, p.business_id, p.supplier_id, p.period, p.on_time_deliveries, p.late_deliveries, p.rejected_items, "
    "p.returns, p.rating, p.notes";

// Each mapper reads the row the query stands on, so next() must have returned true first, as the
// loop in rows_of ensures.
[[nodiscard]] Requisition requisition_from_row(const db::Query& row);
[[nodiscard]] RequisitionItem requisition_item_from_row(const db::Query& row);
[[nodiscard]] Rfq rfq_from_row(const db::Query& row);
[[nodiscard]] RfqSupplier rfq_supplier_from_row(const db::Query& row);
[[nodiscard]] SupplierRate supplier_rate_from_row(const db::Query& row);
[[nodiscard]] SupplierSelection supplier_selection_from_row(const db::Query& row);
[[nodiscard]] SupplierPerformance supplier_performance_from_row(const db::Query& row);

// A stored decimal column; text the column cannot hold is a damaged row (std::runtime_error).
[[nodiscard]] Decimal decimal_column(const db::Query& row, int column);
// Gives nothing for null, but still throws for text that is not a decimal.
[[nodiscard]] std::optional<Decimal> optional_decimal_column(const db::Query& row, int column);
[[nodiscard]] std::optional<Date> optional_date_column(const db::Query& row, int column);

}  // namespace tavrio::procurement

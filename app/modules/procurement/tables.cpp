/*
 * Turns the current row of a query into a procurement record, reading columns by position from 0.
 * Each mapper expects the select list of its matching *_COLUMNS constant in tables.hpp, so the two
 * must change together. Nullable columns become empty optionals, while dates and decimals are read
 * as text and parsed, with std::runtime_error for text that does not parse. Nothing here advances
 * the query, so the caller must already have stepped onto a row.
 */
#include "app/modules/procurement/tables.hpp"

#include <stdexcept>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::procurement {

namespace {

// Does not test for null, so a nullable date must go through optional_date_column. The message
// carries the column name and the raw text, which is enough to find the damaged row.
Date date_column(const db::Query& row, int column) {
  const auto day = parse_date(row.text(column));
  if (!day) throw std::runtime_error("not a date in column " + row.column_name(column) + ": " + row.text(column));
  return *day;
}

}  // namespace

Decimal decimal_column(const db::Query& row, int column) {
  const auto value = Decimal::parse(row.text(column));
  if (!value) throw std::runtime_error("not a decimal in column " + row.column_name(column) + ": " + row.text(column));
  return *value;
}

// The null test comes first, so an absent value stays distinct from a stored 0, and text that
// cannot be read still throws.
std::optional<Decimal> optional_decimal_column(const db::Query& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return decimal_column(row, column);
}

std::optional<Date> optional_date_column(const db::Query& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return date_column(row, column);
}

// The indexes 0 to 13 follow REQUISITION_COLUMNS. A column inserted in the middle of that list
// shifts every later index here.
Requisition requisition_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .requisition_number = row.text(2),
          .employee_id = row.optional_int64(3),
          .department_id = row.optional_int64(4),
          .job_id = row.optional_int64(5),
          .customer_id = row.optional_int64(6),
          .date = date_column(row, 7),
          .required_date = optional_date_column(row, 8),
          .priority = row.text(9),
          .reason = row.text(10),
          .status = row.text(11),
          .created_by = row.optional_int64(12),
          .updated_by = row.optional_int64(13)};
}

// A null stock figure stays empty, so it cannot be mistaken for a recorded stock of zero.
RequisitionItem requisition_item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .requisition_id = row.int64(1),
          .product_id = row.optional_int64(2),
          .description = row.text(3),
          .specification = row.optional_text(4),
          .quantity = decimal_column(row, 5),
          .unit = row.optional_text(6),
          .estimated_cost = row.int64(7),
          .stock_available_at_request = optional_decimal_column(row, 8)};
}

Rfq rfq_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .rfq_number = row.text(2),
          .requisition_id = row.int64(3),
          .date_sent = date_column(row, 4),
          .closing_date = optional_date_column(row, 5),
          .status = row.text(6),
          .created_by = row.optional_int64(7)};
}

// Both instants stay as the stored text; unlike the business dates of the other records they are
// not parsed, so odd text loads without an error.
RfqSupplier rfq_supplier_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .rfq_id = row.int64(1),
          .supplier_id = row.int64(2),
          .sent_at = row.optional_text(3),
          .responded_at = row.optional_text(4),
          .no_response = row.boolean(5)};
}

// The evaluated rate is taken as stored and not worked out again from the rate, transport,
// discount and other charges beside it.
SupplierRate supplier_rate_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .supplier_id = row.int64(1),
          .product_id = row.optional_int64(2),
          .specification = row.optional_text(3),
          .brand = row.optional_text(4),
          .unit = row.optional_text(5),
          .quantity = decimal_column(row, 6),
          .rate = row.int64(7),
          .vat_treatment = row.text(8),
          .transport = row.int64(9),
          .discount = row.int64(10),
          .other_charges = row.int64(11),
          .evaluated_rate = row.int64(12),
          .quotation_date = date_column(row, 13),
          .valid_until = optional_date_column(row, 14),
          .delivery_days = row.optional_int64(15),
          .payment_terms = row.optional_text(16),
          .quotation_ref = row.optional_text(17),
          .document_id = row.optional_int64(18),
          .entered_by = row.optional_int64(19),
          .rfq_id = row.optional_int64(20),
          .currency = row.text(21)};
}

// Each score may be missing on its own, and a null approved_at is what leaves the award
// unapproved.
SupplierSelection supplier_selection_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .requisition_id = row.int64(1),
          .supplier_rate_id = row.int64(2),
          .reason = row.optional_text(3),
          .price_score = optional_decimal_column(row, 4),
          .quality_score = optional_decimal_column(row, 5),
          .delivery_score = optional_decimal_column(row, 6),
          .recommended_by = row.optional_int64(7),
          .approved_by = row.optional_int64(8),
          .approved_at = row.optional_text(9)};
}

SupplierPerformance supplier_performance_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .supplier_id = row.int64(2),
          .period = row.text(3),
          .on_time_deliveries = row.int64(4),
          .late_deliveries = row.int64(5),
          .rejected_items = row.int64(6),
          .returns = row.int64(7),
          .rating = optional_decimal_column(row, 8),
          .notes = row.optional_text(9)};
}

}  // namespace tavrio::procurement

/*
 * Turns database rows into the module's structs. Each column list is meant to be put into a
 * SELECT, and the reader that belongs to it picks the values out by position, counting from 0.
 * List and reader therefore have to change together: a column added in the middle shifts the ones
 * after it.
 */
#include "app/modules/quotations/tables.hpp"

#include <stdexcept>

#include "app/db/session.hpp"

namespace tavrio::quotations {

namespace {

// Quantities and mark-ups are stored as text. Text that does not parse is bad stored data and not
// a user's mistake, hence a runtime_error naming the column instead of a ValueError.
Decimal decimal_of(const db::Query& row, int column) {
  const auto value = Decimal::parse(row.text(column));
  if (!value) throw std::runtime_error("not a decimal in column " + row.column_name(column) + ": " + row.text(column));
  return *value;
}

}  // namespace

// The prefix obliges the query to name its table q, as find_quotation does; the other lists need
// i, l and a in the same way.
const char* const QUOTATION_COLUMNS =
    "q.id, q.business_id, q.quotation_number, q.customer_id, q.lead_id, q.date, q.valid_until, q.description, "
    "q.subtotal, q.discount, q.vat, q.total, q.delivery_period, q.payment_terms, q.terms_conditions, q.status, "
    "q.revision_of, q.prepared_by";
const char* const QUOTATION_ITEM_COLUMNS =
    "i.id, i.quotation_id, i.product_id, i.description, i.quantity, i.unit, i.unit_cost, i.markup_percent, "
    "i.unit_price, i.discount, i.vat, i.line_total";
const char* const LEAD_COLUMNS =
    "l.id, l.business_id, l.customer_id, l.date, l.description, l.estimated_value, l.salesperson_id, l.source, "
    "l.followup_date, l.status";
const char* const LEAD_ACTIVITY_COLUMNS = "a.id, a.lead_id, a.activity_type, a.notes, a.user_id, a.created_at";

// The optional readers stand for columns that may be NULL, such as revision_of on a quotation that
// replaces none.
Quotation quotation_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .quotation_number = row.text(2),
          .customer_id = row.optional_int64(3),
          .lead_id = row.optional_int64(4),
          .date = row.text(5),
          .valid_until = row.optional_text(6),
          .description = row.optional_text(7),
          .subtotal = row.int64(8),
          .discount = row.int64(9),
          .vat = row.int64(10),
          .total = row.int64(11),
          .delivery_period = row.optional_text(12),
          .payment_terms = row.optional_text(13),
          .terms_conditions = row.optional_text(14),
          .status = row.text(15),
          .revision_of = row.optional_int64(16),
          .prepared_by = row.optional_int64(17)};
}

// Throws if quantity or mark-up cannot be parsed, so one bad line fails the whole read of a
// quotation's lines.
QuotationItem quotation_item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .quotation_id = row.int64(1),
          .product_id = row.optional_int64(2),
          .description = row.text(3),
          .quantity = decimal_of(row, 4),
          .unit = row.optional_text(5),
          .unit_cost = row.int64(6),
          .markup_percent = decimal_of(row, 7),
          .unit_price = row.int64(8),
          .discount = row.int64(9),
          .vat = row.int64(10),
          .line_total = row.int64(11)};
}

// Follows LEAD_COLUMNS; a lead may lack a customer, salesperson, source or follow-up date, but not
// a description or value.
Lead lead_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .customer_id = row.optional_int64(2),
          .date = row.text(3),
          .description = row.text(4),
          .estimated_value = row.int64(5),
          .salesperson_id = row.optional_int64(6),
          .source = row.optional_text(7),
          .followup_date = row.optional_text(8),
          .status = row.text(9)};
}

// Follows LEAD_ACTIVITY_COLUMNS; created_at stays text as stored, and notes and user may be empty.
LeadActivity lead_activity_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .lead_id = row.int64(1),
          .activity_type = row.text(2),
          .notes = row.optional_text(3),
          .user_id = row.optional_int64(4),
          .created_at = row.text(5)};
}

}  // namespace tavrio::quotations

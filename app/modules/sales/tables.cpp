/*
 * Writes and reads the sales documents: each insert binds a record to a fixed SQL statement and
 * returns the row the database hands back through RETURNING, so the caller sees the new id and the
 * stamped time. The SELECT and RETURNING clauses share one column list per table, and the mapping
 * reads columns by position, so a list and its reader must change together. Quantities, rates and
 * dates travel as text and are parsed on the way back. No transaction is opened here; a caller
 * that needs a document and its lines to stand or fall together has to arrange that itself.
 */
#include "app/modules/sales/tables.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::sales {

namespace {

// The smallest storable quantity, 0.001, expressed in the millionths a Decimal counts in: 1000 of
// them.
constexpr std::int64_t kMillionthsPerQuantityStep = Decimal::kScale / 1000;

// The statements are built once at start-up from constexpr column lists, which are ready before
// any of these strings is. Numbered parameters let ?24 fill both created_at and updated_at from
// one clock reading, which leaves amount_tendered as ?25. voided_at is not among the written
// columns, so a value set on the record passed in is not stored.
const std::string kInsertInvoice = fmt::format(
    "INSERT INTO sales_invoices (business_id, branch_id, invoice_number, invoice_type, customer_id, subtotal, "
    "discount_amount, vat_amount, total, amount_paid, balance_due, payment_status, sale_date, due_date, "
    "fiscal_status, fiscal_number, user_id, quotation_id, job_id, delivery_note_id, project_id, retention_amount, "
    "notes, created_at, updated_at, amount_tendered) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, "
    "?24, ?24, ?25) RETURNING {}",
    INVOICE_COLUMNS);

const std::string kInsertItem = fmt::format(
    "INSERT INTO sales_invoice_items (invoice_id, product_id, product_name_snapshot, quantity, unit_of_measure, "
    "unit_price, original_price, discount_amount, vat_rate, vat_amount, line_total, unit_cost_snapshot) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    INVOICE_ITEM_COLUMNS);

// ?12 serves created_at and updated_at alike; received_at is a separate parameter, ?10, and comes
// from the caller.
const std::string kInsertPayment = fmt::format(
    "INSERT INTO payments (business_id, branch_id, payment_number, invoice_id, customer_id, payment_method, amount, "
    "reference, transaction_fee, received_at, user_id, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12) RETURNING {}",
    PAYMENT_COLUMNS);

// The id is bound first and the business second, the reverse of find_invoice's parameter order.
// Both are 64-bit integers, so the compiler would not notice a swap.
const std::string kSelectInvoice = fmt::format("SELECT {} FROM sales_invoices WHERE id = ? AND business_id = ?",
                                               INVOICE_COLUMNS);
const std::string kSelectItems = fmt::format("SELECT {} FROM sales_invoice_items WHERE invoice_id = ? ORDER BY id",
                                             INVOICE_ITEM_COLUMNS);
const std::string kSelectPayments = fmt::format("SELECT {} FROM payments WHERE invoice_id = ? ORDER BY id",
                                                PAYMENT_COLUMNS);

// These four tables are mapped inside their insert functions below rather than by a shared row
// reader, so the order of names here must match the indices used there.
constexpr std::string_view kAllocationColumns = "id, payment_id, invoice_id, amount_allocated";
constexpr std::string_view kHeldSaleColumns = "id, branch_id, user_id, cart_json, held_at, label";
constexpr std::string_view kReturnColumns =
    "id, business_id, branch_id, original_invoice_id, customer_id, refund_method, total_amount, restocked, user_id, "
    "created_at";
constexpr std::string_view kReturnItemColumns =
    "id, return_id, invoice_item_id, product_id, quantity, unit_price, restock, condition";

const std::string kInsertAllocation = fmt::format(
    "INSERT INTO payment_allocations (payment_id, invoice_id, amount_allocated) VALUES (?, ?, ?) RETURNING {}",
    kAllocationColumns);
const std::string kInsertHeldSale = fmt::format(
    "INSERT INTO held_sales (branch_id, user_id, cart_json, held_at, label) VALUES (?, ?, ?, ?, ?) RETURNING {}",
    kHeldSaleColumns);
// ?9 is used twice, so a new return has equal created_at and updated_at.
const std::string kInsertReturn = fmt::format(
    "INSERT INTO sales_returns (business_id, branch_id, original_invoice_id, customer_id, refund_method, "
    "total_amount, restocked, user_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) "
    "RETURNING {}",
    kReturnColumns);
const std::string kInsertReturnItem = fmt::format(
    "INSERT INTO sales_return_items (return_id, invoice_item_id, product_id, quantity, unit_price, restock, "
    "condition) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    kReturnItemColumns);

// Steps the query to its one returned row, which has to happen before any column is read. The
// result is the same object that was passed in, so the caller must keep its query alive while
// reading.
db::Query& returned_row(db::Query& row) {
  if (!row.next()) throw std::logic_error("an insert returned no row");
  return row;
}

// Keeps a missing date missing instead of turning it into some text.
std::optional<std::string> date_text(const std::optional<Date>& date) {
  return date ? std::optional<std::string>(format_date(*date)) : std::nullopt;
}

// Strict on purpose of reading back: text that does not parse stops the read with the offending
// value in the message, rather than yielding a default date.
Date stored_date(const std::string& text) {
  const auto date = parse_date(text);
  if (!date) throw std::runtime_error("a stored sales date is not a date: " + text);
  return *date;
}

// Rates are written with two decimals, so 18 becomes "18.00". No rate stays distinct from a rate
// of zero, "0.00".
std::optional<std::string> vat_rate_text(const std::optional<Decimal>& rate) {
  return rate ? std::optional<std::string>(rate->to_fixed(2)) : std::nullopt;
}

}  // namespace

std::string quantity_text(const Decimal& quantity) {
  // 1.5 is 1,500,000 millionths and leaves no remainder, giving "1.500"; 1.2345 is 1,234,500 and
  // leaves 500, so it is refused instead of being rounded. A negative quantity leaves a negative
  // remainder, which the comparison with zero also catches.
  if (quantity.millionths() % kMillionthsPerQuantityStep != 0) {
    throw std::invalid_argument("a document quantity has at most three decimals: " + quantity.to_string());
  }
  return quantity.to_fixed(QUANTITY_PLACES);
}

Decimal stored_decimal(std::string_view text) {
  const auto quantity = Decimal::parse(text);
  if (!quantity) throw std::runtime_error("a stored fixed-point value is not a number: " + std::string(text));
  return *quantity;
}

// The indices follow INVOICE_COLUMNS, so a name inserted in the middle of that list shifts every
// index after it; appending at the end leaves the existing ones valid. The query must already
// stand on a row.
SalesInvoice invoice_from_row(const db::Query& row) {
  SalesInvoice invoice;
  invoice.id = row.int64(0);
  invoice.business_id = row.int64(1);
  invoice.branch_id = row.optional_int64(2);
  invoice.invoice_number = row.optional_text(3);
  invoice.invoice_type = row.text(4);
  invoice.customer_id = row.optional_int64(5);
  invoice.subtotal = row.int64(6);
  invoice.discount_amount = row.int64(7);
  invoice.vat_amount = row.int64(8);
  invoice.total = row.int64(9);
  invoice.amount_paid = row.int64(10);
  invoice.balance_due = row.int64(11);
  invoice.payment_status = row.text(12);
  invoice.sale_date = stored_date(row.text(13));
  // An absent due date is allowed, but one that is present must parse, just like the sale date.
  if (const auto due = row.optional_text(14)) invoice.due_date = stored_date(*due);
  invoice.fiscal_status = row.text(15);
  invoice.fiscal_number = row.optional_text(16);
  invoice.user_id = row.optional_int64(17);
  invoice.quotation_id = row.optional_int64(18);
  invoice.job_id = row.optional_int64(19);
  invoice.delivery_note_id = row.optional_int64(20);
  invoice.project_id = row.optional_int64(21);
  invoice.retention_amount = row.int64(22);
  invoice.notes = row.optional_text(23);
  invoice.created_at = row.text(24);
  invoice.voided_at = row.optional_text(25);
  invoice.amount_tendered = row.optional_int64(26);
  return invoice;
}

Money change_given(const SalesInvoice& invoice) {
  // With a total of 8500, 10000 tendered gives 1500. A part payment of 5000 would give -3500, and
  // a sale with no recorded tender -8500; both are raised to 0.
  return std::max<Money>(0, invoice.amount_tendered.value_or(0) - invoice.total);
}

// Positions follow INVOICE_ITEM_COLUMNS. The quantity is required and the VAT rate may be absent,
// but text in either that is not a number throws.
SalesInvoiceItem invoice_item_from_row(const db::Query& row) {
  SalesInvoiceItem item;
  item.id = row.int64(0);
  item.invoice_id = row.int64(1);
  item.product_id = row.optional_int64(2);
  item.product_name_snapshot = row.text(3);
  item.quantity = stored_decimal(row.text(4));
  item.unit_of_measure = row.optional_text(5);
  item.unit_price = row.int64(6);
  item.original_price = row.int64(7);
  item.discount_amount = row.int64(8);
  if (const auto rate = row.optional_text(9)) item.vat_rate = stored_decimal(*rate);
  item.vat_amount = row.int64(10);
  item.line_total = row.int64(11);
  item.unit_cost_snapshot = row.int64(12);
  return item;
}

// Positions follow PAYMENT_COLUMNS. A voided payment is mapped like any other, with voided_at
// filled in, so callers have to look at that field.
Payment payment_from_row(const db::Query& row) {
  Payment payment;
  payment.id = row.int64(0);
  payment.business_id = row.int64(1);
  payment.branch_id = row.optional_int64(2);
  payment.payment_number = row.optional_text(3);
  payment.invoice_id = row.optional_int64(4);
  payment.customer_id = row.optional_int64(5);
  payment.payment_method = row.text(6);
  payment.amount = row.int64(7);
  payment.reference = row.optional_text(8);
  payment.transaction_fee = row.int64(9);
  payment.received_at = row.optional_text(10);
  payment.user_id = row.optional_int64(11);
  payment.voided_at = row.optional_text(12);
  return payment;
}

// The argument order is the parameter numbering: the clock reading must stay next to last as ?24,
// before amount_tendered. The record's own id, created_at and voided_at are ignored. Amounts and
// statuses are stored as given; nothing is recalculated or compared here.
SalesInvoice insert_invoice(db::Session& db, const SalesInvoice& invoice) {
  auto row = db.query(kInsertInvoice, invoice.business_id, invoice.branch_id, invoice.invoice_number,
                      invoice.invoice_type, invoice.customer_id, invoice.subtotal, invoice.discount_amount,
                      invoice.vat_amount, invoice.total, invoice.amount_paid, invoice.balance_due,
                      invoice.payment_status, format_date(invoice.sale_date), date_text(invoice.due_date),
                      invoice.fiscal_status, invoice.fiscal_number, invoice.user_id, invoice.quotation_id,
                      invoice.job_id, invoice.delivery_note_id, invoice.project_id, invoice.retention_amount,
                      invoice.notes, format_utc(utc_now()), invoice.amount_tendered);
  return invoice_from_row(returned_row(row));
}

// quantity_text runs while the arguments are being prepared, so a quantity with a fourth decimal
// throws before the statement is issued and no line is written. The invoice must be inserted
// first, since its id goes into invoice_id.
SalesInvoiceItem insert_invoice_item(db::Session& db, const SalesInvoiceItem& item) {
  auto row = db.query(kInsertItem, item.invoice_id, item.product_id, item.product_name_snapshot,
                      quantity_text(item.quantity), item.unit_of_measure, item.unit_price, item.original_price,
                      item.discount_amount, vat_rate_text(item.vat_rate), item.vat_amount, item.line_total,
                      item.unit_cost_snapshot);
  return invoice_item_from_row(returned_row(row));
}

// Writes only the payments row; sharing a payment out over invoices is left to
// insert_payment_allocation, which needs the id returned here.
Payment insert_payment(db::Session& db, const Payment& payment) {
  auto row = db.query(kInsertPayment, payment.business_id, payment.branch_id, payment.payment_number,
                      payment.invoice_id, payment.customer_id, payment.payment_method, payment.amount,
                      payment.reference, payment.transaction_fee, payment.received_at, payment.user_id,
                      format_utc(utc_now()));
  return payment_from_row(returned_row(row));
}

PaymentAllocation insert_payment_allocation(db::Session& db, const PaymentAllocation& allocation) {
  auto row = db.query(kInsertAllocation, allocation.payment_id, allocation.invoice_id, allocation.amount_allocated);
  // A reference into the local query, valid until the function returns; the fields are copied out
  // into the record before then.
  const auto& stored = returned_row(row);
  return {.id = stored.int64(0),
          .payment_id = stored.int64(1),
          .invoice_id = stored.int64(2),
          .amount_allocated = stored.int64(3)};
}

// held_at is stamped from the clock, so a value already in the record is ignored. The cart text is
// stored without being parsed.
HeldSale insert_held_sale(db::Session& db, const HeldSale& hold) {
  auto row = db.query(kInsertHeldSale, hold.branch_id, hold.user_id, hold.cart_json, format_utc(utc_now()), hold.label);
  const auto& stored = returned_row(row);
  return {.id = stored.int64(0),
          .branch_id = stored.optional_int64(1),
          .user_id = stored.optional_int64(2),
          .cart_json = stored.optional_text(3),
          .held_at = stored.text(4),
          .label = stored.optional_text(5)};
}

// Stores the head of the return alone. Its id is needed as return_id for each
// insert_sales_return_item call, and the total and the restocked flag are taken from the caller,
// not derived from the lines.
SalesReturn insert_sales_return(db::Session& db, const SalesReturn& sales_return) {
  auto row = db.query(kInsertReturn, sales_return.business_id, sales_return.branch_id, sales_return.original_invoice_id,
                      sales_return.customer_id, sales_return.refund_method, sales_return.total_amount,
                      sales_return.restocked, sales_return.user_id, format_utc(utc_now()));
  const auto& stored = returned_row(row);
  return {.id = stored.int64(0),
          .business_id = stored.int64(1),
          .branch_id = stored.optional_int64(2),
          .original_invoice_id = stored.int64(3),
          .customer_id = stored.optional_int64(4),
          .refund_method = stored.optional_text(5),
          .total_amount = stored.int64(6),
          .restocked = stored.boolean(7),
          .user_id = stored.optional_int64(8),
          .created_at = stored.text(9)};
}

// As with invoice lines, a quantity finer than 0.001 throws before anything is written. The
// restock flag is only recorded; no stock is moved here.
SalesReturnItem insert_sales_return_item(db::Session& db, const SalesReturnItem& item) {
  auto row = db.query(kInsertReturnItem, item.return_id, item.invoice_item_id, item.product_id,
                      quantity_text(item.quantity), item.unit_price, item.restock, item.condition);
  const auto& stored = returned_row(row);
  return {.id = stored.int64(0),
          .return_id = stored.int64(1),
          .invoice_item_id = stored.optional_int64(2),
          .product_id = stored.optional_int64(3),
          .quantity = stored_decimal(stored.text(4)),
          .unit_price = stored.int64(5),
          .restock = stored.boolean(6),
          .condition = stored.optional_text(7)};
}

std::optional<SalesInvoice> find_invoice(db::Session& db, std::int64_t business_id, std::int64_t invoice_id) {
  auto row = db.query(kSelectInvoice, invoice_id, business_id);
  // Unlike after an insert, no row is an ordinary answer here. A voided invoice is still found,
  // because the query does not filter on voided_at.
  if (!row.next()) return std::nullopt;
  return invoice_from_row(row);
}

// Selects by invoice id alone; it is find_invoice that ties an invoice to its business. An unknown
// id gives an empty list, and one unreadable quantity or rate fails the whole read.
std::vector<SalesInvoiceItem> invoice_items(db::Session& db, std::int64_t invoice_id) {
  std::vector<SalesInvoiceItem> items;
  auto rows = db.query(kSelectItems, invoice_id);
  while (rows.next()) items.push_back(invoice_item_from_row(rows));
  return items;
}

// Lists payments whose own invoice_id names the invoice; payment_allocations is not consulted, so
// a payment linked only through an allocation does not appear. Voided payments are included, which
// matters to anyone adding up the amounts.
std::vector<Payment> invoice_payments(db::Session& db, std::int64_t invoice_id) {
  std::vector<Payment> payments;
  auto rows = db.query(kSelectPayments, invoice_id);
  while (rows.next()) payments.push_back(payment_from_row(rows));
  return payments;
}

}  // namespace tavrio::sales

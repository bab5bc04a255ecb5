/*
 * Moves customers, suppliers and customer notes between records and table rows. Writes bind a
 * record's fields to an INSERT or UPDATE whose RETURNING list is the record's column list, step to
 * the returned row and map it back, so the caller gets what the database holds. Reads elsewhere
 * select the same column lists and pass their rows through the same mappers. Columns are matched
 * purely by position, so a column list, its mapper and the bound arguments have to change
 * together.
 */
#include "app/modules/crm/tables.hpp"

#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/db/session.hpp"

namespace tavrio::crm {

namespace {

// The 19 columns stand in the order in which insert_customer binds its values. The id, updated_by
// and both instants are left out and are known only from the returned row.
const std::string kInsertCustomer = fmt::format(
    "INSERT INTO customers (business_id, customer_code, customer_type, business_name, contact_person, phone, "
    "alt_phone, email, address, city, district, tin_number, credit_limit, payment_terms_days, opening_balance, "
    "price_tier, is_active, notes, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
    "RETURNING {}",
    CUSTOMER_COLUMNS);

const std::string kInsertSupplier = fmt::format(
    "INSERT INTO suppliers (business_id, supplier_code, company_name, contact_person, phone, email, address, "
    "tin_number, payment_terms_days, is_withholding_agent, bank_name, bank_account, is_active, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    SUPPLIER_COLUMNS);

const std::string kInsertCustomerNote = fmt::format(
    "INSERT INTO customer_notes (customer_id, note, user_id) VALUES (?, ?, ?) RETURNING {}", CUSTOMER_NOTE_COLUMNS);

// The id is the 17th and last value bound, after the 16 that are set. The WHERE clause doesn't
// look at the business, so the caller must already know that the customer belongs to the right
// one.
const std::string kUpdateCustomer = fmt::format(
    "UPDATE customers SET customer_type = ?, business_name = ?, contact_person = ?, phone = ?, alt_phone = ?, "
    "email = ?, address = ?, city = ?, district = ?, tin_number = ?, credit_limit = ?, payment_terms_days = ?, "
    "price_tier = ?, is_active = ?, notes = ?, updated_by = ?, updated_at = CURRENT_TIMESTAMP "
    "WHERE id = ? RETURNING {}",
    CUSTOMER_COLUMNS);

// Twelve values are set and the id is bound last. As with customers, the business isn't checked
// here; update_supplier does that by finding the supplier first.
const std::string kUpdateSupplier = fmt::format(
    "UPDATE suppliers SET company_name = ?, contact_person = ?, phone = ?, email = ?, address = ?, tin_number = ?, "
    "payment_terms_days = ?, is_withholding_agent = ?, bank_name = ?, bank_account = ?, is_active = ?, "
    "updated_by = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {}",
    SUPPLIER_COLUMNS);

// The one row an INSERT or UPDATE ... RETURNING gives.
db::Query& returned_row(db::Query& row) {
  // A query has to be stepped before its columns can be read. An INSERT that succeeds gives its
  // row, while an UPDATE whose id matches nothing gives none and ends in this exception as well.
  if (!row.next()) throw std::logic_error("an insert returned no row");
  return row;
}

}  // namespace

// The numbers are places in CUSTOMER_COLUMNS, counted from 0: id is 0, credit_limit is 13,
// updated_at is 22. A column added in the middle of the list shifts the numbers after it. The
// query must already stand on a row.
Customer customer_from_row(const db::Query& row) {
  Customer customer;
  customer.id = row.int64(0);
  customer.business_id = row.int64(1);
  customer.customer_code = row.optional_text(2);
  customer.customer_type = row.text(3);
  customer.business_name = row.optional_text(4);
  customer.contact_person = row.optional_text(5);
  customer.phone = row.optional_text(6);
  customer.alt_phone = row.optional_text(7);
  customer.email = row.optional_text(8);
  customer.address = row.optional_text(9);
  customer.city = row.optional_text(10);
  customer.district = row.optional_text(11);
  customer.tin_number = row.optional_text(12);
  customer.credit_limit = row.int64(13);
  customer.payment_terms_days = row.optional_int64(14);
  customer.opening_balance = row.int64(15);
  customer.price_tier = row.optional_text(16);
  customer.is_active = row.boolean(17);
  customer.notes = row.optional_text(18);
  customer.created_by = row.optional_int64(19);
  customer.updated_by = row.optional_int64(20);
  customer.created_at = row.text(21);
  customer.updated_at = row.text(22);
  return customer;
}

// Places in SUPPLIER_COLUMNS, from id at 0 to updated_at at 17. They differ from the customer's
// places for fields of the same name: phone is 5 here and 6 there.
Supplier supplier_from_row(const db::Query& row) {
  Supplier supplier;
  supplier.id = row.int64(0);
  supplier.business_id = row.int64(1);
  supplier.supplier_code = row.optional_text(2);
  supplier.company_name = row.text(3);
  supplier.contact_person = row.optional_text(4);
  supplier.phone = row.optional_text(5);
  supplier.email = row.optional_text(6);
  supplier.address = row.optional_text(7);
  supplier.tin_number = row.optional_text(8);
  supplier.payment_terms_days = row.optional_int64(9);
  supplier.is_withholding_agent = row.boolean(10);
  supplier.bank_name = row.optional_text(11);
  supplier.bank_account = row.optional_text(12);
  supplier.is_active = row.boolean(13);
  supplier.created_by = row.optional_int64(14);
  supplier.updated_by = row.optional_int64(15);
  supplier.created_at = row.text(16);
  supplier.updated_at = row.text(17);
  return supplier;
}

// Steps the query to its end, so it is used up afterwards; no rows give an empty vector. The order
// is the one the statement asked for.
std::vector<Customer> customers_from_rows(db::Query&& rows) {
  std::vector<Customer> customers;
  while (rows.next()) customers.push_back(customer_from_row(rows));
  return customers;
}

std::vector<Supplier> suppliers_from_rows(db::Query&& rows) {
  std::vector<Supplier> suppliers;
  while (rows.next()) suppliers.push_back(supplier_from_row(rows));
  return suppliers;
}

Customer insert_customer(db::Session& db, const Customer& c) {
  // The query is kept in a named variable because returned_row takes a reference to it and
  // customer_from_row still reads from it.
  auto row = db.query(kInsertCustomer, c.business_id, c.customer_code, c.customer_type, c.business_name,
                      c.contact_person, c.phone, c.alt_phone, c.email, c.address, c.city, c.district, c.tin_number,
                      c.credit_limit, c.payment_terms_days, c.opening_balance, c.price_tier, c.is_active, c.notes,
                      c.created_by);
  return customer_from_row(returned_row(row));
}

Supplier insert_supplier(db::Session& db, const Supplier& s) {
  // The arguments follow the column order of kInsertSupplier. Several neighbours share a type,
  // such as contact_person and phone, so swapping two would compile and store them in each other's
  // columns.
  auto row = db.query(kInsertSupplier, s.business_id, s.supplier_code, s.company_name, s.contact_person, s.phone,
                      s.email, s.address, s.tin_number, s.payment_terms_days, s.is_withholding_agent, s.bank_name,
                      s.bank_account, s.is_active, s.created_by);
  return supplier_from_row(returned_row(row));
}

CustomerNote customer_note_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .customer_id = row.int64(1),
          .note = row.text(2),
          .user_id = row.optional_int64(3),
          .created_at = row.text(4)};
}

CustomerNote insert_customer_note(db::Session& db, const CustomerNote& note) {
  // The note's id and created_at are not bound; they are read from the row that comes back.
  auto row = db.query(kInsertCustomerNote, note.customer_id, note.note, note.user_id);
  return customer_note_from_row(returned_row(row));
}

Customer update_customer_row(db::Session& db, const Customer& c) {
  // The order is that of the SET list, not of the insert: business_id, customer_code and
  // opening_balance are missing, so changes to them in the record are not saved.
  auto row = db.query(kUpdateCustomer, c.customer_type, c.business_name, c.contact_person, c.phone, c.alt_phone,
                      c.email, c.address, c.city, c.district, c.tin_number, c.credit_limit, c.payment_terms_days,
                      c.price_tier, c.is_active, c.notes, c.updated_by, c.id);
  return customer_from_row(returned_row(row));
}

Supplier update_supplier_row(db::Session& db, const Supplier& s) {
  auto row = db.query(kUpdateSupplier, s.company_name, s.contact_person, s.phone, s.email, s.address, s.tin_number,
                      s.payment_terms_days, s.is_withholding_agent, s.bank_name, s.bank_account, s.is_active,
                      s.updated_by, s.id);
  return supplier_from_row(returned_row(row));
}

// "0772" becomes "%0772%". Empty text becomes "%%", which matches any value that isn't null.
std::string contains_pattern(std::string_view text) { return fmt::format("%{}%", text); }

}  // namespace tavrio::crm

/*
 * Turns the supplier form into stored rows and reads them back for one business. Writes fill a
 * Supplier through apply_form and pass it to the row functions of the crm tables, which answer
 * with the stored row. Reads run one of three SELECTs built here and map the rows with
 * suppliers_from_rows. The business id of the user or caller limits the reads, and an update
 * relies on such a read first.
 */
#include "app/modules/crm/suppliers.hpp"

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/phones.hpp"

namespace tavrio::crm {

namespace {

const std::string kAllSuppliers =
    fmt::format("SELECT {} FROM suppliers WHERE business_id = ? ORDER BY company_name, id", SUPPLIER_COLUMNS);
// The numbered ?2 lets one bound pattern serve both the name and the phone.
const std::string kMatchingSuppliers = fmt::format(
    "SELECT {} FROM suppliers WHERE business_id = ?1 AND (company_name LIKE ?2 OR phone LIKE ?2) "
    "ORDER BY company_name, id",
    SUPPLIER_COLUMNS);

const std::string kById = fmt::format("SELECT {} FROM suppliers WHERE business_id = ? AND id = ?", SUPPLIER_COLUMNS);

std::optional<std::string> stored_phone(const std::optional<std::string>& phone) {
  // An emptied phone box counts as no phone, so an update with it clears the stored number.
  if (!phone || phone->empty()) return std::nullopt;
  return normalise_phone(*phone);
}

// The form's fields onto a supplier; a phone given normalised (refused when it does not normalise).
void apply_form(Supplier& supplier, const SupplierCreate& data) {
  supplier.phone = stored_phone(data.phone);
  supplier.company_name = data.company_name;
  supplier.contact_person = data.contact_person;
  supplier.email = data.email;
  supplier.address = data.address;
  supplier.tin_number = data.tin_number;
  supplier.payment_terms_days = data.payment_terms_days;
  supplier.is_withholding_agent = data.is_withholding_agent;
  supplier.bank_name = data.bank_name;
  supplier.bank_account = data.bank_account;
}

}  // namespace

Supplier create_supplier(db::Session& db, const SupplierCreate& data, const User& user) {
  Supplier supplier;
  apply_form(supplier, data);
  // Owner and creator come from the user, since the form carries neither; supplier_code stays
  // unset and is_active keeps its default of true.
  supplier.business_id = user.business_id;
  supplier.created_by = user.id;
  return insert_supplier(db, supplier);
}

std::optional<Supplier> find_supplier(db::Session& db, std::int64_t business_id, std::int64_t supplier_id) {
  return db::first_of(suppliers_from_rows(db.query(kById, business_id, supplier_id)));
}

Supplier update_supplier(db::Session& db, std::int64_t supplier_id, const SupplierCreate& data, bool is_active,
                         const User& user) {
  // This lookup ties the update to the user's business, because update_supplier_row matches on the
  // id alone.
  auto supplier = find_supplier(db, user.business_id, supplier_id);
  if (!supplier) throw ValueError("That supplier doesn't exist.");
  apply_form(*supplier, data);
  supplier->is_active = is_active;
  supplier->updated_by = user.id;
  return update_supplier_row(db, *supplier);
}

std::vector<Supplier> search_suppliers(db::Session& db, std::string_view query, std::int64_t business_id) {
  const auto text = trim(query);
  if (text.empty()) return suppliers_from_rows(db.query(kAllSuppliers, business_id));
  // The trimmed text is matched: " 077 " searches for "%077%".
  return suppliers_from_rows(db.query(kMatchingSuppliers, business_id, contains_pattern(text)));
}

}  // namespace tavrio::crm

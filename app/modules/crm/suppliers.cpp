#include "app/modules/crm/suppliers.hpp"

#include <fmt/format.h>

#include "app/core/base/text.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/phones.hpp"

namespace tavrio::crm {

namespace {

const std::string kAllSuppliers =
    fmt::format("SELECT {} FROM suppliers WHERE business_id = ? ORDER BY company_name, id", SUPPLIER_COLUMNS);
const std::string kMatchingSuppliers = fmt::format(
    "SELECT {} FROM suppliers WHERE business_id = ?1 AND (company_name LIKE ?2 OR phone LIKE ?2) "
    "ORDER BY company_name, id",
    SUPPLIER_COLUMNS);

std::optional<std::string> stored_phone(const std::optional<std::string>& phone) {
  if (!phone || phone->empty()) return std::nullopt;
  return normalise_phone(*phone);
}

}  // namespace

Supplier create_supplier(db::Session& db, const SupplierCreate& data, const User& user) {
  Supplier supplier;
  supplier.phone = stored_phone(data.phone);
  supplier.business_id = user.business_id;
  supplier.created_by = user.id;
  supplier.company_name = data.company_name;
  supplier.contact_person = data.contact_person;
  supplier.email = data.email;
  supplier.address = data.address;
  supplier.tin_number = data.tin_number;
  supplier.payment_terms_days = data.payment_terms_days;
  supplier.is_withholding_agent = data.is_withholding_agent;
  supplier.bank_name = data.bank_name;
  supplier.bank_account = data.bank_account;
  return insert_supplier(db, supplier);
}

std::vector<Supplier> search_suppliers(db::Session& db, std::string_view query, std::int64_t business_id) {
  const auto text = trim(query);
  if (text.empty()) return suppliers_from_rows(db.query(kAllSuppliers, business_id));
  return suppliers_from_rows(db.query(kMatchingSuppliers, business_id, contains_pattern(text)));
}

}  // namespace tavrio::crm

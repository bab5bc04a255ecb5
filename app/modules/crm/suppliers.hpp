#pragma once
// Suppliers: creation and the supplier list's search. The operations add and flush; the caller commits. None
// writes an audit row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/modules/crm/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

// Everything a new supplier may be given; only the company name is needed.
struct SupplierCreate {
  std::string company_name{};
  std::optional<std::string> phone{};
  std::optional<std::string> contact_person{};
  std::optional<std::string> email{};
  std::optional<std::string> address{};
  std::optional<std::string> tin_number{};
  std::optional<std::int64_t> payment_terms_days{};
  bool is_withholding_agent = false;
  std::optional<std::string> bank_name{};
  std::optional<std::string> bank_account{};
};

// A supplier of the user's business, created by the user: a phone given (not empty) in its normal form (one that
// does not normalise is refused and nothing is added), none stored otherwise; the other fields copied unchanged.
[[nodiscard]] Supplier create_supplier(db::Session& db, const SupplierCreate& data, const User& user);

// The supplier of the business with the id; nothing for another business's supplier.
[[nodiscard]] std::optional<Supplier> find_supplier(db::Session& db, std::int64_t business_id,
                                                    std::int64_t supplier_id);
// Writes every field of the form onto the business's supplier, with the active flag and the user as the updater;
// the phone as on creation. Answers the stored supplier.
Supplier update_supplier(db::Session& db, std::int64_t supplier_id, const SupplierCreate& data, bool is_active,
                         const User& user);

// The business's suppliers, active or not, by company name: all of them for blank text, otherwise those whose
// company name or phone holds the text as typed. No cap and no digit variants: "0772" does not find "+256772...".
[[nodiscard]] std::vector<Supplier> search_suppliers(db::Session& db, std::string_view query,
                                                     std::int64_t business_id);

}  // namespace tavrio::crm

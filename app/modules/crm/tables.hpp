#pragma once
// Records of the customer and supplier register, and their row mapping. Instants are kept in their stored text
// form, as in the core records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"

namespace tavrio::db {
class Query;
class Session;
}  // namespace tavrio::db

namespace tavrio::crm {

// What a customer is; a new customer of the register is a person unless told otherwise.
inline constexpr std::string_view CUSTOMER_TYPE_INDIVIDUAL = "individual";

// One customer of a business. The currency columns keep their defaults: nothing reads or writes them yet.
struct Customer {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::string> customer_code;
  std::string customer_type;
  std::optional<std::string> business_name;  // the customer's name, a person's or a company's
  std::optional<std::string> contact_person;
  std::optional<std::string> phone;      // "+256" and nine digits when written by the register
  std::optional<std::string> alt_phone;  // as entered
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> city;
  std::optional<std::string> district;
  std::optional<std::string> tin_number;
  Money credit_limit = 0;  // 0 or less: no limit
  std::optional<std::int64_t> payment_terms_days;
  Money opening_balance = 0;  // shown only; not part of the balance
  std::optional<std::string> price_tier;
  bool is_active = true;
  std::optional<std::string> notes;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
  std::string created_at;
  std::string updated_at;
};

// One supplier of a business.
struct Supplier {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::string> supplier_code;
  std::string company_name;
  std::optional<std::string> contact_person;
  std::optional<std::string> phone;  // "+256" and nine digits when given
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> tin_number;
  std::optional<std::int64_t> payment_terms_days;
  bool is_withholding_agent = false;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  bool is_active = true;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
  std::string created_at;
  std::string updated_at;
};

// A remark about a customer or a logged interaction; never edited.
struct CustomerNote {
  std::int64_t id = 0;
  std::int64_t customer_id = 0;
  std::string note;
  std::optional<std::int64_t> user_id;  // the author
  std::string created_at;
};

// Row mapping. The column lists name the record's fields in their order; `*_from_row` reads a row selected with
// them. The inserts write the fields the caller fills (all but the id, the updater and the instants) and give
// back the stored row, defaults included.
inline constexpr std::string_view CUSTOMER_COLUMNS =
    "id, business_id, customer_code, customer_type, business_name, contact_person, phone, alt_phone, email, "
    "address, city, district, tin_number, credit_limit, payment_terms_days, opening_balance, price_tier, is_active, "
    "notes, created_by, updated_by, created_at, updated_at";
inline constexpr std::string_view SUPPLIER_COLUMNS =
    "id, business_id, supplier_code, company_name, contact_person, phone, email, address, tin_number, "
    "payment_terms_days, is_withholding_agent, bank_name, bank_account, is_active, created_by, updated_by, "
    "created_at, updated_at";
inline constexpr std::string_view CUSTOMER_NOTE_COLUMNS = "id, customer_id, note, user_id, created_at";
[[nodiscard]] Customer customer_from_row(const db::Query& row);
[[nodiscard]] Supplier supplier_from_row(const db::Query& row);
[[nodiscard]] CustomerNote customer_note_from_row(const db::Query& row);
// Every row of a query selecting the column list.
[[nodiscard]] std::vector<Customer> customers_from_rows(db::Query&& rows);
[[nodiscard]] std::vector<Supplier> suppliers_from_rows(db::Query&& rows);
[[nodiscard]] Customer insert_customer(db::Session& db, const Customer& customer);
[[nodiscard]] Supplier insert_supplier(db::Session& db, const Supplier& supplier);
[[nodiscard]] CustomerNote insert_customer_note(db::Session& db, const CustomerNote& note);
// The updates write every field the forms edit (all but the id, business, code, opening balance, creator and
// instants), stamp updated_at and give back the stored row.
[[nodiscard]] Customer update_customer_row(db::Session& db, const Customer& customer);
[[nodiscard]] Supplier update_supplier_row(db::Session& db, const Supplier& supplier);

// The LIKE pattern of text found anywhere in a column. The text goes in as typed: a "%" or "_" in it is a wildcard.
[[nodiscard]] std::string contains_pattern(std::string_view text);

}  // namespace tavrio::crm

#include "app/modules/crm/customers.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/phone.hpp"
#include "app/base/text.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/phones.hpp"

namespace tavrio::crm {

namespace {

std::string select_customers(std::string_view condition) {
  return fmt::format("SELECT {} FROM customers WHERE business_id = ?1 AND {}", CUSTOMER_COLUMNS, condition);
}

const std::string kByPhone = select_customers("phone = ?2 ORDER BY id");
const std::string kById = select_customers("id = ?2");
const std::string kPageOfCustomers = select_customers("1 ORDER BY business_name, id LIMIT ?2 OFFSET ?3");
const std::string kDuplicateCandidates =
    select_customers("is_active = 1 AND (business_name LIKE ?2 OR contact_person LIKE ?2) LIMIT ?3");
// Up to two digit variants, ?2 and ?3 (the same one twice when there is one).
const std::string kPhoneMatches = select_customers(
    "(phone LIKE ?2 OR alt_phone LIKE ?2 OR phone LIKE ?3 OR alt_phone LIKE ?3) ORDER BY business_name, id "
    "LIMIT ?4");
const std::string kNameMatches =
    select_customers("(business_name LIKE ?2 OR contact_person LIKE ?2) ORDER BY business_name, id LIMIT ?3");
const std::string kCodeMatches = select_customers("customer_code LIKE ?2 ORDER BY customer_code, id LIMIT ?3");

const std::string kNotesOfCustomer = fmt::format(
    "SELECT {} FROM customer_notes WHERE customer_id = ?1 "
    "AND EXISTS (SELECT 1 FROM customers WHERE id = ?1 AND business_id = ?2) ORDER BY created_at DESC, id DESC",
    CUSTOMER_NOTE_COLUMNS);
constexpr std::string_view kCustomerOfBusiness = "SELECT 1 FROM customers WHERE id = ? AND business_id = ?";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_key_character(char c) { return is_digit(c) || (c >= 'a' && c <= 'z'); }

std::int64_t row_limit(std::size_t limit) { return static_cast<std::int64_t>(limit); }

// Customers in the order the lists give them, each once.
class CustomerList {
 public:
  void add(std::vector<Customer> customers) {
    for (auto& customer : customers) add(std::move(customer));
  }
  void add(Customer customer) {
    if (ids_.insert(customer.id).second) customers_.push_back(std::move(customer));
  }
  [[nodiscard]] std::vector<Customer> take() && { return std::move(customers_); }

 private:
  std::set<std::int64_t> ids_;
  std::vector<Customer> customers_;
};

bool has_name_key(const Customer& customer, const std::string& key) {
  return name_key(customer.business_name.value_or("")) == key || name_key(customer.contact_person.value_or("")) == key;
}

std::vector<Customer> phone_matches(db::Session& db, const std::vector<std::string>& variants,
                                    std::int64_t business_id, std::size_t limit) {
  if (variants.empty()) return {};
  return customers_from_rows(db.query(kPhoneMatches, business_id, contains_pattern(variants.front()),
                               contains_pattern(variants.back()), row_limit(limit)));
}

// The form's fields onto a customer; the phone normalised (refused when it does not normalise).
void apply_form(Customer& customer, const CustomerCreate& data) {
  customer.phone = normalise_phone(data.phone);
  customer.business_name = data.name;
  customer.customer_type = data.customer_type;
  customer.contact_person = data.contact_person;
  customer.alt_phone = data.alt_phone;
  customer.email = data.email;
  customer.address = data.address;
  customer.city = data.city;
  customer.district = data.district;
  customer.tin_number = data.tin_number;
  customer.credit_limit = data.credit_limit;
  customer.payment_terms_days = data.payment_terms_days;
  customer.price_tier = data.price_tier;
  customer.notes = data.notes;
}

}  // namespace

Customer create_customer(db::Session& db, const CustomerCreate& data, const User& user) {
  Customer customer;
  apply_form(customer, data);
  customer.business_id = user.business_id;
  customer.created_by = user.id;
  return insert_customer(db, customer);
}

std::optional<Customer> find_customer(db::Session& db, std::int64_t business_id, std::int64_t customer_id) {
  return db::first_of(customers_from_rows(db.query(kById, business_id, customer_id)));
}

Customer update_customer(db::Session& db, std::int64_t customer_id, const CustomerCreate& data, bool is_active,
                         const User& user) {
  auto customer = find_customer(db, user.business_id, customer_id);
  if (!customer) throw ValueError("That customer doesn't exist.");
  apply_form(*customer, data);
  customer->is_active = is_active;
  customer->updated_by = user.id;
  return update_customer_row(db, *customer);
}

CustomerPage customer_page(db::Session& db, std::int64_t business_id, std::int64_t requested_page) {
  const auto total = db.scalar_int64("SELECT COUNT(*) FROM customers WHERE business_id = ?", business_id).value_or(0);
  CustomerPage page;
  page.total_pages = std::max<std::int64_t>(1, (total + PAGE_SIZE - 1) / PAGE_SIZE);
  page.page = std::clamp<std::int64_t>(requested_page, 1, page.total_pages);
  page.customers = customers_from_rows(db.query(kPageOfCustomers, business_id, PAGE_SIZE, (page.page - 1) * PAGE_SIZE));
  return page;
}

Customer quick_create_customer(db::Session& db, std::string_view phone, std::string_view name, const User& user) {
  return create_customer(db, {.phone = std::string(phone), .name = std::string(name)}, user);
}

std::vector<Customer> find_customers_by_phone(db::Session& db, std::int64_t business_id, std::string_view phone) {
  const auto normal = normalize_phone(phone);
  if (!normal) return {};
  return customers_from_rows(db.query(kByPhone, business_id, *normal));
}

std::vector<Customer> find_possible_duplicates(db::Session& db, std::int64_t business_id, std::string_view phone,
                                               std::string_view name) {
  CustomerList duplicates;
  duplicates.add(find_customers_by_phone(db, business_id, phone));
  const auto key = name_key(name);
  if (key.empty()) return std::move(duplicates).take();

  const auto stem = utf8_prefix(trim(name), DUPLICATE_STEM_LENGTH);
  auto candidates = db.query(kDuplicateCandidates, business_id, contains_pattern(stem),
                             row_limit(DUPLICATE_CANDIDATE_LIMIT));
  while (candidates.next()) {
    auto candidate = customer_from_row(candidates);
    if (has_name_key(candidate, key)) duplicates.add(std::move(candidate));
  }
  return std::move(duplicates).take();
}

std::vector<Customer> search_customers(db::Session& db, std::string_view query, std::int64_t business_id,
                                       std::size_t limit) {
  const auto text = trim(query);
  if (text.empty()) return {};
  const auto pattern = contains_pattern(text);
  CustomerList found;
  found.add(phone_matches(db, phone_digit_variants(text), business_id, limit));
  found.add(customers_from_rows(db.query(kNameMatches, business_id, pattern, row_limit(limit))));
  found.add(customers_from_rows(db.query(kCodeMatches, business_id, pattern, row_limit(limit))));
  return std::move(found).take();
}

std::vector<CustomerNote> customer_notes(db::Session& db, std::int64_t business_id, std::int64_t customer_id) {
  std::vector<CustomerNote> notes;
  auto rows = db.query(kNotesOfCustomer, customer_id, business_id);
  while (rows.next()) notes.push_back(customer_note_from_row(rows));
  return notes;
}

CustomerNote add_customer_note(db::Session& db, std::int64_t customer_id, std::string_view note, const User& user) {
  if (!db.scalar_int64(kCustomerOfBusiness, customer_id, user.business_id)) {
    throw ValueError("That customer doesn't exist.");
  }
  CustomerNote added;
  added.customer_id = customer_id;
  added.note = note;
  added.user_id = user.id;
  return insert_customer_note(db, added);
}

std::string name_key(std::string_view name) {
  std::string key;
  for (const char c : name) {
    const char lower = ascii_lower(c);
    if (is_key_character(lower)) key += lower;
  }
  return key;
}

std::vector<std::string> phone_digit_variants(std::string_view query) {
  std::string digits;
  std::copy_if(query.begin(), query.end(), std::back_inserter(digits), is_digit);
  if (digits.empty()) return {};
  if (digits.size() > 1 && digits.front() == '0') return {digits, digits.substr(1)};
  return {digits};
}

}  // namespace tavrio::crm

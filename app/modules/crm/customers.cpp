#include "app/modules/crm/customers.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/errors.hpp"
#include "app/base/phone.hpp"
#include "app/base/text.hpp"
#include "app/db/index_candidates.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/phones.hpp"

namespace tavrio::crm {

namespace {

std::string select_customers(std::string_view condition) {
  return fmt::format("SELECT {} FROM customers WHERE business_id = ?1 AND {}", CUSTOMER_COLUMNS, condition);
}

// The customers of the ids a JSON array parameter lists, each looked up by its id. Joined rather than tested with
// IN, which would build the list into a temporary table every time the statement runs. The statements add the
// business with a unary +, which keeps the planner from walking all of the business's customers instead.
std::string customers_of_listed_ids(std::string_view parameter) {
  return fmt::format("(SELECT value AS listed_id FROM json_each({})) JOIN customers ON customers.id = listed_id",
                     parameter);
}

const std::string kByPhone = select_customers("phone = ?2 ORDER BY id");
const std::string kById = select_customers("id = ?2");
const std::string kPageOfCustomers = select_customers("1 ORDER BY business_name, id LIMIT ?2 OFFSET ?3");
const std::string kDuplicateCandidates = select_customers(
    "is_active = 1 AND (business_name LIKE ?2 OR contact_person LIKE ?2) LIMIT ?3");
// The phone and the name searches. The trigram index answers the ids of the customers whose phones (or names) may
// hold the text; when they are few, those are read and the matches sorted. A text the index cannot narrow (under
// three characters, or holding a wildcard) or one that many customers hold walks the business's customers in
// order of name, then id, until enough match, which a common text does within a few rows. Either way the LIKE
// decides: a phone holds one of up to two digit variants (?2, ?3), a name the text (?4); a list's patterns are NULL
// when it is not the one looked for.
constexpr std::string_view kPhoneOrNameHolds =
    "(phone LIKE ?2 OR alt_phone LIKE ?2 OR phone LIKE ?3 OR alt_phone LIKE ?3 OR business_name LIKE ?4 "
    "OR contact_person LIKE ?4)";
// Both read the matching customers whole, so a search reads each customer it shows once.
const std::string kPhoneOrNameWalk = fmt::format(
    "SELECT {} FROM customers INDEXED BY ix_customers_business_name_id WHERE business_id = ?1 AND {} "
    "ORDER BY business_name, id LIMIT ?5",
    CUSTOMER_COLUMNS, kPhoneOrNameHolds);
const std::string kPhoneOrNameMatchesAmong = fmt::format(
    "SELECT {} FROM {} WHERE +business_id = ?1 AND {} ORDER BY business_name, id LIMIT ?6", CUSTOMER_COLUMNS,
    customers_of_listed_ids("?5"), kPhoneOrNameHolds);
const std::string kSearchCandidates = "SELECT rowid FROM customer_search WHERE customer_search MATCH ? LIMIT ?";
constexpr std::string_view kPhoneColumns = "{phone alt_phone}";
constexpr std::string_view kNameColumns = "{business_name contact_person}";
const std::string kCustomersOfIds =
    fmt::format("SELECT {} FROM {} WHERE +business_id = ?1", CUSTOMER_COLUMNS, customers_of_listed_ids("?2"));

std::string id_list(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }
// The code search. The trigram index answers the ids of the customers whose codes may hold the text; when they are
// few, those are read and the matches sorted. A text the index cannot narrow (under three characters, or holding a
// wildcard) or one that many codes hold walks the business's codes in order until enough match, which a common
// text does within a few rows. Either way the LIKE over the customers decides.
const std::string kCodeMatches = select_customers("customer_code LIKE ?2 ORDER BY customer_code, id LIMIT ?3");
const std::string kCodeCandidates = "SELECT rowid FROM customer_code_search WHERE customer_code_search MATCH ? LIMIT ?";
const std::string kCodeMatchesAmong = fmt::format(
    "SELECT {} FROM {} WHERE +business_id = ?1 AND customer_code LIKE ?3 ORDER BY customer_code, id LIMIT ?4",
    CUSTOMER_COLUMNS, customers_of_listed_ids("?2"));
// The most candidates a trigram index answers before a search walks instead: a text that many hold. Phones and
// names take more, since the customers holding a phone's digits may all come late in name order.
constexpr std::size_t kCandidateLimit = 500;
constexpr std::size_t kPhoneOrNameCandidateLimit = 2000;
constexpr std::size_t kTrigram = 3;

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

bool index_can_narrow(std::string_view text) {
  return utf8_length(text) >= kTrigram && text.find_first_of("%_") == std::string_view::npos;
}

// What one of the two lists looks for: the LIKE patterns of the other list stay empty.
struct MatchPatterns {
  std::optional<std::string> phone;
  std::optional<std::string> other_phone;
  std::optional<std::string> name;
};

// The first `limit` matches by name, then id: among the index's candidates for `narrowing` (text every match
// holds in the columns looked at) when they are few, else by the walk.
std::vector<Customer> first_matches(db::Session& db, std::int64_t business_id, const MatchPatterns& patterns,
                                        std::string_view columns, std::string_view narrowing, std::size_t limit) {
  if (limit == 0) return {};
  std::optional<std::string> among;
  if (index_can_narrow(narrowing)) {
    const auto expression = fmt::format("{} : {}", columns, fts_phrase(narrowing));
    const auto candidates = db::index_candidates(db, kSearchCandidates, expression, kPhoneOrNameCandidateLimit);
    if (!candidates.many) {
      if (candidates.ids.empty()) return {};
      among = id_list(candidates.ids);
    }
  }
  return customers_from_rows(among ? db.query(kPhoneOrNameMatchesAmong, business_id, patterns.phone,
                                              patterns.other_phone, patterns.name, *among, row_limit(limit))
                                   : db.query(kPhoneOrNameWalk, business_id, patterns.phone, patterns.other_phone,
                                              patterns.name, row_limit(limit)));
}

// The first `limit` customers whose phones hold one of the text's digit variants, then the first `limit` whose
// names hold the text, each list by name, then id. The shorter variant is the longer one without its leading 0,
// so every phone that matches holds it.
std::vector<Customer> phone_then_name_matches(db::Session& db, std::string_view text, std::int64_t business_id,
                                              std::size_t limit) {
  auto customers = [&] {
    const auto variants = phone_digit_variants(text);
    if (variants.empty()) return std::vector<Customer>{};
    return first_matches(
        db, business_id,
        {.phone = contains_pattern(variants.front()), .other_phone = contains_pattern(variants.back()), .name = {}},
        kPhoneColumns, variants.back(), limit);
  }();
  std::ranges::move(first_matches(db, business_id, {.phone = {}, .other_phone = {}, .name = contains_pattern(text)},
                                  kNameColumns, text, limit),
                    std::back_inserter(customers));
  return customers;
}

// The first `limit` customers whose code holds the text, by code, then id.
std::vector<Customer> code_matches(db::Session& db, std::string_view text, std::int64_t business_id,
                                   std::size_t limit) {
  const auto pattern = contains_pattern(text);
  if (index_can_narrow(text)) {
    const auto candidates = db::index_candidates(db, kCodeCandidates, fts_phrase(text), kCandidateLimit);
    if (!candidates.many) {
      if (candidates.ids.empty()) return {};
      return customers_from_rows(
          db.query(kCodeMatchesAmong, business_id, id_list(candidates.ids), pattern, row_limit(limit)));
    }
  }
  return customers_from_rows(db.query(kCodeMatches, business_id, pattern, row_limit(limit)));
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

std::vector<Customer> customers_with_ids(db::Session& db, std::int64_t business_id,
                                         const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return {};
  return customers_from_rows(db.query(kCustomersOfIds, business_id, id_list(ids)));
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
  CustomerList found;
  found.add(phone_then_name_matches(db, text, business_id, limit));
  found.add(code_matches(db, text, business_id, limit));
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

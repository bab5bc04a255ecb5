#pragma once
// Customers: creation with nothing more than a phone and a name, the duplicate warning for the new-customer form,
// the phone-first search of the till's type-ahead, and notes. A customer is known by its phone: there is no
// uniqueness rule, only a warning. The operations add and flush; the caller commits. None writes an audit row.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/crm/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::crm {

// Everything a new customer may be given; only the phone and the name are needed, since the till creates
// customers in the middle of a sale.
struct CustomerCreate {
  std::string phone{};
  std::string name{};
  std::string customer_type{CUSTOMER_TYPE_INDIVIDUAL};
  std::optional<std::string> contact_person{};
  std::optional<std::string> alt_phone{};
  std::optional<std::string> email{};
  std::optional<std::string> address{};
  std::optional<std::string> city{};
  std::optional<std::string> district{};
  std::optional<std::string> tin_number{};
  Money credit_limit = 0;
  std::optional<std::int64_t> payment_terms_days{};
  std::optional<std::string> price_tier{};
  std::optional<std::string> notes{};
};

// Each of the search's three parts (phone, name, code) gives at most this many customers by default.
inline constexpr std::size_t CUSTOMER_SEARCH_LIMIT = 20;
// The duplicate warning weighs at most this many customers whose names hold the typed name's stem.
inline constexpr std::size_t DUPLICATE_CANDIDATE_LIMIT = 500;
// The stem's length in characters.
inline constexpr std::size_t DUPLICATE_STEM_LENGTH = 3;

// A customer of the user's business, created by the user: the phone in its normal form (a phone that does not
// normalise is refused and nothing is added), the name as given, the other fields copied unchanged (the second
// phone is not normalised). Nothing else is refused: an empty name or a phone another customer has is the
// screens' concern.
[[nodiscard]] Customer create_customer(db::Session& db, const CustomerCreate& data, const User& user);
// The customer of the business with the id; nothing for another business's customer, as for one that does not
// exist.
[[nodiscard]] std::optional<Customer> find_customer(db::Session& db, std::int64_t business_id,
                                                    std::int64_t customer_id);
// Writes every field of the form onto the business's customer, with the active flag and the user as the updater;
// the phone normalised as on creation (a phone that does not normalise is refused and nothing changes). The name
// is stored as given. Answers the stored customer.
Customer update_customer(db::Session& db, std::int64_t customer_id, const CustomerCreate& data, bool is_active,
                         const User& user);

// The customer list's pages.
inline constexpr std::int64_t PAGE_SIZE = 50;
struct CustomerPage {
  std::vector<Customer> customers;
  std::int64_t page = 1;         // the page shown: the one asked for, within 1 and the last
  std::int64_t total_pages = 1;  // at least 1
};
// One page of every customer of the business, active or not, by name.
[[nodiscard]] CustomerPage customer_page(db::Session& db, std::int64_t business_id, std::int64_t requested_page);

// A customer of the default type with a phone and a name only: the till's inline creation.
[[nodiscard]] Customer quick_create_customer(db::Session& db, std::string_view phone, std::string_view name,
                                             const User& user);

// The business's customers among these ids, in no particular order; an id of another business's customer, or of
// none, is left out. Each id is looked up on its own, so the business's other customers are never read.
[[nodiscard]] std::vector<Customer> customers_with_ids(db::Session& db, std::int64_t business_id,
                                                       const std::vector<std::int64_t>& ids);

// The business's customers, active or not, whose phone is the normal form of this one; none for a phone that does
// not normalise.
[[nodiscard]] std::vector<Customer> find_customers_by_phone(db::Session& db, std::int64_t business_id,
                                                            std::string_view phone);

// The customers a new one with this phone and name may duplicate: the phone's customers first, then active
// customers whose name or contact person has the same name key, among those holding the name's three-character
// stem. A name with an empty key gives the phone's customers alone.
[[nodiscard]] std::vector<Customer> find_possible_duplicates(db::Session& db, std::int64_t business_id,
                                                             std::string_view phone, std::string_view name);

// Customers of the business, active or not, matching the typed text: those whose phone or second phone holds one
// of its digit variants, then those whose name or contact person holds the text, then those whose code holds it,
// each part capped at `limit` in the database and ordered by name (the codes by code), each customer listed once.
// The text goes into the pattern as typed, so "%" and "_" are wildcards. Blank text finds nobody.
[[nodiscard]] std::vector<Customer> search_customers(db::Session& db, std::string_view query,
                                                     std::int64_t business_id,
                                                     std::size_t limit = CUSTOMER_SEARCH_LIMIT);

// The customer's notes, newest first; none for a customer of another business.
[[nodiscard]] std::vector<CustomerNote> customer_notes(db::Session& db, std::int64_t business_id,
                                                       std::int64_t customer_id);
// A note by the user on a customer of the user's business, stored as it comes (callers trim it and refuse an
// empty one). A customer the business does not have is refused.
[[nodiscard]] CustomerNote add_customer_note(db::Session& db, std::int64_t customer_id, std::string_view note,
                                             const User& user);

// The key two spellings of one name share: lower case, with everything but the letters a to z and the digits
// removed ("Acme Traders Ltd." and "acme traders ltd" give "acmetradersltd").
[[nodiscard]] std::string name_key(std::string_view name);
// The digits of the typed text, and without their leading 0 too when they have one and more ("0772" gives "0772"
// and "772", which is found inside "+256772..."); no digits give no variants.
[[nodiscard]] std::vector<std::string> phone_digit_variants(std::string_view query);

}  // namespace tavrio::crm

#pragma once
// Keeping the chart of accounts: new accounts, changes to existing ones, and the protection of the system
// accounts, whose type the posting code relies on. A system account may take a new name, parent or description
// and may be deactivated; only its type is locked. Deactivating an account hides nothing from posting.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/base/money.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The attempt to change the type of a system account; nothing is changed.
class SystemAccountProtected final : public LedgerRefusal {
 public:
  using LedgerRefusal::LedgerRefusal;
};

// What a person fills in for an account besides its code. Empty optional texts are stored as nothing.
struct AccountFields {
  std::string account_name{};
  std::string account_type{};  // not tested here: the screens offer the five types, the importer maps to them
  std::optional<std::string> account_subtype{};
  std::optional<std::int64_t> parent_account_id{};  // not tested here: the account forms do
  Money opening_balance = 0;                        // stored and shown; never posted
  std::optional<std::string> description{};
};

// Adds an ordinary (not system) account with the trimmed code and name. Refuses a blank code or name; a code the
// business already uses fails on the table's unique key at the insert.
ChartOfAccount create_account(db::Session& db, std::int64_t business_id, std::string_view account_code,
                              const AccountFields& fields, const User& user);

// Changes one of the user's business's accounts ("unknown account_id: 7" for any other). A type that differs from
// a system account's raises SystemAccountProtected; a blank name is refused.
ChartOfAccount update_account(db::Session& db, std::int64_t account_id, const AccountFields& fields, bool is_active,
                              const User& user);

// Refuses lines naming an account that is not the business's, as the ledger refuses accounts that do not exist.
void require_own_accounts(db::Session& db, std::int64_t business_id, std::span<const JournalLineEntry> lines);

}  // namespace tavrio::accounting

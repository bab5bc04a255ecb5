#pragma once
// Bank accounts with their statement lines, and manual reconciliation: a person links one statement line to the
// journal entry it belongs to. No amounts or dates are compared, and no line is matched without that choice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/money.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// A bank account as a person describes it. Empty optional texts are stored as nothing.
struct BankAccountFields {
  std::string account_name{};
  std::optional<std::string> bank_name{};
  std::optional<std::string> account_number{};
  std::optional<std::string> branch{};  // the bank's branch, free text
  std::string currency{};               // "" for UGX
  std::optional<std::int64_t> gl_account_id{};
  Money opening_balance = 0;  // stored; nothing posts it
};

// Adds a bank account with its trimmed name. Refuses a blank name and a ledger account that is not the
// business's.
BankAccount create_bank_account(db::Session& db, std::int64_t business_id, const BankAccountFields& fields,
                                const User& user);

// One line of a statement.
struct StatementLine {
  std::optional<Date> date{};
  std::optional<std::string> description{};
  std::optional<std::string> reference{};
  Money debit = 0;
  Money credit = 0;
};

// Adds an unreconciled line to a bank account of the caller's own business (the caller has checked that).
// Refuses negative amounts, and a line with neither a debit nor a credit.
BankTransaction add_bank_transaction(db::Session& db, std::int64_t bank_account_id, const StatementLine& line);

// Matches a statement line of the user's business to one of its journal entries, refusing ids of anything else.
BankTransaction match_bank_transaction(db::Session& db, std::int64_t transaction_id, std::int64_t journal_entry_id,
                                       const User& user);

// Undoes a match of a statement line of the user's business.
BankTransaction unmatch_bank_transaction(db::Session& db, std::int64_t transaction_id, const User& user);

// Where one bank account stands as at a day, the statement beside the ledger.
struct BankReconciliationSummary {
  std::string account_name{};
  std::string bank_name{};       // empty when not recorded
  std::string account_number{};  // empty when not recorded
  // The linked ledger account's lines dated up to the day; without a link, the stored opening balance. An opening
  // balance reaches the ledger only through a posted entry, so it is not added to a linked account.
  Money ledger_balance = 0;
  // The stored opening balance plus the statement lines dated up to the day.
  Money statement_balance = 0;
  Money difference = 0;  // statement less ledger
  std::int64_t transaction_count = 0;
  std::int64_t unreconciled_count = 0;
  Money unreconciled_value = 0;  // debits less credits of the lines not yet matched
};

// Every bank account of the business, by name, as at the day (the business's today when none is given).
[[nodiscard]] std::vector<BankReconciliationSummary> bank_reconciliation_summary(
    db::Session& db, std::int64_t business_id, std::optional<Date> as_of = std::nullopt);

}  // namespace tavrio::accounting

#include "app/modules/accounting/banking.hpp"

#include <string_view>

#include <fmt/format.h>

#include "app/core/base/clock.hpp"
#include "app/core/base/errors.hpp"
#include "app/core/base/text.hpp"
#include "app/core/tables.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kDefaultCurrency = "UGX";

constexpr std::string_view kEntryOfBusiness = "SELECT 1 FROM journal_entries WHERE id = ? AND business_id = ?";

constexpr std::string_view kSetMatch =
    "UPDATE bank_transactions SET journal_entry_id = ?, is_reconciled = ?, reconciled_at = ? WHERE id = ?";

BankTransaction statement_line_of(db::Session& db, std::int64_t transaction_id, const User& user) {
  auto transaction = load_bank_transaction(db, user.business_id, transaction_id);
  if (!transaction) throw ValueError(fmt::format("unknown transaction_id: {}", transaction_id));
  return *transaction;
}

void store_match(db::Session& db, const BankTransaction& transaction) {
  db.execute(kSetMatch, transaction.journal_entry_id, transaction.is_reconciled, transaction.reconciled_at,
             transaction.id);
}

}  // namespace

BankAccount create_bank_account(db::Session& db, std::int64_t business_id, const BankAccountFields& fields,
                                const User& user) {
  const auto name = trim(fields.account_name);
  if (name.empty()) throw ValueError("account_name is required");
  if (fields.gl_account_id && !load_account(db, business_id, *fields.gl_account_id)) {
    throw ValueError(fmt::format("unknown account_id: {}", *fields.gl_account_id));
  }
  BankAccount account;
  account.business_id = business_id;
  account.account_name = name;
  account.bank_name = stored_text(fields.bank_name);
  account.account_number = stored_text(fields.account_number);
  account.branch = stored_text(fields.branch);
  account.currency = fields.currency.empty() ? std::string(kDefaultCurrency) : fields.currency;
  account.gl_account_id = fields.gl_account_id;
  account.opening_balance = fields.opening_balance;
  account.created_by = user.id;
  insert_bank_account(db, account);
  return account;
}

BankTransaction add_bank_transaction(db::Session& db, std::int64_t bank_account_id, const StatementLine& line) {
  if (line.debit < 0 || line.credit < 0) throw ValueError("Statement amounts can't be negative.");
  if (line.debit == 0 && line.credit == 0) throw ValueError("a bank transaction needs a debit or a credit amount");
  BankTransaction transaction;
  transaction.bank_account_id = bank_account_id;
  transaction.transaction_date = line.date;
  transaction.description = stored_text(line.description);
  transaction.reference = stored_text(line.reference);
  transaction.debit = line.debit;
  transaction.credit = line.credit;
  insert_bank_transaction(db, transaction);
  return transaction;
}

BankTransaction match_bank_transaction(db::Session& db, std::int64_t transaction_id, std::int64_t journal_entry_id,
                                       const User& user) {
  auto transaction = statement_line_of(db, transaction_id, user);
  if (!db.scalar_int64(kEntryOfBusiness, journal_entry_id, user.business_id)) {
    throw ValueError(fmt::format("unknown journal_entry_id: {}", journal_entry_id));
  }
  transaction.journal_entry_id = journal_entry_id;
  transaction.is_reconciled = true;
  transaction.reconciled_at = format_utc(utc_now());
  store_match(db, transaction);
  return transaction;
}

BankTransaction unmatch_bank_transaction(db::Session& db, std::int64_t transaction_id, const User& user) {
  auto transaction = statement_line_of(db, transaction_id, user);
  transaction.journal_entry_id.reset();
  transaction.is_reconciled = false;
  transaction.reconciled_at.reset();
  store_match(db, transaction);
  return transaction;
}

}  // namespace tavrio::accounting

/*
 * Stores bank accounts and statement lines, links lines to journal entries, and sums up per
 * account how the statement compares with the ledger. Matching and unmatching take the same path:
 * load the line within the user's business, change its three match fields in memory, then write
 * them together. The summary reads those fields back to count and value what is still open. It is
 * computed by a single query, with only the final additions done in code.
 */
#include "app/modules/accounting/banking.hpp"

#include <string_view>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/tables.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/screen_support.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kDefaultCurrency = "UGX";

// Answers 1 or no row at all, so an entry of another business looks the same as one that doesn't
// exist.
constexpr std::string_view kEntryOfBusiness = "SELECT 1 FROM journal_entries WHERE id = ? AND business_id = ?";

// Selects by id alone; whether the line belongs to the user's business is settled beforehand by
// statement_line_of.
constexpr std::string_view kSetMatch =
    "UPDATE bank_transactions SET journal_entry_id = ?, is_reconciled = ?, reconciled_at = ? WHERE id = ?";

// The way in for both matching and unmatching. A line of another business gets the same error as a
// missing one, so the caller learns nothing about it.
BankTransaction statement_line_of(db::Session& db, std::int64_t transaction_id, const User& user) {
  auto transaction = load_bank_transaction(db, user.business_id, transaction_id);
  if (!transaction) throw ValueError(fmt::format("unknown transaction_id: {}", transaction_id));
  return *transaction;
}

// Writes the link, the flag and the time in one statement, so the stored row never holds a mix of
// matched and unmatched values. The caller sets all three before calling.
void store_match(db::Session& db, const BankTransaction& transaction) {
  db.execute(kSetMatch, transaction.journal_entry_id, transaction.is_reconciled, transaction.reconciled_at,
             transaction.id);
}

// One row per bank account: its names, its opening balance, its ledger balance and its statement lines, all
// dated on or before ?2 (lines and entries without a date count nowhere).
constexpr std::string_view kReconciliationSummary =
    "SELECT ba.account_name, ifnull(ba.bank_name, ''), ifnull(ba.account_number, ''), ba.opening_balance, "
    "CASE WHEN ba.gl_account_id IS NULL THEN ba.opening_balance ELSE "
    "(SELECT ifnull(sum(jl.debit - jl.credit), 0) FROM journal_lines jl "
    "JOIN journal_entries je ON je.id = jl.entry_id "
    "WHERE jl.account_id = ba.gl_account_id AND je.business_id = ba.business_id AND je.entry_date <= ?2) END, "
    "ifnull(st.movement, 0), ifnull(st.lines, 0), ifnull(st.open_lines, 0), ifnull(st.open_value, 0) "
    "FROM bank_accounts ba LEFT JOIN ("
    "SELECT bt.bank_account_id, sum(bt.debit - bt.credit) AS movement, count(*) AS lines, "
    "sum(bt.is_reconciled = 0) AS open_lines, "
    "sum(CASE WHEN bt.is_reconciled = 0 THEN bt.debit - bt.credit ELSE 0 END) AS open_value "
    "FROM bank_transactions bt JOIN bank_accounts owner ON owner.id = bt.bank_account_id "
    "WHERE owner.business_id = ?1 AND bt.transaction_date <= ?2 GROUP BY bt.bank_account_id"
    ") st ON st.bank_account_id = ba.id "
    "WHERE ba.business_id = ?1 ORDER BY ba.account_name, ba.id";

}  // namespace

std::vector<BankReconciliationSummary> bank_reconciliation_summary(db::Session& db, std::int64_t business_id,
                                                                   std::optional<Date> as_of) {
  std::vector<BankReconciliationSummary> accounts;
  // The statement uses ?1 and ?2 several times, but each numbered parameter is bound once,
  // business first and day second.
  auto row = db.query(kReconciliationSummary, business_id, format_date(as_of.value_or(local_today())));
  while (row.next()) {
    // Column 3 is the stored opening balance and column 5 the movement of the statement lines. An
    // opening balance of 1000 with debits of 400 and credits of 150 gives a statement balance of
    // 1250. An account without statement lines has a movement of 0 and keeps its opening balance.
    BankReconciliationSummary account{.account_name = row.text(0),
                                      .bank_name = row.text(1),
                                      .account_number = row.text(2),
                                      .ledger_balance = row.int64(4),
                                      .statement_balance = bounded_sum(row.int64(3), row.int64(5)),
                                      .transaction_count = row.int64(6),
                                      .unreconciled_count = row.int64(7),
                                      .unreconciled_value = row.int64(8)};
    // A statement balance of 1250 against a ledger balance of 1200 gives 50. Without a linked
    // ledger account the ledger figure is the opening balance itself, so the difference is simply
    // the statement's movement.
    account.difference = bounded_sum(account.statement_balance, -account.ledger_balance);
    accounts.push_back(std::move(account));
  }
  return accounts;
}

BankAccount create_bank_account(db::Session& db, std::int64_t business_id, const BankAccountFields& fields,
                                const User& user) {
  const auto name = trim(fields.account_name);
  if (name.empty()) throw ValueError("account_name is required");
  // The ledger account is optional, but one that is given must load under the same business, or
  // the summary would look for its lines among the entries of a business that doesn't own it.
  if (fields.gl_account_id && !load_account(db, business_id, *fields.gl_account_id)) {
    throw ValueError(fmt::format("unknown account_id: {}", *fields.gl_account_id));
  }
  BankAccount account;
  account.business_id = business_id;
  account.account_name = name;
  account.bank_name = stored_text(fields.bank_name);
  account.account_number = stored_text(fields.account_number);
  account.branch = stored_text(fields.branch);
  // Only an empty currency takes the default; any other text is stored as it was given.
  account.currency = fields.currency.empty() ? std::string(kDefaultCurrency) : fields.currency;
  account.gl_account_id = fields.gl_account_id;
  account.opening_balance = fields.opening_balance;
  account.created_by = user.id;
  insert_bank_account(db, account);
  return account;
}

// Does not look at whose bank account the id names, so the caller must have settled that before
// calling.
BankTransaction add_bank_transaction(db::Session& db, std::int64_t bank_account_id, const StatementLine& line) {
  if (line.debit < 0 || line.credit < 0) throw ValueError("Statement amounts can't be negative.");
  // With negatives already refused, passing this test means at least one amount is above zero. A
  // line with both a debit and a credit is accepted, and its effect on the balance is the debit
  // less the credit.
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
  // Both ids are checked against the user's business before anything changes, so a refused match
  // leaves the line as it was.
  if (!db.scalar_int64(kEntryOfBusiness, journal_entry_id, user.business_id)) {
    throw ValueError(fmt::format("unknown journal_entry_id: {}", journal_entry_id));
  }
  // A line that is already matched isn't refused: the new entry and time replace the earlier ones.
  // Nor is the entry tested for other matches, so several statement lines may point to one entry.
  transaction.journal_entry_id = journal_entry_id;
  transaction.is_reconciled = true;
  transaction.reconciled_at = format_utc(utc_now());
  store_match(db, transaction);
  return transaction;
}

BankTransaction unmatch_bank_transaction(db::Session& db, std::int64_t transaction_id, const User& user) {
  auto transaction = statement_line_of(db, transaction_id, user);
  // Clearing the optional values stores them as null. Unmatching a line that has no match is no
  // error and writes the same empty state again.
  transaction.journal_entry_id.reset();
  transaction.is_reconciled = false;
  transaction.reconciled_at.reset();
  store_match(db, transaction);
  return transaction;
}

}  // namespace tavrio::accounting

/*
 * Carries accounting records between their structs and their SQL rows. The inserts bind a record's
 * fields by position and then copy the new row id back into the record; the loads run a select and
 * hand its rows to a row reader, which also picks columns by position. A column list, the
 * arguments bound to it and the indexes that read it therefore have to change together. Calendar
 * dates pass through date_text on the way in and date_column on the way out, so a missing date is
 * a null column.
 */
#include "app/modules/accounting/tables.hpp"

#include <stdexcept>
#include <string>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

// The placeholders are positional, so insert_account has to pass its eleven arguments in exactly
// this column order. Two neighbouring text columns swapped on one side only would still compile.
constexpr std::string_view kInsertAccount =
    "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type, account_subtype, "
    "parent_account_id, is_system_account, is_active, opening_balance, description, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Built on ACCOUNT_COLUMNS, so that the selection and account_from_row keep to one column list.
// With the business in the condition, another business's account looks the same as a missing one.
const std::string kSelectAccount = std::string(ACCOUNT_COLUMNS) + " FROM chart_of_accounts WHERE id = ? AND business_id = ?";

// A null ?2 switches the type filter off, and numbering the parameter lets one bound value serve
// both places. The id settles the order of accounts that share a code. The columns have to stay in
// the order account_from_row reads them.
constexpr std::string_view kSelectBusinessAccounts =
    "SELECT id, business_id, account_code, account_name, account_type, account_subtype, parent_account_id, "
    "is_system_account, is_active, opening_balance, description, created_by FROM chart_of_accounts "
    "WHERE business_id = ?1 AND (?2 IS NULL OR account_type = ?2) ORDER BY account_code, id";

constexpr std::string_view kInsertTaxRate =
    "INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, gl_account_id, is_default) "
    "VALUES (?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertFiscalPeriod =
    "INSERT INTO fiscal_periods (business_id, period_name, start_date, end_date, status, closed_by, closed_at, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertBankAccount =
    "INSERT INTO bank_accounts (business_id, account_name, bank_name, account_number, branch, currency, "
    "gl_account_id, opening_balance, is_active, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertBankTransaction =
    "INSERT INTO bank_transactions (bank_account_id, transaction_date, description, reference, debit, credit, "
    "is_reconciled, reconciled_at, journal_entry_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The statement line is tied to a business through its bank account, hence the join. Both tables
// have an id, which is why the shared columns are qualified.
const std::string kSelectBankTransaction =
    std::string(BANK_TRANSACTION_COLUMNS) +
    " FROM bank_transactions bt JOIN bank_accounts ba ON ba.id = bt.bank_account_id WHERE bt.id = ? AND "
    "ba.business_id = ?";

constexpr std::string_view kInsertCashDrawing =
    "INSERT INTO cash_drawings (business_id, branch_id, amount, payment_method, reason, drawn_at, user_id, "
    "created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertExpense =
    "INSERT INTO expenses (business_id, branch_id, expense_number, expense_date, category_account_id, supplier_id, "
    "amount, vat_amount, payment_method, reference, description, receipt_path, approved_by, user_id, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

const std::string kSelectJournalEntry = std::string(JOURNAL_ENTRY_COLUMNS) + " FROM journal_entries WHERE id = ?";

// The periods' columns in the order fiscal_period_from_row reads them, and the selections over them.
const std::string kSelectPeriods =
    "SELECT id, business_id, period_name, start_date, end_date, status, closed_by, closed_at, created_by "
    "FROM fiscal_periods ";
const std::string kSelectPeriodById = kSelectPeriods + "WHERE id = ? AND business_id = ?";
// Both ends are inclusive, and "YYYY-MM-DD" text compares in calendar order: 2024-02-29 falls in a
// period from 2024-02-01 to 2024-02-29. A period with a null start or end matches no date, because
// a comparison with null is not true. If several periods cover the day, the lowest id wins.
const std::string kSelectPeriodCovering =
    kSelectPeriods + "WHERE business_id = ? AND start_date <= ? AND end_date >= ? ORDER BY id LIMIT 1";
// SQLite sorts nulls first, so periods without a start date come before the dated ones; the id
// settles equal starts.
const std::string kSelectBusinessPeriods = kSelectPeriods + "WHERE business_id = ? ORDER BY start_date, id";

// The rate column keeps a percentage with two decimals.
constexpr int kTaxRatePlaces = 2;
// One step of the second decimal is 0.01, and 0.01 times 1'000'000 is 10'000 millionths. This has
// to change together with kTaxRatePlaces.
constexpr std::int64_t kMillionthsPerTaxRateStep = 10'000;

// The rate as stored. A finer rate is the writer's mistake, not something to round away unseen.
std::string tax_rate_text(const Decimal& rate) {
  // A remainder means digits beyond the second decimal. 18.25 is 18'250'000 millionths and divides
  // evenly; 18.125 is 18'125'000, leaves 5'000 and is refused.
  if (rate.millionths() % kMillionthsPerTaxRateStep != 0) {
    throw std::invalid_argument("a tax rate keeps two decimal places: " + rate.to_string());
  }
  return rate.to_fixed(kTaxRatePlaces);
}

// The indexes follow the column list in kSelectPeriods, which the three period selections share,
// so a new column is safest added at the end of both.
FiscalPeriod fiscal_period_from_row(const db::Query& row) {
  FiscalPeriod period;
  period.id = row.int64(0);
  period.business_id = row.int64(1);
  period.period_name = row.text(2);
  period.start_date = date_column(row, 3);
  period.end_date = date_column(row, 4);
  period.status = row.text(5);
  period.closed_by = row.optional_int64(6);
  period.closed_at = row.optional_text(7);
  period.created_by = row.optional_int64(8);
  return period;
}

}  // namespace

// Indexes 0 to 16 follow JOURNAL_ENTRY_COLUMNS. A column put in the middle of that list shifts
// each index after it. The row must already be positioned by a successful next().
JournalEntry journal_entry_from_row(const db::Query& row) {
  JournalEntry entry;
  entry.id = row.int64(0);
  entry.business_id = row.int64(1);
  entry.branch_id = row.optional_int64(2);
  entry.entry_number = row.optional_text(3);
  entry.entry_date = date_column(row, 4);
  entry.description = row.optional_text(5);
  entry.source_module = row.optional_text(6);
  entry.source_type = row.optional_text(7);
  entry.source_id = row.optional_int64(8);
  entry.is_reversal = row.boolean(9);
  entry.is_closing = row.boolean(10);
  entry.is_adjustment = row.boolean(11);
  entry.adjusts_entry_id = row.optional_int64(12);
  entry.adjustment_reason = row.optional_text(13);
  entry.reverses_entry_id = row.optional_int64(14);
  entry.posted_by = row.optional_int64(15);
  entry.posted_at = row.optional_text(16);
  return entry;
}

// Indexes 0 to 11 serve both ACCOUNT_COLUMNS and the list written out in kSelectBusinessAccounts,
// so a change here touches both selections.
ChartOfAccount account_from_row(const db::Query& row) {
  ChartOfAccount account;
  account.id = row.int64(0);
  account.business_id = row.int64(1);
  account.account_code = row.text(2);
  account.account_name = row.text(3);
  account.account_type = row.text(4);
  account.account_subtype = row.optional_text(5);
  account.parent_account_id = row.optional_int64(6);
  account.is_system_account = row.boolean(7);
  account.is_active = row.boolean(8);
  account.opening_balance = row.int64(9);
  account.description = row.optional_text(10);
  account.created_by = row.optional_int64(11);
  return account;
}

// Indexes 0 to 9 follow BANK_TRANSACTION_COLUMNS. The business is not among them; a caller that
// needs it has to go through bank_account_id.
BankTransaction bank_transaction_from_row(const db::Query& row) {
  BankTransaction transaction;
  transaction.id = row.int64(0);
  transaction.bank_account_id = row.int64(1);
  transaction.transaction_date = date_column(row, 2);
  transaction.description = row.optional_text(3);
  transaction.reference = row.optional_text(4);
  transaction.debit = row.int64(5);
  transaction.credit = row.int64(6);
  transaction.is_reconciled = row.boolean(7);
  transaction.reconciled_at = row.optional_text(8);
  transaction.journal_entry_id = row.optional_int64(9);
  return transaction;
}

// The explicit std::optional gives the two branches of the conditional a common type; a bare
// string and nullopt have none.
std::optional<std::string> date_text(const std::optional<Date>& date) {
  return date ? std::optional(format_date(*date)) : std::nullopt;
}

// A null column and a text that parse_date cannot read both come back as nothing, so callers
// cannot tell the two apart.
std::optional<Date> date_column(const db::Query& row, int column) {
  const auto text = row.optional_text(column);
  return text ? parse_date(*text) : std::nullopt;
}

// The inserts below bind optional texts as they are, so a writer that wants an empty text stored
// as null has to pass it through here first.
std::optional<std::string> stored_text(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

void insert_account(db::Session& db, ChartOfAccount& account) {
  db.execute(kInsertAccount, account.business_id, account.account_code, account.account_name, account.account_type,
             account.account_subtype, account.parent_account_id, account.is_system_account, account.is_active,
             account.opening_balance, account.description, account.created_by);
  // The session reports the id of its latest insert, so this has to be read before anything else
  // is inserted on the same session. The other inserts depend on the same order.
  account.id = db.last_insert_rowid();
}

// The rate is converted while the arguments are evaluated, so a rate with too many decimals throws
// before the statement runs, and tax_rate.id stays as it was.
void insert_tax_rate(db::Session& db, TaxRate& tax_rate) {
  db.execute(kInsertTaxRate, tax_rate.business_id, tax_rate.tax_name, tax_rate_text(tax_rate.rate),
             tax_rate.tax_type, tax_rate.gl_account_id, tax_rate.is_default);
  tax_rate.id = db.last_insert_rowid();
}

// Dates are optional here: a missing one is bound as null, and such a period is then not found by
// load_period_covering.
void insert_fiscal_period(db::Session& db, FiscalPeriod& period) {
  db.execute(kInsertFiscalPeriod, period.business_id, period.period_name, date_text(period.start_date),
             date_text(period.end_date), period.status, period.closed_by, period.closed_at, period.created_by);
  period.id = db.last_insert_rowid();
}

void insert_bank_account(db::Session& db, BankAccount& account) {
  db.execute(kInsertBankAccount, account.business_id, account.account_name, account.bank_name, account.account_number,
             account.branch, account.currency, account.gl_account_id, account.opening_balance, account.is_active,
             account.created_by);
  account.id = db.last_insert_rowid();
}

void insert_bank_transaction(db::Session& db, BankTransaction& transaction) {
  db.execute(kInsertBankTransaction, transaction.bank_account_id, date_text(transaction.transaction_date),
             transaction.description, transaction.reference, transaction.debit, transaction.credit,
             transaction.is_reconciled, transaction.reconciled_at, transaction.journal_entry_id);
  transaction.id = db.last_insert_rowid();
}

// The record has no creator field, so user_id is bound twice, for the user_id and created_by
// columns. Without a user both are null.
void insert_cash_drawing(db::Session& db, CashDrawing& drawing) {
  db.execute(kInsertCashDrawing, drawing.business_id, drawing.branch_id, drawing.amount, drawing.payment_method,
             drawing.reason, drawing.drawn_at, drawing.user_id, drawing.user_id);
  drawing.id = db.last_insert_rowid();
}

// As with drawings, the last two placeholders both take user_id. approved_by is bound separately
// and stands just before them.
void insert_expense(db::Session& db, Expense& expense) {
  db.execute(kInsertExpense, expense.business_id, expense.branch_id, expense.expense_number,
             date_text(expense.expense_date), expense.category_account_id, expense.supplier_id, expense.amount,
             expense.vat_amount, expense.payment_method, expense.reference, expense.description, expense.receipt_path,
             expense.approved_by, expense.user_id, expense.user_id);
  expense.id = db.last_insert_rowid();
}

// The statement takes the id first and the business second, the reverse of the parameters. Both
// are 64-bit integers, so the compiler would not notice a swap.
std::optional<ChartOfAccount> load_account(db::Session& db, std::int64_t business_id, std::int64_t id) {
  auto row = db.query(kSelectAccount, id, business_id);
  if (!row.next()) return std::nullopt;
  return account_from_row(row);
}

// Without an account type a null is bound, which lets accounts of every type through. No matching
// account gives an empty vector.
std::vector<ChartOfAccount> business_accounts(db::Session& db, std::int64_t business_id,
                                              std::optional<std::string_view> account_type) {
  std::vector<ChartOfAccount> accounts;
  auto row = db.query(kSelectBusinessAccounts, business_id, account_type);
  while (row.next()) accounts.push_back(account_from_row(row));
  return accounts;
}

std::optional<JournalEntry> load_journal_entry(db::Session& db, std::int64_t id) {
  auto row = db.query(kSelectJournalEntry, id);
  if (!row.next()) return std::nullopt;
  return journal_entry_from_row(row);
}

std::optional<FiscalPeriod> load_fiscal_period(db::Session& db, std::int64_t business_id, std::int64_t id) {
  auto row = db.query(kSelectPeriodById, id, business_id);
  if (!row.next()) return std::nullopt;
  return fiscal_period_from_row(row);
}

// As in load_account, the id is bound before the business; here the business is checked against
// the owning bank account.
std::optional<BankTransaction> load_bank_transaction(db::Session& db, std::int64_t business_id, std::int64_t id) {
  auto row = db.query(kSelectBankTransaction, id, business_id);
  if (!row.next()) return std::nullopt;
  return bank_transaction_from_row(row);
}

// The day is bound twice because the statement compares it with the start and with the end through
// separate placeholders.
std::optional<FiscalPeriod> load_period_covering(db::Session& db, std::int64_t business_id, Date date) {
  const std::string day = format_date(date);
  auto row = db.query(kSelectPeriodCovering, business_id, day, day);
  if (!row.next()) return std::nullopt;
  return fiscal_period_from_row(row);
}

std::vector<FiscalPeriod> business_periods(db::Session& db, std::int64_t business_id) {
  std::vector<FiscalPeriod> periods;
  auto row = db.query(kSelectBusinessPeriods, business_id);
  while (row.next()) periods.push_back(fiscal_period_from_row(row));
  return periods;
}

}  // namespace tavrio::accounting

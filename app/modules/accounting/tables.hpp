#pragma once
// Records of the accounting tables, and the row mapping of the ones the ledger reads and writes as a whole.
// Dates are calendar dates; instants are kept in their stored text form, as in the core records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"

namespace tavrio::db {
class Query;
class Session;
}

namespace tavrio::accounting {

using Date = std::chrono::year_month_day;

inline constexpr std::string_view PERIOD_OPEN = "open";
inline constexpr std::string_view PERIOD_CLOSED = "closed";

// One ledger account of a business.
struct ChartOfAccount {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string account_code;
  std::string account_name;
  std::string account_type;  // "asset", "liability", "equity", "income" or "expense"
  std::optional<std::string> account_subtype;
  std::optional<std::int64_t> parent_account_id;
  bool is_system_account = false;
  bool is_active = true;
  Money opening_balance = 0;  // shown with the account; never posted
  std::optional<std::string> description;
  std::optional<std::int64_t> created_by;
};

// A named tax percentage: a rate of 18 means 18 %.
struct TaxRate {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string tax_name;
  Decimal rate;
  std::string tax_type;  // "vat" or "withholding"
  std::optional<std::int64_t> gl_account_id;
  bool is_default = false;
};

// One posted entry; written once by the posting engine and never changed.
struct JournalEntry {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  std::optional<std::string> entry_number;
  std::optional<Date> entry_date;
  std::optional<std::string> description;
  std::optional<std::string> source_module;
  std::optional<std::string> source_type;
  std::optional<std::int64_t> source_id;
  bool is_reversal = false;
  bool is_closing = false;
  bool is_adjustment = false;
  std::optional<std::int64_t> adjusts_entry_id;
  std::optional<std::string> adjustment_reason;
  std::optional<std::int64_t> reverses_entry_id;
  std::optional<std::int64_t> posted_by;
  std::optional<std::string> posted_at;
};

// One debit or credit line of an entry.
struct JournalLine {
  std::int64_t id = 0;
  std::int64_t entry_id = 0;
  std::int64_t account_id = 0;
  Money debit = 0;
  Money credit = 0;
  std::optional<std::string> description;
  std::optional<std::int64_t> line_order;
};

// The lines of one business, account and entry date, summed.
struct LedgerDailyBalance {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t account_id = 0;
  Date day;
  Money debit = 0;
  Money credit = 0;
  std::int64_t line_count = 0;
};

// One calendar month of a business, named "YYYY-MM".
struct FiscalPeriod {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string period_name;
  std::optional<Date> start_date;
  std::optional<Date> end_date;
  std::string status{PERIOD_OPEN};
  std::optional<std::int64_t> closed_by;
  std::optional<std::string> closed_at;
  std::optional<std::int64_t> created_by;
};

// A bank account whose statement lines are reconciled against the ledger.
struct BankAccount {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string account_name;
  std::optional<std::string> bank_name;
  std::optional<std::string> account_number;
  std::optional<std::string> branch;  // the bank's branch, free text
  std::string currency = "UGX";
  std::optional<std::int64_t> gl_account_id;
  Money opening_balance = 0;
  bool is_active = true;
  std::optional<std::int64_t> created_by;
};

// One line of a bank statement.
struct BankTransaction {
  std::int64_t id = 0;
  std::int64_t bank_account_id = 0;
  std::optional<Date> transaction_date;
  std::optional<std::string> description;
  std::optional<std::string> reference;
  Money debit = 0;
  Money credit = 0;
  bool is_reconciled = false;
  std::optional<std::string> reconciled_at;
  std::optional<std::int64_t> journal_entry_id;
};

// Money the owner took out for private use.
struct CashDrawing {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  Money amount = 0;
  std::string payment_method = "cash";  // "cash", "momo", "airtel" or "bank"
  std::string reason;
  std::string drawn_at;
  std::optional<std::int64_t> user_id;  // who recorded it
};

// A business expense paid at once.
struct Expense {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;
  std::optional<std::string> expense_number;
  std::optional<Date> expense_date;
  std::optional<std::int64_t> category_account_id;
  std::optional<std::int64_t> supplier_id;
  Money amount = 0;      // before VAT
  Money vat_amount = 0;  // input VAT paid on top
  std::optional<std::string> payment_method;  // "cash", "momo", "airtel", "card" or "bank"
  std::optional<std::string> reference;
  std::optional<std::string> description;
  std::optional<std::string> receipt_path;
  std::optional<std::int64_t> approved_by;
  std::optional<std::int64_t> user_id;  // who recorded it
};

// An optional text as it is stored: nothing when empty.
[[nodiscard]] std::optional<std::string> stored_text(const std::optional<std::string>& text);
// A date as it is stored and bound ("YYYY-MM-DD"), and a date column read back; nothing for nothing.
[[nodiscard]] std::optional<std::string> date_text(const std::optional<Date>& date);
[[nodiscard]] std::optional<Date> date_column(const db::Query& row, int column);

// Row mapping. The inserts write every field but the id, which they fill in (the recording user of a drawing or
// an expense is also its creator); the loads give nothing when there is no such row, or when it is another
// business's.
void insert_account(db::Session& db, ChartOfAccount& account);
void insert_tax_rate(db::Session& db, TaxRate& tax_rate);
void insert_fiscal_period(db::Session& db, FiscalPeriod& period);
void insert_bank_account(db::Session& db, BankAccount& account);
void insert_bank_transaction(db::Session& db, BankTransaction& transaction);
void insert_cash_drawing(db::Session& db, CashDrawing& drawing);
void insert_expense(db::Session& db, Expense& expense);
// The selected columns (with "SELECT") that the row readers below read, in their order. The bank transactions'
// columns are qualified "bt.".
inline constexpr std::string_view ACCOUNT_COLUMNS =
    "SELECT id, business_id, account_code, account_name, account_type, account_subtype, parent_account_id, "
    "is_system_account, is_active, opening_balance, description, created_by";
inline constexpr std::string_view JOURNAL_ENTRY_COLUMNS =
    "SELECT id, business_id, branch_id, entry_number, entry_date, description, source_module, source_type, "
    "source_id, is_reversal, is_closing, is_adjustment, adjusts_entry_id, adjustment_reason, reverses_entry_id, "
    "posted_by, posted_at";
inline constexpr std::string_view BANK_TRANSACTION_COLUMNS =
    "SELECT bt.id, bt.bank_account_id, bt.transaction_date, bt.description, bt.reference, bt.debit, bt.credit, "
    "bt.is_reconciled, bt.reconciled_at, bt.journal_entry_id";
[[nodiscard]] ChartOfAccount account_from_row(const db::Query& row);
[[nodiscard]] JournalEntry journal_entry_from_row(const db::Query& row);
[[nodiscard]] BankTransaction bank_transaction_from_row(const db::Query& row);

[[nodiscard]] std::optional<ChartOfAccount> load_account(db::Session& db, std::int64_t business_id, std::int64_t id);
// The business's accounts by code; only those of the type when one is given.
[[nodiscard]] std::vector<ChartOfAccount> business_accounts(db::Session& db, std::int64_t business_id,
                                                            std::optional<std::string_view> account_type = {});
[[nodiscard]] std::optional<JournalEntry> load_journal_entry(db::Session& db, std::int64_t id);
[[nodiscard]] std::optional<FiscalPeriod> load_fiscal_period(db::Session& db, std::int64_t business_id,
                                                             std::int64_t id);
// A statement line of one of the business's bank accounts.
[[nodiscard]] std::optional<BankTransaction> load_bank_transaction(db::Session& db, std::int64_t business_id,
                                                                   std::int64_t id);
// The first period (by id) of the business whose days include the date.
[[nodiscard]] std::optional<FiscalPeriod> load_period_covering(db::Session& db, std::int64_t business_id, Date date);
// Every period of the business, the earliest start first.
[[nodiscard]] std::vector<FiscalPeriod> business_periods(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::accounting

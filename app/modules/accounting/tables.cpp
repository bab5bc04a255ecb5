#include "app/modules/accounting/tables.hpp"

#include <stdexcept>

#include "app/core/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::string_view kInsertAccount =
    "INSERT INTO chart_of_accounts (business_id, account_code, account_name, account_type, account_subtype, "
    "parent_account_id, is_system_account, is_active, opening_balance, description) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertTaxRate =
    "INSERT INTO tax_rates (business_id, tax_name, rate, tax_type, gl_account_id, is_default) "
    "VALUES (?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertFiscalPeriod =
    "INSERT INTO fiscal_periods (business_id, period_name, start_date, end_date, status, closed_by, closed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kSelectJournalEntry =
    "SELECT id, business_id, branch_id, entry_number, entry_date, description, source_module, source_type, "
    "source_id, is_reversal, is_closing, is_adjustment, adjusts_entry_id, adjustment_reason, reverses_entry_id, "
    "posted_by, posted_at FROM journal_entries WHERE id = ?";

constexpr std::string_view kSelectPeriodCovering =
    "SELECT id, business_id, period_name, start_date, end_date, status, closed_by, closed_at FROM fiscal_periods "
    "WHERE business_id = ? AND start_date <= ? AND end_date >= ? ORDER BY id LIMIT 1";

// The rate column keeps a percentage with two decimals.
constexpr int kTaxRatePlaces = 2;
constexpr std::int64_t kMillionthsPerTaxRateStep = 10'000;

// The rate as stored. A finer rate is the writer's mistake, not something to round away unseen.
std::string tax_rate_text(const Decimal& rate) {
  if (rate.millionths() % kMillionthsPerTaxRateStep != 0) {
    throw std::invalid_argument("a tax rate keeps two decimal places: " + rate.to_string());
  }
  return rate.to_fixed(kTaxRatePlaces);
}

std::optional<std::string> date_text(const std::optional<Date>& date) {
  return date ? std::optional(format_date(*date)) : std::nullopt;
}

std::optional<Date> optional_date(const db::Query& row, int column) {
  const auto text = row.optional_text(column);
  return text ? parse_date(*text) : std::nullopt;
}

JournalEntry journal_entry_from_row(const db::Query& row) {
  JournalEntry entry;
  entry.id = row.int64(0);
  entry.business_id = row.int64(1);
  entry.branch_id = row.optional_int64(2);
  entry.entry_number = row.optional_text(3);
  entry.entry_date = optional_date(row, 4);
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

FiscalPeriod fiscal_period_from_row(const db::Query& row) {
  FiscalPeriod period;
  period.id = row.int64(0);
  period.business_id = row.int64(1);
  period.period_name = row.text(2);
  period.start_date = optional_date(row, 3);
  period.end_date = optional_date(row, 4);
  period.status = row.text(5);
  period.closed_by = row.optional_int64(6);
  period.closed_at = row.optional_text(7);
  return period;
}

}  // namespace

void insert_account(db::Session& db, ChartOfAccount& account) {
  db.execute(kInsertAccount, account.business_id, account.account_code, account.account_name, account.account_type,
             account.account_subtype, account.parent_account_id, account.is_system_account, account.is_active,
             account.opening_balance, account.description);
  account.id = db.last_insert_rowid();
}

void insert_tax_rate(db::Session& db, TaxRate& tax_rate) {
  db.execute(kInsertTaxRate, tax_rate.business_id, tax_rate.tax_name, tax_rate_text(tax_rate.rate),
             tax_rate.tax_type, tax_rate.gl_account_id, tax_rate.is_default);
  tax_rate.id = db.last_insert_rowid();
}

void insert_fiscal_period(db::Session& db, FiscalPeriod& period) {
  db.execute(kInsertFiscalPeriod, period.business_id, period.period_name, date_text(period.start_date),
             date_text(period.end_date), period.status, period.closed_by, period.closed_at);
  period.id = db.last_insert_rowid();
}

std::optional<JournalEntry> load_journal_entry(db::Session& db, std::int64_t id) {
  auto row = db.query(kSelectJournalEntry, id);
  if (!row.next()) return std::nullopt;
  return journal_entry_from_row(row);
}

std::optional<FiscalPeriod> load_period_covering(db::Session& db, std::int64_t business_id, Date date) {
  const std::string day = format_date(date);
  auto row = db.query(kSelectPeriodCovering, business_id, day, day);
  if (!row.next()) return std::nullopt;
  return fiscal_period_from_row(row);
}

}  // namespace tavrio::accounting

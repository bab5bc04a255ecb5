/*
 * Fills a business's ledger with its starting data from the fixed table of default accounts. Each
 * account goes in first, because the settings row for its role stores the id the insert gave it.
 * Two routes share the same helpers: one seeds a whole chart at once, the other adds only the
 * codes that are missing. The combined seeding uses the second, then adds the VAT rate and the
 * fiscal periods, each only after a query finds none.
 */
#include "app/modules/accounting/chart.hpp"

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace chrono = std::chrono;

namespace {

constexpr std::string_view kAccountCodes = "SELECT account_code FROM chart_of_accounts WHERE business_id = ?";
constexpr std::string_view kAccountIdByCode =
    "SELECT id FROM chart_of_accounts WHERE business_id = ? AND account_code = ?";
// Asks only whether a row exists, so it stops at the first; the same holds for the fiscal periods
// below.
constexpr std::string_view kAnyTaxRateOfType = "SELECT 1 FROM tax_rates WHERE business_id = ? AND tax_type = ? LIMIT 1";
constexpr std::string_view kAnyFiscalPeriod = "SELECT 1 FROM fiscal_periods WHERE business_id = ? LIMIT 1";

// A role's settings row; a row the business already has under the key is left as it is.
constexpr std::string_view kAddRoleSetting =
    "INSERT INTO settings (business_id, key, value, value_type, module, description) VALUES (?, ?, ?, ?, ?, ?) "
    "ON CONFLICT (business_id, key) DO NOTHING";

constexpr std::string_view kRoleSettingType = "int";
constexpr std::string_view kRoleSettingModule = "accounting";
constexpr std::string_view kVatTaxName = "VAT";
constexpr std::string_view kVatTaxType = "vat";

// Having a role is what makes an account a system account, which in turn locks its type against
// later changes. The returned account carries the id that the role setting needs.
ChartOfAccount add_default_account(db::Session& db, std::int64_t business_id, const DefaultAccount& row) {
  ChartOfAccount account;
  account.business_id = business_id;
  account.account_code = row.code;
  account.account_name = row.name;
  account.account_type = row.type;
  account.is_system_account = row.role.has_value();
  insert_account(db, account);
  return account;
}

// The account id is stored as text, with the value type beside it saying how to read it.
void add_role_setting(db::Session& db, std::int64_t business_id, SystemAccount role, std::int64_t account_id) {
  db.execute(kAddRoleSetting, business_id, system_account_setting_key(role), std::to_string(account_id),
             kRoleSettingType, kRoleSettingModule, fmt::format("System account: {}", system_account_value(role)));
}

// The transparent comparison std::less<> lets callers look up a string_view without building a
// string for each test.
std::set<std::string, std::less<>> account_codes_of(db::Session& db, std::int64_t business_id) {
  std::set<std::string, std::less<>> codes;
  auto row = db.query(kAccountCodes, business_id);
  while (row.next()) codes.insert(row.text(0));
  return codes;
}

// The months of the financial year that holds `today`: it began this calendar year when today's month is the
// start month or later, otherwise the year before.
std::array<chrono::year_month, MONTHS_PER_YEAR> financial_year_months(chrono::month start, Date today) {
  // With a July start, 10 March 2025 lies before the start month, so the year is 2024 and the
  // months run from July 2024 to June 2025. On 10 July 2025 it would be 2025. A January start
  // gives the current calendar year.
  const chrono::year first_year = today.month() >= start ? today.year() : today.year() - chrono::years{1};
  std::array<chrono::year_month, MONTHS_PER_YEAR> months;
  for (int offset = 0; offset < MONTHS_PER_YEAR; ++offset) {
    // Adding months to a year_month carries into the next year by itself: July 2024 plus 6 is
    // January 2025.
    months[static_cast<std::size_t>(offset)] = first_year / start + chrono::months{offset};
  }
  return months;
}

}  // namespace

AccountsByCode seed_default_chart_of_accounts(db::Session& db, std::int64_t business_id) {
  AccountsByCode accounts;
  for (const auto& row : DEFAULT_CHART_OF_ACCOUNTS) {
    auto account = add_default_account(db, business_id, row);
    accounts.emplace(account.account_code, std::move(account));
  }
  // A second pass, so that every account is in place before the first settings row is written. The
  // lookup can't miss, because the map was filled from this same table.
  for (const auto& row : DEFAULT_CHART_OF_ACCOUNTS) {
    if (row.role) add_role_setting(db, business_id, *row.role, accounts.find(row.code)->second.id);
  }
  return accounts;
}

std::vector<SystemAccount> ensure_system_accounts(db::Session& db, std::int64_t business_id) {
  // Read once before the loop and not updated in it, which suffices because no code occurs twice
  // in the default chart.
  const auto existing_codes = account_codes_of(db, business_id);
  std::vector<SystemAccount> added;
  for (const auto& row : DEFAULT_CHART_OF_ACCOUNTS) {
    if (existing_codes.contains(row.code)) continue;
    const auto account = add_default_account(db, business_id, row);
    // An account without a role, such as "5100" Rent, is still added, but it gets no settings row
    // and isn't reported to the caller.
    if (!row.role) continue;
    add_role_setting(db, business_id, *row.role, account.id);
    added.push_back(*row.role);
  }
  return added;
}

TaxRate seed_default_vat_rate(db::Session& db, std::int64_t business_id,
                              std::optional<std::int64_t> vat_payable_account_id) {
  TaxRate vat;
  vat.business_id = business_id;
  vat.tax_name = kVatTaxName;
  vat.rate = DEFAULT_VAT_RATE_PERCENT;
  vat.tax_type = kVatTaxType;
  vat.gl_account_id = vat_payable_account_id;
  vat.is_default = true;
  insert_tax_rate(db, vat);
  return vat;
}

std::vector<FiscalPeriod> seed_default_fiscal_period(db::Session& db, std::int64_t business_id, Date today) {
  std::vector<FiscalPeriod> periods;
  for (const auto month : financial_year_months(financial_year_start_month(db, business_id), today)) {
    periods.push_back(add_open_period(db, business_id, month));
  }
  return periods;
}

void seed_accounting(db::Session& db, std::int64_t business_id, Date today) {
  // Must come before the VAT rate: it makes sure an account with code "2100" exists for the rate
  // to be booked to.
  ensure_system_accounts(db, business_id);
  if (!db.scalar_int64(kAnyTaxRateOfType, business_id, kVatTaxType)) {
    // Finds the account by its code and not through the role's settings row, which may point to a
    // different account.
    seed_default_vat_rate(db, business_id, db.scalar_int64(kAccountIdByCode, business_id, VAT_PAYABLE_ACCOUNT_CODE));
  }
  // A single existing period of whatever year is enough to skip this, so a partly filled year
  // isn't completed.
  if (!db.scalar_int64(kAnyFiscalPeriod, business_id)) seed_default_fiscal_period(db, business_id, today);
}

}  // namespace tavrio::accounting

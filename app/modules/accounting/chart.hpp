#pragma once
// The starting data of a business's ledger: the default chart of accounts with a settings row per account
// role, the standard VAT rate and the twelve open months of the current financial year.
//
// `seed_accounting` is the entry point for the setup wizard and for switching the accounting module on: it
// writes whichever of these the business lacks and may run any number of times. The four operations under it
// are its parts. None of them commits.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// One account of the default chart; an account with a role is a system account.
struct DefaultAccount {
  std::string_view code;
  std::string_view name;
  std::string_view type;
  std::optional<SystemAccount> role;
};

// The default chart in the order it is inserted. Types follow what an account does, not its code range:
// "Stock Gain" and "Gain/Loss on Disposal of Assets" are income, and "Sales Returns" is income taking debits.
inline constexpr std::array<DefaultAccount, 38> DEFAULT_CHART_OF_ACCOUNTS{{
    {"1000", "Cash", "asset", SystemAccount::CASH},
    {"1010", "Mobile Money", "asset", SystemAccount::MOBILE_MONEY},
    {"1020", "Bank", "asset", SystemAccount::BANK},
    {"1100", "Accounts Receivable", "asset", SystemAccount::ACCOUNTS_RECEIVABLE},
    {"1200", "Inventory", "asset", SystemAccount::INVENTORY},
    {"1300", "VAT Input", "asset", SystemAccount::VAT_INPUT},
    {"2000", "Accounts Payable", "liability", SystemAccount::ACCOUNTS_PAYABLE},
    {"2100", "VAT Payable", "liability", SystemAccount::VAT_PAYABLE},
    {"3000", "Opening Balance Equity", "equity", SystemAccount::OPENING_BALANCE_EQUITY},
    {"3100", "Owner's Drawings", "equity", SystemAccount::OWNERS_DRAWINGS},
    {"3200", "Retained Earnings", "equity", SystemAccount::RETAINED_EARNINGS},
    {"4000", "Sales Revenue", "income", SystemAccount::SALES_REVENUE},
    {"4100", "Sales Returns", "income", SystemAccount::SALES_RETURNS},
    {"5000", "Cost of Goods Sold", "expense", SystemAccount::COGS},
    {"5050", "Project Cost", "expense", SystemAccount::PROJECT_COST},
    {"5100", "Rent", "expense", std::nullopt},
    {"5200", "Salaries", "expense", std::nullopt},
    {"5300", "Utilities", "expense", std::nullopt},
    {"5400", "Transport", "expense", std::nullopt},
    {"5450", "Bank Charges", "expense", SystemAccount::BANK_CHARGES},
    {"5500", "Stock Loss", "expense", SystemAccount::STOCK_LOSS},
    {"5600", "Stock Gain", "income", SystemAccount::STOCK_GAIN},
    {"5700", "Salary Expense", "expense", SystemAccount::SALARY_EXPENSE},
    {"5710", "NSSF Employer Expense", "expense", SystemAccount::NSSF_EMPLOYER_EXPENSE},
    {"2200", "PAYE Payable", "liability", SystemAccount::PAYE_PAYABLE},
    {"2210", "NSSF Payable", "liability", SystemAccount::NSSF_PAYABLE},
    {"2220", "LST Payable", "liability", SystemAccount::LST_PAYABLE},
    {"2230", "Payroll Deductions Payable", "liability", SystemAccount::PAYROLL_DEDUCTIONS_PAYABLE},
    {"5800", "Depreciation Expense", "expense", SystemAccount::DEPRECIATION_EXPENSE},
    {"4900", "Gain/Loss on Disposal of Assets", "income", SystemAccount::ASSET_DISPOSAL_GAIN_LOSS},
    {"1210", "Finished Goods Inventory", "asset", SystemAccount::FINISHED_GOODS_INVENTORY},
    {"5900", "Labour Applied", "expense", SystemAccount::LABOUR_APPLIED},
    {"5910", "Manufacturing Overhead Applied", "expense", SystemAccount::MANUFACTURING_OVERHEAD_APPLIED},
    {"5950", "Rounding Differences", "expense", SystemAccount::ROUNDING_DIFFERENCE},
    {"2050", "Accrued Landed Costs", "liability", SystemAccount::LANDED_COST_ACCRUAL},
    {"2240", "Withholding Tax Payable", "liability", SystemAccount::WHT_PAYABLE},
    {"5060", "Purchase Price Variance", "expense", SystemAccount::PURCHASE_PRICE_VARIANCE},
    {"5070", "Cash Over and Short", "expense", SystemAccount::CASH_OVER_SHORT},
}};

// The VAT standard rate, a percentage: 18.00.
inline constexpr Decimal DEFAULT_VAT_RATE_PERCENT = Decimal::from_millionths(18'000'000);
// The account the seeded VAT rate is booked to.
inline constexpr std::string_view VAT_PAYABLE_ACCOUNT_CODE = "2100";

using AccountsByCode = std::map<std::string, ChartOfAccount, std::less<>>;

// Adds the default chart and a role settings row per system account, and returns the accounts by code. For a
// business without a chart: a second call fails on the unique account code before writing any settings row.
AccountsByCode seed_default_chart_of_accounts(db::Session& db, std::int64_t business_id);

// Adds every default account whose code the business lacks, with its role settings row unless the business
// has a row under that key (which keeps pointing where it points), and returns the roles of the accounts it
// added, in chart order. A code the business has is skipped even when its role has no settings row.
std::vector<SystemAccount> ensure_system_accounts(db::Session& db, std::int64_t business_id);

// Adds the default "vat" rate, booked to the account given (or to none), and returns it.
TaxRate seed_default_vat_rate(db::Session& db, std::int64_t business_id,
                              std::optional<std::int64_t> vat_payable_account_id);

// Adds the twelve open months of the financial year that holds `today`, which starts in the business's
// financial_year_start_month (a missing or out-of-range month counts as January), and returns them in order.
std::vector<FiscalPeriod> seed_default_fiscal_period(db::Session& db, std::int64_t business_id,
                                                     Date today = computer_today());

// Gives the business whatever of its starting ledger it lacks: the default accounts and role settings rows
// (as ensure_system_accounts), the default VAT rate when it has no "vat" rate, and the current financial year's
// periods when it has no period at all.
void seed_accounting(db::Session& db, std::int64_t business_id, Date today = computer_today());

}  // namespace tavrio::accounting

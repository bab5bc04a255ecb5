#pragma once
// The posting engine: the one way money reaches the double-entry ledger.
//
// Every module that moves money builds its lines and calls `post` inside its own write transaction; the entry,
// its lines and the daily roll-up commit together with the caller's document or not at all. Posting code never
// names an account by name or code: it names a role (`SystemAccount`), which `resolve_system_account` turns into
// the business's account through a settings row written when accounting is seeded.
//
//   const auto cash = resolve_system_account(db, business_id, SystemAccount::CASH);
//   const auto sales = resolve_system_account(db, business_id, SystemAccount::SALES_REVENUE);
//   const std::vector<JournalLineEntry> lines{{.account_id = cash, .debit = 50'000},
//                                             {.account_id = sales, .credit = 50'000}};
//   post(db, lines, {.source_module = "sales", .source_id = invoice_id, .date = sale_date,
//                    .description = "Sale " + invoice_number, .source_type = "sales_invoice"});

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The ledger's refusals. None of them is a ValueError: a caller that shows value errors to the user names
// these as well, and every caller rolls its transaction back on any of them.
class LedgerRefusal : public ModuleRefusal {
 public:
  using ModuleRefusal::ModuleRefusal;
};

// An entry without lines, or whose debits and credits differ.
class UnbalancedEntry final : public LedgerRefusal {
 public:
  using LedgerRefusal::LedgerRefusal;
};

// No open fiscal period covers the entry's date.
class PeriodClosed final : public LedgerRefusal {
 public:
  using LedgerRefusal::LedgerRefusal;
};

// The business has no account for a role.
class SystemAccountNotConfigured final : public LedgerRefusal {
 public:
  using LedgerRefusal::LedgerRefusal;
};

// The account roles posting code names.
enum class SystemAccount {
  CASH,
  MOBILE_MONEY,
  BANK,
  ACCOUNTS_RECEIVABLE,
  INVENTORY,
  OPENING_BALANCE_EQUITY,
  OWNERS_DRAWINGS,
  RETAINED_EARNINGS,
  BANK_CHARGES,
  ACCOUNTS_PAYABLE,
  VAT_PAYABLE,
  VAT_INPUT,
  SALES_REVENUE,
  SALES_RETURNS,
  COGS,
  PROJECT_COST,
  STOCK_LOSS,
  STOCK_GAIN,
  SALARY_EXPENSE,
  NSSF_EMPLOYER_EXPENSE,
  PAYE_PAYABLE,
  NSSF_PAYABLE,
  LST_PAYABLE,
  PAYROLL_DEDUCTIONS_PAYABLE,
  DEPRECIATION_EXPENSE,
  ASSET_DISPOSAL_GAIN_LOSS,
  FINISHED_GOODS_INVENTORY,
  LABOUR_APPLIED,
  MANUFACTURING_OVERHEAD_APPLIED,
  ROUNDING_DIFFERENCE,
  LANDED_COST_ACCRUAL,
  WHT_PAYABLE,
  PURCHASE_PRICE_VARIANCE,
  CASH_OVER_SHORT,
};

struct SystemAccountValue {
  SystemAccount role;
  std::string_view value;
};

// Every role with its value, in the order of the enumeration.
inline constexpr std::array<SystemAccountValue, 34> SYSTEM_ACCOUNTS{{
    {SystemAccount::CASH, "cash"},
    {SystemAccount::MOBILE_MONEY, "mobile_money"},
    {SystemAccount::BANK, "bank"},
    {SystemAccount::ACCOUNTS_RECEIVABLE, "accounts_receivable"},
    {SystemAccount::INVENTORY, "inventory"},
    {SystemAccount::OPENING_BALANCE_EQUITY, "opening_balance_equity"},
    {SystemAccount::OWNERS_DRAWINGS, "owners_drawings"},
    {SystemAccount::RETAINED_EARNINGS, "retained_earnings"},
    {SystemAccount::BANK_CHARGES, "bank_charges"},
    {SystemAccount::ACCOUNTS_PAYABLE, "accounts_payable"},
    {SystemAccount::VAT_PAYABLE, "vat_payable"},
    {SystemAccount::VAT_INPUT, "vat_input"},
    {SystemAccount::SALES_REVENUE, "sales_revenue"},
    {SystemAccount::SALES_RETURNS, "sales_returns"},
    {SystemAccount::COGS, "cogs"},
    {SystemAccount::PROJECT_COST, "project_cost"},
    {SystemAccount::STOCK_LOSS, "stock_loss"},
    {SystemAccount::STOCK_GAIN, "stock_gain"},
    {SystemAccount::SALARY_EXPENSE, "salary_expense"},
    {SystemAccount::NSSF_EMPLOYER_EXPENSE, "nssf_employer_expense"},
    {SystemAccount::PAYE_PAYABLE, "paye_payable"},
    {SystemAccount::NSSF_PAYABLE, "nssf_payable"},
    {SystemAccount::LST_PAYABLE, "lst_payable"},
    {SystemAccount::PAYROLL_DEDUCTIONS_PAYABLE, "payroll_deductions_payable"},
    {SystemAccount::DEPRECIATION_EXPENSE, "depreciation_expense"},
    {SystemAccount::ASSET_DISPOSAL_GAIN_LOSS, "asset_disposal_gain_loss"},
    {SystemAccount::FINISHED_GOODS_INVENTORY, "finished_goods_inventory"},
    {SystemAccount::LABOUR_APPLIED, "labour_applied"},
    {SystemAccount::MANUFACTURING_OVERHEAD_APPLIED, "manufacturing_overhead_applied"},
    {SystemAccount::ROUNDING_DIFFERENCE, "rounding_difference"},
    {SystemAccount::LANDED_COST_ACCRUAL, "landed_cost_accrual"},
    {SystemAccount::WHT_PAYABLE, "wht_payable"},
    {SystemAccount::PURCHASE_PRICE_VARIANCE, "purchase_price_variance"},
    {SystemAccount::CASH_OVER_SHORT, "cash_over_short"},
}};

// "cash" for SystemAccount::CASH.
[[nodiscard]] constexpr std::string_view system_account_value(SystemAccount role) {
  return SYSTEM_ACCOUNTS[static_cast<std::size_t>(role)].value;
}

// "accounting.system_account." followed by the role's value: the settings key of the row naming its account.
[[nodiscard]] std::string system_account_setting_key(SystemAccount role);

// The id of the business's account for the role, from its settings row. A missing row, or one whose value is
// empty or no account id, raises SystemAccountNotConfigured. Whether the account exists is not checked here;
// `post` refuses an id that names no account.
[[nodiscard]] std::int64_t resolve_system_account(db::Session& db, std::int64_t business_id, SystemAccount role);

// The accounts of several roles in one read, in the order asked; refuses as `resolve_system_account` does, naming
// the first role asked that has none.
[[nodiscard]] std::vector<std::int64_t> resolve_system_accounts(db::Session& db, std::int64_t business_id,
                                                              std::span<const SystemAccount> roles);

// One line handed to `post`: an amount in whole shillings on the debit or credit side of an account.
// Every member has a default, so a designated initializer may leave any of them out.
struct JournalLineEntry {
  std::int64_t account_id = 0;
  Money debit = 0;
  Money credit = 0;
  std::optional<std::string> description{};
};

// The origin module of the entries the accounting services post themselves.
inline constexpr std::string_view ACCOUNTING_SOURCE_MODULE = "accounting";

// What an entry records besides its lines. The first four are required; the flags and references after
// `source_type` belong to reversals, year-end closing entries and prior-period adjustments, and ordinary
// callers leave them alone. Every member has a default, so a designated initializer may leave any of them out.
struct EntryDetails {
  std::string source_module{};               // the posting module, "sales"
  std::int64_t source_id = 0;                // the record behind the entry
  Date date{};                               // the business date the entry belongs to
  std::string description{};
  std::optional<std::int64_t> branch_id{};
  std::optional<std::int64_t> user_id{};     // the posting user; nothing for background postings
  std::optional<std::string> source_type{};  // the kind of record source_id names, "sales_invoice"
  std::optional<std::int64_t> reverses_entry_id{};
  std::optional<std::int64_t> adjusts_entry_id{};
  std::optional<std::string> adjustment_reason{};
  bool is_reversal = false;
  bool is_closing = false;
  bool is_adjustment = false;
};

// The refusal of lines naming accounts that do not exist (or are not the business's): "unknown account_id(s) in
// journal entry: [4, 9]", the ids in ascending order.
[[nodiscard]] ValueError unknown_accounts_error(std::vector<std::int64_t> ids);

// Writes one entry with its lines (in the order given) and adds them to the daily roll-up, inside the caller's
// write transaction; never commits and never rounds. The business is the one the lines' accounts belong to.
// Refuses, writing nothing, with UnbalancedEntry (no lines; debits and credits differ), a ValueError (an account
// that does not exist; accounts of more than one business) or PeriodClosed (no open period covers the date).
// A date past the last period first creates the open months up to it, at most 300 of them. Throws
// std::logic_error outside a write transaction, std::invalid_argument for a date that is not a calendar day and
// std::overflow_error for totals beyond 64 bits.
JournalEntry post(db::Session& db, std::span<const JournalLineEntry> lines, const EntryDetails& details);

// As `post`, answering only the new entry's id, for a writer that does not read the entry back.
std::int64_t post_entry(db::Session& db, std::span<const JournalLineEntry> lines, const EntryDetails& details);

// Posts the mirror of an entry (each line's debit and credit swapped) with the same origin and branch, dated
// today on the computer's clock, and returns it; the entry itself is left as it is. Refuses with a ValueError
// an unknown entry, an empty reason and an entry without an origin, and with whatever `post` refuses.
// Reversing an entry twice writes two mirrors: callers that must not do so look for one first.
JournalEntry reverse(db::Session& db, std::int64_t entry_id, std::string_view reason,
                     std::optional<std::int64_t> user_id);

}  // namespace tavrio::accounting

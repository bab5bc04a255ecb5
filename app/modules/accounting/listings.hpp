#pragma once
// What the accounting screens list: the chart of accounts and its tree, the journal with its filters, the recent
// expenses and drawings, and the bank accounts with their statement lines and the entries still to match. Every
// list is one business's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The types of account, in the order the chart groups them.
inline constexpr std::array<std::string_view, 5> ACCOUNT_TYPES{"asset", "liability", "equity", "income", "expense"};

// One account of the chart tree with its sub-accounts, by code.
struct ChartNode {
  ChartOfAccount account;
  std::vector<ChartNode> children;
  bool unreachable = false;  // its parent chain never reaches a top-level account (a loop, a parent that is gone)
};
// The top-level accounts of one type, by code.
struct ChartGroup {
  std::string account_type;
  std::vector<ChartNode> nodes;
};
// The accounts as a tree: one group for each of ACCOUNT_TYPES (empty ones included), then one for each other type
// met, in the order met. Every account is listed once: one whose parent chain never reaches a top-level account (a
// missing parent, a loop) is listed at the top of its group's tree, after the others, marked `unreachable`, with
// the sub-accounts not listed elsewhere.
[[nodiscard]] std::vector<ChartGroup> chart_tree(const std::vector<ChartOfAccount>& accounts);

// Whether `parent_id` may become the parent of `account_id`: false when it is the account itself or one of its
// sub-accounts at any depth (a loop already stored stops the walk).
[[nodiscard]] bool parent_keeps_tree(const std::vector<ChartOfAccount>& accounts, std::int64_t account_id,
                                     std::int64_t parent_id);

struct JournalFilter {
  std::optional<Date> date_from{};
  std::optional<Date> date_to{};
  std::optional<std::string> source_module{};
  std::optional<std::int64_t> account_id{};  // entries with at least one line on it
};

inline constexpr std::size_t JOURNAL_PAGE_ENTRIES = 200;

// The newest entries (date, then id, descending) that pass the filter.
[[nodiscard]] std::vector<JournalEntry> journal_entries(db::Session& db, std::int64_t business_id,
                                                        const JournalFilter& filter,
                                                        std::size_t limit = JOURNAL_PAGE_ENTRIES);
// An entry's lines in their order.
[[nodiscard]] std::vector<JournalLine> entry_lines(db::Session& db, std::int64_t entry_id);
// The lines of a page of entries in one read, by entry id, each entry's in their order (an entry without lines
// has none listed).
[[nodiscard]] std::map<std::int64_t, std::vector<JournalLine>> lines_of_entries(
    db::Session& db, const std::vector<JournalEntry>& entries);
// The distinct non-empty origins of the business's entries, sorted.
[[nodiscard]] std::vector<std::string> journal_source_modules(db::Session& db, std::int64_t business_id);
// Whether a closed period of the business (both dates set, bounds included) holds the day.
[[nodiscard]] bool in_closed_period(db::Session& db, std::int64_t business_id, Date day);

// The business's closed periods read once, for asking in_closed_period of many days.
class ClosedPeriods {
 public:
  [[nodiscard]] static ClosedPeriods of(db::Session& db, std::int64_t business_id);
  [[nodiscard]] bool hold(Date day) const;

 private:
  struct Span {
    std::string start_date;
    std::string end_date;
  };
  std::vector<Span> spans_;
};

// The business's newest 100 expenses (date, then id, descending) and drawings (by the time drawn).
[[nodiscard]] std::vector<Expense> recent_expenses(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::vector<CashDrawing> recent_drawings(db::Session& db, std::int64_t business_id);

struct SupplierChoice {
  std::int64_t id = 0;
  std::string company_name;
};
// The business's suppliers by company name.
[[nodiscard]] std::vector<SupplierChoice> business_suppliers(db::Session& db, std::int64_t business_id);
[[nodiscard]] bool is_business_supplier(db::Session& db, std::int64_t business_id, std::int64_t supplier_id);

// The business's bank accounts by name.
[[nodiscard]] std::vector<BankAccount> business_bank_accounts(db::Session& db, std::int64_t business_id);
// A statement's lines, newest first (date, then id).
[[nodiscard]] std::vector<BankTransaction> statement_lines(db::Session& db, std::int64_t bank_account_id);

inline constexpr std::size_t RECONCILIATION_CANDIDATES = 50;
// The newest entries with a line on the bank account's ledger account that none of its statement lines names;
// none when it has no ledger account.
[[nodiscard]] std::vector<JournalEntry> unmatched_entries(db::Session& db, const BankAccount& account,
                                                          std::size_t limit = RECONCILIATION_CANDIDATES);

}  // namespace tavrio::accounting

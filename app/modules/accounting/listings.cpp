/*
 * Reads the rows behind the accounting screens and shapes them, without writing anything. A
 * reading function binds its arguments to one of the fixed statements at the top, and read_all or
 * a short loop turns the rows into records, taking columns by position. chart_tree and
 * parent_keeps_tree work on accounts already loaded and never touch the database. ClosedPeriods
 * keeps the closed spans as they were when read, so a period closed or reopened afterwards does
 * not show in it.
 */
#include "app/modules/accounting/listings.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::accounting {

namespace {

// The filter's parts are each bound, a blank one as NULL so that it lets every entry through. The entries of the
// account are gathered once, so that the newest-first walk of the entries stops after its page.
const std::string kSelectJournal =
    std::string(JOURNAL_ENTRY_COLUMNS) +
    " FROM journal_entries je WHERE business_id = ?1 AND (?2 IS NULL OR entry_date >= ?2) "
    "AND (?3 IS NULL OR entry_date <= ?3) AND (?4 IS NULL OR source_module = ?4) "
    "AND (?5 IS NULL OR je.id IN (SELECT jl.entry_id FROM journal_lines jl WHERE jl.account_id = ?5)) "
    "ORDER BY entry_date DESC, id DESC LIMIT ?6";

// journal_line_from_row reads these columns by position, and both line queries below start with
// this text, so a new column goes at the end or the reader's indexes have to move with it.
constexpr std::string_view kSelectLineColumns =
    "SELECT id, entry_id, account_id, debit, credit, description, line_order FROM journal_lines ";
const std::string kSelectLines = std::string(kSelectLineColumns) + "WHERE entry_id = ? ORDER BY line_order, id";
// ?1 is a JSON array of the entry ids.
const std::string kSelectLinesOfEntries = std::string(kSelectLineColumns) +
                                          "WHERE entry_id IN (SELECT value FROM json_each(?1)) "
                                          "ORDER BY entry_id, line_order, id";

// The origins are few and the entries many: the walk steps from one origin to the next along the source index
// (one index seek each) and keeps those with an entry of the business, rather than reading every entry.
constexpr std::string_view kSelectSourceModules =
    "WITH RECURSIVE origins(name) AS ("
    "SELECT (SELECT source_module FROM journal_entries WHERE source_module > '' ORDER BY source_module LIMIT 1) "
    "UNION ALL SELECT (SELECT source_module FROM journal_entries WHERE source_module > origins.name "
    "ORDER BY source_module LIMIT 1) FROM origins WHERE origins.name IS NOT NULL) "
    "SELECT name FROM origins WHERE name IS NOT NULL AND EXISTS (SELECT 1 FROM journal_entries "
    "INDEXED BY ix_journal_entries_source WHERE source_module = origins.name AND business_id = ?1) ORDER BY name";

// The bare ? takes number 1 in SQLite, so ?2 is the second bound value, the day, which is compared
// with both ends of the period.
constexpr std::string_view kInClosedPeriod =
    "SELECT 1 FROM fiscal_periods WHERE business_id = ? AND status = 'closed' AND start_date IS NOT NULL "
    "AND end_date IS NOT NULL AND start_date <= ?2 AND end_date >= ?2 LIMIT 1";

// Same conditions as kInClosedPeriod except for the day, which ClosedPeriods::hold tests in
// memory. The two must change together, or the one-day question and the many-day one would answer
// differently.
constexpr std::string_view kSelectClosedPeriods =
    "SELECT start_date, end_date FROM fiscal_periods WHERE business_id = ? AND status = 'closed' "
    "AND start_date IS NOT NULL AND end_date IS NOT NULL";

// The id breaks the tie between expenses of one date, so which rows fall inside the 100 does not
// depend on the order the database happens to read them in.
constexpr std::string_view kSelectExpenses =
    "SELECT id, business_id, branch_id, expense_number, expense_date, category_account_id, supplier_id, amount, "
    "vat_amount, payment_method, reference, description, receipt_path, approved_by, user_id FROM expenses "
    "WHERE business_id = ? ORDER BY expense_date DESC, id DESC LIMIT 100";

constexpr std::string_view kSelectDrawings =
    "SELECT id, business_id, branch_id, amount, payment_method, reason, drawn_at, user_id FROM cash_drawings "
    "WHERE business_id = ? ORDER BY drawn_at DESC, id DESC LIMIT 100";

constexpr std::string_view kSelectSuppliers =
    "SELECT id, company_name FROM suppliers WHERE business_id = ? ORDER BY company_name, id";

constexpr std::string_view kSupplierOfBusiness = "SELECT 1 FROM suppliers WHERE id = ? AND business_id = ?";

// Inactive accounts are returned too, with is_active left for the caller to look at.
constexpr std::string_view kSelectBankAccounts =
    "SELECT id, business_id, account_name, bank_name, account_number, branch, currency, gl_account_id, "
    "opening_balance, is_active, created_by FROM bank_accounts WHERE business_id = ? ORDER BY account_name, id";

const std::string kSelectStatement = std::string(BANK_TRANSACTION_COLUMNS) +
                                     " FROM bank_transactions bt WHERE bt.bank_account_id = ? "
                                     "ORDER BY bt.transaction_date DESC, bt.id DESC";

// One query: the candidates are never passed in as a list of ids.
const std::string kSelectUnmatched =
    std::string(JOURNAL_ENTRY_COLUMNS) +
    " FROM journal_entries je WHERE je.business_id = ?1 "
    "AND EXISTS (SELECT 1 FROM journal_lines jl WHERE jl.entry_id = je.id AND jl.account_id = ?2) "
    "AND NOT EXISTS (SELECT 1 FROM bank_transactions bt WHERE bt.bank_account_id = ?3 "
    "AND bt.journal_entry_id = je.id) ORDER BY je.entry_date DESC, je.id DESC LIMIT ?4";

// The indexes follow kSelectLineColumns. A NULL description or line_order arrives as an empty
// optional.
JournalLine journal_line_from_row(const db::Query& row) {
  return JournalLine{.id = row.int64(0),
                     .entry_id = row.int64(1),
                     .account_id = row.int64(2),
                     .debit = row.int64(3),
                     .credit = row.int64(4),
                     .description = row.optional_text(5),
                     .line_order = row.optional_int64(6)};
}

// The indexes follow kSelectExpenses. Amount (7) and vat_amount (8) are neighbours of the same
// type, so reordering the SELECT without this reader would swap them with no error.
Expense expense_from_row(const db::Query& row) {
  Expense expense;
  expense.id = row.int64(0);
  expense.business_id = row.int64(1);
  expense.branch_id = row.optional_int64(2);
  expense.expense_number = row.optional_text(3);
  expense.expense_date = date_column(row, 4);
  expense.category_account_id = row.optional_int64(5);
  expense.supplier_id = row.optional_int64(6);
  expense.amount = row.int64(7);
  expense.vat_amount = row.int64(8);
  expense.payment_method = row.optional_text(9);
  expense.reference = row.optional_text(10);
  expense.description = row.optional_text(11);
  expense.receipt_path = row.optional_text(12);
  expense.approved_by = row.optional_int64(13);
  expense.user_id = row.optional_int64(14);
  return expense;
}

// The indexes follow kSelectDrawings. drawn_at stays the stored text, while an expense's date is
// turned into a Date.
CashDrawing drawing_from_row(const db::Query& row) {
  CashDrawing drawing;
  drawing.id = row.int64(0);
  drawing.business_id = row.int64(1);
  drawing.branch_id = row.optional_int64(2);
  drawing.amount = row.int64(3);
  drawing.payment_method = row.text(4);
  drawing.reason = row.text(5);
  drawing.drawn_at = row.text(6);
  drawing.user_id = row.optional_int64(7);
  return drawing;
}

// The indexes follow kSelectBankAccounts. An empty gl_account_id is a valid state, which
// unmatched_entries answers with an empty list.
BankAccount bank_account_from_row(const db::Query& row) {
  BankAccount account;
  account.id = row.int64(0);
  account.business_id = row.int64(1);
  account.account_name = row.text(2);
  account.bank_name = row.optional_text(3);
  account.account_number = row.optional_text(4);
  account.branch = row.optional_text(5);
  account.currency = row.text(6);
  account.gl_account_id = row.optional_int64(7);
  account.opening_balance = row.int64(8);
  account.is_active = row.boolean(9);
  account.created_by = row.optional_int64(10);
  return account;
}

// Runs one statement and collects its rows in the order the SQL gives them; no rows make an empty
// vector. The arguments are bound in the order passed, so they must follow the placeholder numbers
// of the statement, and `read` must match its column list.
template <class Record, class Reader, class... Args>
std::vector<Record> read_all(db::Session& db, std::string_view sql, Reader read, const Args&... args) {
  std::vector<Record> records;
  auto row = db.query(sql, args...);
  while (row.next()) records.push_back(read(row));
  return records;
}

using ChildrenIndex = std::map<std::int64_t, std::vector<const ChartOfAccount*>>;

// The node of an account with its sub-accounts not listed yet; `listed` gathers every account placed, so that a
// stored loop ends and no account is listed twice.
ChartNode node_of(const ChartOfAccount& account, const ChildrenIndex& children, std::set<std::int64_t>& listed) {
  // The account is copied into the node, so the finished tree does not depend on the vector
  // chart_tree was given; the index of children only points into that vector.
  ChartNode node{account, {}, false};
  // Marked before going down. If accounts 1 and 2 are each other's parent, a start at 1 places 2
  // below it, and 2 then finds 1 already listed and stops. Marked after the loop, the recursion
  // would not end.
  listed.insert(account.id);
  const auto found = children.find(account.id);
  if (found == children.end()) return node;
  for (const auto* child : found->second) {
    if (!listed.contains(child->id)) node.children.push_back(node_of(*child, children, listed));
  }
  return node;
}

// Finds the group of a type, or appends one for a type not met before. The reference points into
// the vector and may dangle once another group is added, so callers use it at once and do not keep
// it.
ChartGroup& group_of(std::vector<ChartGroup>& groups, const std::string& account_type) {
  auto group = std::ranges::find(groups, account_type, &ChartGroup::account_type);
  if (group == groups.end()) group = groups.insert(groups.end(), {account_type, {}});
  return *group;
}

}  // namespace

// Builds the tree in two passes over the accounts sorted by code: first from the accounts without
// a parent, then from what that pass left unlisted. Both share `listed`, which is how the second
// pass knows what remains.
std::vector<ChartGroup> chart_tree(const std::vector<ChartOfAccount>& accounts) {
  // Pointers into `accounts`, sorted instead of the records themselves; the caller's vector keeps
  // its order and must not change while the tree is built.
  std::vector<const ChartOfAccount*> by_code;
  for (const auto& account : accounts) by_code.push_back(&account);
  // Stable, so accounts with the same code keep the order they came in.
  std::ranges::stable_sort(by_code, {}, [](const ChartOfAccount* account) { return account->account_code; });

  ChildrenIndex children;
  for (const auto* account : by_code) {
    // Filled from the sorted list, so the children of each parent are in code order without a sort
    // of their own. A parent id that matches no account still gets an entry here, which no walk
    // looks up.
    if (account->parent_account_id) children[*account->parent_account_id].push_back(account);
  }
  std::vector<ChartGroup> groups;
  // The known types are added first so that their groups exist, in this order, even when no
  // account has the type.
  for (const auto type : ACCOUNT_TYPES) groups.push_back({std::string(type), {}});
  std::set<std::int64_t> listed;
  for (const auto* account : by_code) {
    if (!account->parent_account_id) {
      group_of(groups, account->account_type).nodes.push_back(node_of(*account, children, listed));
    }
  }
  // What no top-level account reaches (a parent loop, a parent that is gone) goes at the top, marked.
  for (const auto* account : by_code) {
    // Checked on each turn because node_of may just have placed this account. With 1 and 2 as each
    // other's parent, the turn of 1 lists both and the turn of 2 is skipped.
    if (listed.contains(account->id)) continue;
    auto node = node_of(*account, children, listed);
    // The mark goes on the node put at the top, while the sub-accounts below it keep the default
    // false.
    node.unreachable = true;
    group_of(groups, account->account_type).nodes.push_back(std::move(node));
  }
  return groups;
}

// Walks up from the proposed parent and refuses if it meets the account. With 3 under 2 and 2
// under 1, putting 1 under 3 goes 3, 2, 1 and gives false; putting 3 under 1 stops after 1 and
// gives true. It does not test that the parent exists: an unknown id ends the walk with true.
bool parent_keeps_tree(const std::vector<ChartOfAccount>& accounts, std::int64_t account_id, std::int64_t parent_id) {
  std::map<std::int64_t, std::optional<std::int64_t>> parent_of;
  for (const auto& account : accounts) parent_of[account.id] = account.parent_account_id;
  std::set<std::int64_t> seen;
  // insert reports false for an id already visited, which ends the walk on a loop that does not
  // contain the account.
  for (std::optional<std::int64_t> at = parent_id; at && seen.insert(*at).second;) {
    if (*at == account_id) return false;
    const auto found = parent_of.find(*at);
    at = found == parent_of.end() ? std::nullopt : found->second;
  }
  return true;
}

// The order of the arguments is that of ?1 to ?6 in kSelectJournal. A filter field left empty is
// bound as NULL and its condition then holds for every entry.
std::vector<JournalEntry> journal_entries(db::Session& db, std::int64_t business_id, const JournalFilter& filter,
                                          std::size_t limit) {
  return read_all<JournalEntry>(db, kSelectJournal, journal_entry_from_row, business_id,
                                date_text(filter.date_from), date_text(filter.date_to), filter.source_module,
                                filter.account_id, static_cast<std::int64_t>(limit));
}

std::vector<JournalLine> entry_lines(db::Session& db, std::int64_t entry_id) {
  return read_all<JournalLine>(db, kSelectLines, journal_line_from_row, entry_id);
}

// Gathers the lines of a whole page with one query instead of one per entry. An entry without
// lines has no key in the map, so a reader has to allow for a missing one.
std::map<std::int64_t, std::vector<JournalLine>> lines_of_entries(db::Session& db,
                                                                  const std::vector<JournalEntry>& entries) {
  std::map<std::int64_t, std::vector<JournalLine>> by_entry;
  if (entries.empty()) return by_entry;
  std::vector<std::int64_t> ids;
  ids.reserve(entries.size());
  for (const auto& entry : entries) ids.push_back(entry.id);
  // The ids travel as one bound text, for instance [12,15,18], which json_each spreads into rows.
  // The statement text therefore stays the same for a page of any size, and plain integers need no
  // quoting in JSON.
  auto rows = db.query(kSelectLinesOfEntries, fmt::format("[{}]", fmt::join(ids, ",")));
  while (rows.next()) {
    auto line = journal_line_from_row(rows);
    by_entry[line.entry_id].push_back(std::move(line));
  }
  return by_entry;
}

// The walk starts at the smallest origin and asks for the next greater one until there is none:
// with payroll and sales stored it yields payroll, sales, then NULL, which ends it. INDEXED BY
// makes SQLite reject the statement if ix_journal_entries_source is gone, so that index cannot be
// dropped or renamed without changing the query.
std::vector<std::string> journal_source_modules(db::Session& db, std::int64_t business_id) {
  return read_all<std::string>(db, kSelectSourceModules, [](const db::Query& row) { return row.text(0); },
                               business_id);
}

// The query selects a constant 1, so having a value at all means a period was found.
bool in_closed_period(db::Session& db, std::int64_t business_id, Date day) {
  return db.scalar_int64(kInClosedPeriod, business_id, format_date(day)).has_value();
}

// Loads the spans with one query; hold then answers from memory. The statement leaves out rows
// with a missing date, so both columns can be read as plain text.
ClosedPeriods ClosedPeriods::of(db::Session& db, std::int64_t business_id) {
  ClosedPeriods periods;
  auto rows = db.query(kSelectClosedPeriods, business_id);
  while (rows.next()) periods.spans_.push_back({rows.text(0), rows.text(1)});
  return periods;
}

// The stored dates compare as text, as the one-day query compares them.
bool ClosedPeriods::hold(Date day) const {
  const auto text = format_date(day);
  // Both ends count as inside: a period from the 1st to the 31st holds the 1st and the 31st. With
  // no closed periods the answer is false.
  return std::ranges::any_of(spans_,
                             [&](const Span& span) { return span.start_date <= text && span.end_date >= text; });
}

std::vector<Expense> recent_expenses(db::Session& db, std::int64_t business_id) {
  return read_all<Expense>(db, kSelectExpenses, expense_from_row, business_id);
}

std::vector<CashDrawing> recent_drawings(db::Session& db, std::int64_t business_id) {
  return read_all<CashDrawing>(db, kSelectDrawings, drawing_from_row, business_id);
}

std::vector<SupplierChoice> business_suppliers(db::Session& db, std::int64_t business_id) {
  return read_all<SupplierChoice>(
      db, kSelectSuppliers, [](const db::Query& row) { return SupplierChoice{row.int64(0), row.text(1)}; },
      business_id);
}

bool is_business_supplier(db::Session& db, std::int64_t business_id, std::int64_t supplier_id) {
  // The supplier is bound first and the business second, the reverse of the parameters. Both are
  // integers, so a swap would compile and look up the wrong pair.
  return db.scalar_int64(kSupplierOfBusiness, supplier_id, business_id).has_value();
}

std::vector<BankAccount> business_bank_accounts(db::Session& db, std::int64_t business_id) {
  return read_all<BankAccount>(db, kSelectBankAccounts, bank_account_from_row, business_id);
}

// The query knows the bank account but not the business, so the id should come from an account
// already read for that business. There is no limit: the whole statement is loaded.
std::vector<BankTransaction> statement_lines(db::Session& db, std::int64_t bank_account_id) {
  return read_all<BankTransaction>(db, kSelectStatement, bank_transaction_from_row, bank_account_id);
}

// An entry counts as matched per bank account. A transfer between two banks that is matched on the
// first one's statement is still offered for the second.
std::vector<JournalEntry> unmatched_entries(db::Session& db, const BankAccount& account, std::size_t limit) {
  if (!account.gl_account_id) return {};
  return read_all<JournalEntry>(db, kSelectUnmatched, journal_entry_from_row, account.business_id,
                                *account.gl_account_id, account.id, static_cast<std::int64_t>(limit));
}

}  // namespace tavrio::accounting

/*
 * Turns debit and credit lines into a stored journal entry and keeps the daily balances in step
 * with it. The lines are summed per account once, and those sums serve the balance test, the
 * account lookup and the roll-up alike. The checks come before the entry is inserted, and opening
 * missing periods is the last of them. A reversal reads an old entry's lines, swaps their sides
 * and goes through the same posting path, so it meets the same refusals. Nothing here commits, so
 * a failure partway is undone by the caller's rollback.
 */
#include "app/modules/accounting/ledger.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"

namespace tavrio::accounting {

namespace {

// The accounts of an entry in one query: their ids are bound as one JSON array.
constexpr std::string_view kAccountsOfLines =
    "SELECT id, business_id FROM chart_of_accounts WHERE id IN (SELECT value FROM json_each(?))";

// The sixteen values are bound by position in insert_entry, so columns and arguments must be
// reordered together. `posted_by` and `created_by` both receive the posting user.
constexpr std::string_view kInsertEntry =
    "INSERT INTO journal_entries (business_id, branch_id, entry_date, description, source_module, source_type, "
    "source_id, is_reversal, is_closing, is_adjustment, adjusts_entry_id, adjustment_reason, reverses_entry_id, "
    "posted_by, posted_at, created_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kInsertLine =
    "INSERT INTO journal_lines (entry_id, account_id, debit, credit, description, line_order) "
    "VALUES (?, ?, ?, ?, ?, ?)";

// A roll-up row is created at zero by the first line of its business, account and day and only added to after.
constexpr std::string_view kAddToDailyBalance =
    "INSERT INTO ledger_daily_balances (business_id, account_id, day, debit, credit, line_count) "
    "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (business_id, account_id, day) DO UPDATE SET "
    "debit = debit + excluded.debit, credit = credit + excluded.credit, line_count = line_count + excluded.line_count";

constexpr std::string_view kLinesOfEntry =
    "SELECT account_id, debit, credit, description FROM journal_lines WHERE entry_id = ? ORDER BY id";

// Debits, credits and the number of lines, summed exactly.
struct LineTotals {
  Money debit = 0;
  Money credit = 0;
  std::int64_t line_count = 0;

  // Takes a single line (`lines` is 1) or the totals of a whole account, as require_balanced does.
  // The checked additions throw instead of wrapping round, so an overflow cannot pass for a
  // balanced entry.
  void add(Money line_debit, Money line_credit, std::int64_t lines) {
    debit = checked_add(debit, line_debit);
    credit = checked_add(credit, line_credit);
    line_count += lines;
  }
};

// Per account id, in ascending order.
using TotalsByAccount = std::map<std::int64_t, LineTotals>;

TotalsByAccount totals_by_account(std::span<const JournalLineEntry> lines) {
  TotalsByAccount totals;
  // Debits and credits are kept apart, not netted. Cash debited 30'000 and 20'000 against sales
  // credited 50'000 gives cash 50'000 debit over 2 lines and sales 50'000 credit over 1.
  for (const auto& line : lines) totals[line.account_id].add(line.debit, line.credit, 1);
  return totals;
}

std::string origin_of(const EntryDetails& details) {
  return fmt::format("{}#{}", details.source_module, details.source_id);
}

void require_balanced(const TotalsByAccount& by_account, const EntryDetails& details) {
  // Needs its own test, since without lines both totals are 0 and would compare equal.
  // business_of_accounts also relies on there being at least one account.
  if (by_account.empty()) throw UnbalancedEntry("empty journal entry from " + origin_of(details));
  LineTotals entry;
  for (const auto& [account_id, totals] : by_account) entry.add(totals.debit, totals.credit, totals.line_count);
  // Compared exactly, with no tolerance: a caller that rounds must post the rounding difference as
  // a line of its own.
  if (entry.debit != entry.credit) {
    throw UnbalancedEntry(fmt::format("unbalanced entry from {}: debits {} != credits {}", origin_of(details),
                                      entry.debit, entry.credit));
  }
}

std::vector<std::int64_t> account_ids(const TotalsByAccount& by_account) {
  std::vector<std::int64_t> ids;
  ids.reserve(by_account.size());
  for (const auto& [account_id, totals] : by_account) ids.push_back(account_id);
  return ids;
}

// The business the entry belongs to: the one business of all its accounts.
std::int64_t business_of_accounts(db::Session& db, const TotalsByAccount& by_account) {
  const auto wanted = account_ids(by_account);
  std::set<std::int64_t> found;
  std::set<std::int64_t> businesses;
  // Ids 4 and 9 are bound as the text "[4,9]", so the statement stays the same however many
  // accounts an entry has.
  auto row = db.query(kAccountsOfLines, fmt::format("[{}]", fmt::join(wanted, ",")));
  while (row.next()) {
    found.insert(row.int64(0));
    businesses.insert(row.int64(1));
  }
  // The query returns no row for an unknown id, so the missing ones are found by comparing what
  // was asked for with what came back.
  std::vector<std::int64_t> missing;
  for (const auto id : wanted) {
    if (!found.contains(id)) missing.push_back(id);
  }
  if (!missing.empty()) throw unknown_accounts_error(std::move(missing));
  if (businesses.size() > 1) {
    throw ValueError(
        fmt::format("journal entry lines reference more than one business: {{{}}}", fmt::join(businesses, ", ")));
  }
  // There is a first element here: the entry has at least one account, and each was found with its
  // business.
  return *businesses.begin();
}

std::int64_t insert_entry(db::Session& db, std::int64_t business_id, const EntryDetails& details) {
  db.execute(kInsertEntry, business_id, details.branch_id, format_date(details.date), details.description,
             details.source_module, details.source_type, details.source_id, details.is_reversal, details.is_closing,
             details.is_adjustment, details.adjusts_entry_id, details.adjustment_reason, details.reverses_entry_id,
             details.user_id, format_utc(utc_now()), details.user_id);
  // Read before any line is inserted, because those inserts move the connection's last row id on.
  return db.last_insert_rowid();
}

void insert_lines(db::Session& db, std::int64_t entry_id, std::span<const JournalLineEntry> lines) {
  std::int64_t line_order = 0;
  for (const auto& line : lines) {
    db.execute(kInsertLine, entry_id, line.account_id, line.debit, line.credit, line.description, line_order++);
  }
}

void add_to_daily_balances(db::Session& db, std::int64_t business_id, Date date, const TotalsByAccount& by_account) {
  const std::string day = format_date(date);
  // One upsert per account, not per line: the two cash lines of an entry add 50'000 and a line
  // count of 2 in one step. The day is the entry's business date, not the moment of posting.
  for (const auto& [account_id, totals] : by_account) {
    db.execute(kAddToDailyBalance, business_id, account_id, day, totals.debit, totals.credit, totals.line_count);
  }
}

// Outside a transaction each statement would commit by itself, and a failure after the first
// insert would leave an entry without its lines or roll-up. A wrong caller is a programming error,
// hence logic_error and not a refusal shown to users.
void require_write_transaction(const db::Session& db) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("a journal entry is posted inside the caller's write transaction");
  }
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// The lines of an entry with each debit and credit swapped, in the order they were written.
std::vector<JournalLineEntry> mirrored_lines(db::Session& db, std::int64_t entry_id) {
  std::vector<JournalLineEntry> lines;
  auto row = db.query(kLinesOfEntry, entry_id);
  while (row.next()) {
    // The swap happens in the column numbers: the query returns debit in column 1 and credit in
    // column 2, and each is read into the other member. All rows are collected before anything is
    // posted, so the query is not still reading the table while new lines go in.
    lines.push_back({.account_id = row.int64(0), .debit = row.int64(2), .credit = row.int64(1),
                     .description = row.optional_text(3)});
  }
  return lines;
}

std::string reversal_description(const JournalEntry& entry, std::string_view reason) {
  // The fallback dereferences `source_module`, which reverse has already found to be present and
  // not empty. An entry 12 without a description, posted by "sales", reads "Reversal of #12
  // (sales): " and the reason.
  const std::string& described = has_text(entry.description) ? *entry.description : *entry.source_module;
  return fmt::format("Reversal of #{} ({}): {}", entry.id, described, reason);
}

}  // namespace

ValueError unknown_accounts_error(std::vector<std::int64_t> ids) {
  std::ranges::sort(ids);
  return ValueError(fmt::format("unknown account_id(s) in journal entry: [{}]", fmt::join(ids, ", ")));
}

JournalEntry post(db::Session& db, std::span<const JournalLineEntry> lines, const EntryDetails& details) {
  // The entry was written just above in the same transaction, so the read finds it; value() would
  // throw if it did not.
  return load_journal_entry(db, post_entry(db, lines, details)).value();
}

std::int64_t post_entry(db::Session& db, std::span<const JournalLineEntry> lines, const EntryDetails& details) {
  require_write_transaction(db);
  // A Date can hold a day that does not exist, such as 30 February, so this is tested before the
  // date is used for a period or stored as text.
  if (!details.date.ok()) throw std::invalid_argument("a journal entry is dated on a calendar day");
  const TotalsByAccount by_account = totals_by_account(lines);
  require_balanced(by_account, details);
  const std::int64_t business_id = business_of_accounts(db, by_account);
  // Called for its refusal and for the months it may open; the period itself is not needed. It
  // stands after the other checks because it can insert periods, which lines that are refused
  // anyway should not cause.
  require_open_period(db, business_id, details.date);

  const std::int64_t entry_id = insert_entry(db, business_id, details);
  insert_lines(db, entry_id, lines);
  add_to_daily_balances(db, business_id, details.date, by_account);
  return entry_id;
}

JournalEntry reverse(db::Session& db, std::int64_t entry_id, std::string_view reason,
                     std::optional<std::int64_t> user_id) {
  const auto entry = load_journal_entry(db, entry_id);
  if (!entry) throw ValueError(fmt::format("unknown journal entry id: {}", entry_id));
  if (reason.empty()) throw ValueError("reverse() requires a reason");
  // Both are dereferenced below, and the mirror carries them so that it can be traced to the same
  // source record as the original.
  if (!has_text(entry->source_module) || !entry->source_id) {
    throw ValueError(fmt::format("journal entry {} has no source and cannot be reversed automatically", entry->id));
  }
  const auto lines = mirrored_lines(db, entry->id);
  // Dated today, so it is today's period that must be open; the original's may be closed long
  // since. The branch comes from the original but the user is the one reversing. Closing and
  // adjustment members keep their defaults, so the mirror is marked only as a reversal, linked by
  // `reverses_entry_id`.
  return post(db, lines,
              {.source_module = *entry->source_module,
               .source_id = *entry->source_id,
               .date = computer_today(),
               .description = reversal_description(*entry, reason),
               .branch_id = entry->branch_id,
               .user_id = user_id,
               .source_type = entry->source_type,
               .reverses_entry_id = entry->id,
               .is_reversal = true});
}

}  // namespace tavrio::accounting

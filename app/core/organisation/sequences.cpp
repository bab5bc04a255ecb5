#include "app/core/organisation/sequences.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <stdexcept>

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// Adds one to the counter and returns it in the same statement, so no other writer can come between the read
// and the write. The branch and the business are compared as ifnull(..., 0), the expressions of the unique index
// uq_document_sequences_key_year_branch, which lets SQLite find the row by all four index columns and makes
// "none" one value; "branch_id IS ?" matches the same row but searches the index by key and year only.
constexpr std::string_view kIncrementCounter =
    "UPDATE document_sequences SET next_number = next_number + 1 "
    "WHERE key = ? AND year = ? AND ifnull(branch_id, 0) = ifnull(?, 0) AND ifnull(business_id, 0) = ifnull(?, 0) "
    "RETURNING prefix, next_number";

// A new counter whose first number is already handed out.
constexpr std::string_view kCreateCounter =
    "INSERT INTO document_sequences (key, year, branch_id, business_id, prefix, next_number) "
    "VALUES (?, ?, ?, ?, ?, 2)";

constexpr std::string_view kBranchCode = "SELECT branch_code FROM branches WHERE id = ?";

constexpr std::size_t kGeneratedPrefixLength = 3;

// The counters of a business: those of its branches, its own business-wide ones and the installation's. The
// business is bound three times, as in the two statements below.
constexpr std::string_view kBusinessCounters =
    "SELECT s.key, s.year, s.branch_id, s.business_id, s.prefix, s.next_number FROM document_sequences s "
    "LEFT JOIN branches b ON b.id = s.branch_id WHERE ((s.branch_id IS NULL AND ifnull(s.business_id, ?) = ?) OR b.business_id = ?) "
    "ORDER BY s.key, s.year, s.branch_id IS NOT NULL, b.branch_name, s.branch_id";

// The business's own counter before the installation's, for a business-wide one.
constexpr std::string_view kFindCounter =
    "SELECT s.key, s.year, s.branch_id, s.business_id, s.prefix, s.next_number FROM document_sequences s "
    "LEFT JOIN branches b ON b.id = s.branch_id "
    "WHERE s.key = ? AND s.year = ? AND ifnull(s.branch_id, 0) = ifnull(?, 0) AND ((s.branch_id IS NULL AND ifnull(s.business_id, ?) = ?) OR b.business_id = ?) "
    "ORDER BY s.business_id IS NULL LIMIT 1";

// Another counter of the business for the same key and year holding the prefix.
constexpr std::string_view kPrefixHeldElsewhere =
    "SELECT 1 FROM document_sequences s LEFT JOIN branches b ON b.id = s.branch_id "
    "WHERE s.key = ? AND s.year = ? AND NOT (ifnull(s.branch_id, 0) = ifnull(?, 0) "
    "AND ifnull(s.business_id, 0) = ifnull(?, 0)) AND s.prefix = ? AND ((s.branch_id IS NULL AND ifnull(s.business_id, ?) = ?) OR b.business_id = ?) LIMIT 1";

constexpr std::string_view kOtherBranchCodes =
    "SELECT id, branch_code FROM branches WHERE business_id = ? AND id <> ifnull(?, 0)";

constexpr std::string_view kCorrectCounter =
    "UPDATE document_sequences SET prefix = ?, next_number = ? "
    "WHERE key = ? AND year = ? AND ifnull(branch_id, 0) = ifnull(?, 0) AND ifnull(business_id, 0) = ifnull(?, 0)";

// Whose counter a number comes from: a branch's, a business's as a whole (no branch), or, with neither, the
// whole installation's.
struct CounterOwner {
  std::optional<std::int64_t> branch_id;
  std::optional<std::int64_t> business_id;
};

// One number handed out and the prefix of the counter it came from.
struct Allocation {
  std::string prefix;
  std::int64_t number = 0;
};

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Counters run per year of the business's calendar (BUSINESS_TZ), whatever the computer's own zone or the
// document's date: a sale at 00:30 on 1 January in the shop is numbered in the new year.
int business_year(UtcTime at) { return static_cast<int>(local_date_of(at, settings().BUSINESS_TZ).year()); }

std::string format_number(const Allocation& allocation, int year) {
  return format_document_number(allocation.prefix, year, allocation.number);
}

std::optional<Allocation> increment_counter(db::Session& db, const std::string& key, int year,
                                            const CounterOwner& owner) {
  auto row = db.query(kIncrementCounter, key, year, owner.branch_id, owner.business_id);
  if (!row.next()) return std::nullopt;
  return Allocation{row.text(0), row.int64(1) - 1};
}

// The prefix a new counter of the key starts with at a branch of that segment (empty: business-wide).
std::string starting_prefix(std::string_view key, const std::string& segment) {
  return segment.empty() ? default_prefix(key) : default_prefix(key) + "-" + segment;
}

std::string new_counter_prefix(db::Session& db, const std::string& key, std::optional<std::int64_t> branch_id) {
  return starting_prefix(key, branch_segment(db, branch_id));
}

// Creates the counter with its first number taken; false when the counter exists already. The savepoint keeps
// the caller's transaction intact when the insert is refused.
bool create_counter(db::Session& db, const std::string& key, int year, const CounterOwner& owner,
                    const std::string& prefix) {
  auto savepoint = db.savepoint();
  try {
    db.execute(kCreateCounter, key, year, owner.branch_id, owner.business_id, prefix);
  } catch (const std::exception& error) {
    if (!db::is_unique_violation(error)) throw;
    savepoint.rollback();
    return false;
  }
  savepoint.release();
  return true;
}

DocumentCounter counter_of_row(const db::Query& q) {
  return {q.text(0), static_cast<int>(q.int64(1)), q.optional_int64(2), q.text(4), q.int64(5), q.optional_int64(3)};
}

bool prefix_held_elsewhere(db::Session& db, std::int64_t business_id, const DocumentCounter& counter,
                           const std::string& prefix) {
  return db
      .scalar_int64(kPrefixHeldElsewhere, counter.key, counter.year, counter.branch_id, counter.business_id, prefix,
                    business_id, business_id, business_id)
      .has_value();
}

// Whether another counter of the key would start with the prefix on its first use in a year: the business-wide
// one, or that of another branch of the business.
bool prefix_due_elsewhere(db::Session& db, std::int64_t business_id, const DocumentCounter& counter,
                          const std::string& prefix) {
  if (counter.branch_id && prefix == starting_prefix(counter.key, "")) return true;
  auto others = db.query(kOtherBranchCodes, business_id, counter.branch_id);
  while (others.next()) {
    if (prefix == starting_prefix(counter.key, segment_of_code(others.text(1), others.int64(0)))) return true;
  }
  return false;
}

// Two counters of one key and year with one prefix would hand out the same numbers.
bool prefix_of_another_counter(db::Session& db, std::int64_t business_id, const DocumentCounter& counter,
                               const std::string& prefix) {
  return prefix_held_elsewhere(db, business_id, counter, prefix) ||
         prefix_due_elsewhere(db, business_id, counter, prefix);
}

void require_write_transaction(const db::Session& db) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("a document number is taken inside the caller's write transaction");
  }
}

std::string next_number_of(db::Session& db, const std::string& key, const CounterOwner& owner) {
  require_write_transaction(db);
  const int year = business_year(utc_now());
  if (const auto taken = increment_counter(db, key, year, owner)) return format_number(*taken, year);

  const Allocation first{new_counter_prefix(db, key, owner.branch_id), 1};
  if (create_counter(db, key, year, owner, first.prefix)) return format_number(first, year);

  // Another transaction created the counter between our increment and our insert. With SQLite's single writer
  // the increment already holds the write lock, so this is a safeguard, not a path taken in practice.
  if (const auto taken = increment_counter(db, key, year, owner)) return format_number(*taken, year);
  throw std::logic_error("document_sequences refused a counter it does not hold: " + key);
}

}  // namespace

std::string default_prefix(std::string_view key) {
  const auto entry = std::find_if(DEFAULT_PREFIXES.begin(), DEFAULT_PREFIXES.end(),
                                   [key](const auto& known) { return known.first == key; });
  if (entry != DEFAULT_PREFIXES.end()) return std::string(entry->second);
  return ascii_upper(key.substr(0, kGeneratedPrefixLength));
}

std::string branch_segment(db::Session& db, std::optional<std::int64_t> branch_id) {
  if (!branch_id) return "";
  return segment_of_code(db.scalar_text(kBranchCode, *branch_id).value_or(""), *branch_id);
}

std::string segment_of_code(std::string_view branch_code, std::int64_t branch_id) {
  std::string segment = ascii_upper(branch_code);
  std::erase_if(segment, [](char c) { return !is_ascii_letter_or_digit(c); });
  return segment.empty() ? "B" + std::to_string(branch_id) : segment;
}

bool prefix_carries_segment(std::string_view prefix, std::string_view segment) {
  auto dash = prefix.find('-');
  while (dash != std::string_view::npos) {
    const auto start = dash + 1;
    dash = prefix.find('-', start);
    if (prefix.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start) == segment) {
      return true;
    }
  }
  return false;
}

std::string format_document_number(std::string_view prefix, int year, std::int64_t number) {
  return fmt::format("{}-{:04}-{:04}", prefix, year, number);
}

std::string next_number(db::Session& db, const std::string& key, std::optional<std::int64_t> branch_id) {
  return next_number_of(db, key, {.branch_id = branch_id, .business_id = std::nullopt});
}

std::string next_business_number(db::Session& db, const std::string& key, std::int64_t business_id) {
  return next_number_of(db, key, {.branch_id = std::nullopt, .business_id = business_id});
}

std::vector<DocumentCounter> business_counters(db::Session& db, std::int64_t business_id) {
  std::vector<DocumentCounter> counters;
  auto q = db.query(kBusinessCounters, business_id, business_id, business_id);
  while (q.next()) counters.push_back(counter_of_row(q));
  return counters;
}

std::optional<DocumentCounter> find_counter(db::Session& db, std::int64_t business_id, const std::string& key,
                                            int year, std::optional<std::int64_t> branch_id) {
  auto q = db.query(kFindCounter, key, year, branch_id, business_id, business_id, business_id);
  if (!q.next()) return std::nullopt;
  return counter_of_row(q);
}

bool correct_counter(db::Session& db, std::int64_t business_id, const DocumentCounter& stored,
                     std::string_view typed_prefix, std::int64_t typed_next_number, std::int64_t user_id) {
  const auto typed = ascii_upper(trim(typed_prefix));
  const auto prefix = typed.empty() ? stored.prefix : typed;
  const auto next = std::max<std::int64_t>(typed_next_number, 1);
  if (next < stored.next_number) {
    throw ValueError(fmt::format("The next number cannot be lower than {}: the numbers below it may already be on "
                                 "documents.",
                                 stored.next_number));
  }
  if (prefix != stored.prefix && prefix_of_another_counter(db, business_id, stored, prefix)) {
    throw ValueError(fmt::format("Prefix {} is already used by another counter of these documents in {}.", prefix,
                                 stored.year));
  }
  auto changes = changed_fields(nlohmann::json{{"prefix", stored.prefix}, {"next_number", stored.next_number}},
                                nlohmann::json{{"prefix", prefix}, {"next_number", next}});
  if (changes.empty()) return false;
  db.execute(kCorrectCounter, prefix, next, stored.key, stored.year, stored.branch_id, stored.business_id);
  changes["key"] = stored.key;
  changes["year"] = stored.year;
  changes["branch_id"] = stored.branch_id ? nlohmann::json(*stored.branch_id) : nlohmann::json(nullptr);
  _audit(db, "document_sequences", 0, "update", changes, user_id);
  return true;
}

}  // namespace tavrio

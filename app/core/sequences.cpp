#include "app/core/sequences.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <stdexcept>

#include <SQLiteCpp/Exception.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include "app/core/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// Adds one to the counter and returns it in the same statement, so no other writer can come between the read
// and the write. The branch is compared as ifnull(branch_id, 0), the expression of the unique index
// uq_document_sequences_key_year_branch, which lets SQLite find the row by all three index columns and makes
// "no branch" one value; "branch_id IS ?" matches the same row but searches the index by key and year only.
constexpr std::string_view kIncrementCounter =
    "UPDATE document_sequences SET next_number = next_number + 1 "
    "WHERE key = ? AND year = ? AND ifnull(branch_id, 0) = ifnull(?, 0) "
    "RETURNING prefix, next_number";

// A new counter whose first number is already handed out.
constexpr std::string_view kCreateCounter =
    "INSERT INTO document_sequences (key, year, branch_id, prefix, next_number) VALUES (?, ?, ?, ?, 2)";

constexpr std::string_view kBranchCode = "SELECT branch_code FROM branches WHERE id = ?";

constexpr std::size_t kGeneratedPrefixLength = 3;

// One number handed out and the prefix of the counter it came from.
struct Allocation {
  std::string prefix;
  std::int64_t number = 0;
};

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper;
}

// Counters run per year of the computer's own calendar, whatever the business time zone or document date.
int local_year(UtcTime at) { return static_cast<int>(computer_local_date(at).year()); }

std::string format_number(const Allocation& allocation, int year) {
  return fmt::format("{}-{:04}-{:04}", allocation.prefix, year, allocation.number);
}

std::optional<Allocation> increment_counter(db::Session& db, const std::string& key, int year,
                                            std::optional<std::int64_t> branch_id) {
  auto row = db.query(kIncrementCounter, key, year, branch_id);
  if (!row.next()) return std::nullopt;
  return Allocation{row.text(0), row.int64(1) - 1};
}

std::string new_counter_prefix(db::Session& db, const std::string& key, std::optional<std::int64_t> branch_id) {
  const std::string segment = branch_segment(db, branch_id);
  return segment.empty() ? default_prefix(key) : default_prefix(key) + "-" + segment;
}

// Creates the counter with its first number taken; false when the counter exists already. The savepoint keeps
// the caller's transaction intact when the insert is refused.
bool create_counter(db::Session& db, const std::string& key, int year, std::optional<std::int64_t> branch_id,
                    const std::string& prefix) {
  auto savepoint = db.savepoint();
  try {
    db.execute(kCreateCounter, key, year, branch_id, prefix);
  } catch (const std::exception& error) {
    if (!db::is_unique_violation(error)) throw;
    savepoint.rollback();
    return false;
  }
  savepoint.release();
  return true;
}

void require_write_transaction(const db::Session& db) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("a document number is taken inside the caller's write transaction");
  }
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
  std::string segment = ascii_upper(db.scalar_text(kBranchCode, *branch_id).value_or(""));
  std::erase_if(segment, [](char c) { return !is_ascii_letter_or_digit(c); });
  return segment.empty() ? "B" + std::to_string(*branch_id) : segment;
}

std::string next_number(db::Session& db, const std::string& key, std::optional<std::int64_t> branch_id) {
  require_write_transaction(db);
  const int year = local_year(utc_now());
  if (const auto taken = increment_counter(db, key, year, branch_id)) return format_number(*taken, year);

  const Allocation first{new_counter_prefix(db, key, branch_id), 1};
  if (create_counter(db, key, year, branch_id, first.prefix)) return format_number(first, year);

  // Another transaction created the counter between our increment and our insert. With SQLite's single writer
  // the increment already holds the write lock, so this is a safeguard, not a path taken in practice.
  if (const auto taken = increment_counter(db, key, year, branch_id)) return format_number(*taken, year);
  throw std::logic_error("document_sequences refused a counter it does not hold: " + key);
}

}  // namespace tavrio

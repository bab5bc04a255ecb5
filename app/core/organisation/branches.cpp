/*
 * Reads and writes the branch rows of a business and keeps their document numbering apart. Posted
 * answers are cleaned into a BranchRecord, checked for a code and name, then for a code in use and
 * a clashing numbering segment, and each write is followed by an audit row. An edit compares the
 * stored and new records as JSON and writes only when they differ. Refusals are thrown as
 * ValueError, and adding can throw after its INSERT, so the caller must roll back on an exception.
 */
#include "app/core/organisation/branches.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/text.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kCodeAndNameRequired = "Branch code and name are required.";

// record_of_row reads these columns by position, so both must change together.
constexpr std::string_view kBranchColumns =
    "SELECT id, branch_code, branch_name, address, city, district, phone, email, is_head_office, is_active "
    "FROM branches ";

BranchRecord record_of_row(const db::Query& q) {
  return {.id = q.int64(0),
          .branch_code = q.text(1),
          .branch_name = q.text(2),
          .address = q.optional_text(3),
          .city = q.optional_text(4),
          .district = q.optional_text(5),
          .phone = q.optional_text(6),
          .email = q.optional_text(7),
          .is_head_office = q.boolean(8),
          .is_active = q.boolean(9)};
}

// The branch the answers describe, over the stored one's id and flags.
BranchRecord record_from_answers(const BranchAnswers& answers, const BranchRecord& over) {
  auto record = over;
  // Trimming comes before the checks, so a name made only of spaces becomes empty and is refused,
  // and the code tested for duplicates is the same text that gets stored.
  record.branch_code = trimmed(answers.branch_code);
  record.branch_name = trimmed(answers.branch_name);
  record.address = text_or_null(answers.address);
  record.city = text_or_null(answers.city);
  record.district = text_or_null(answers.district);
  record.phone = text_or_null(answers.phone);
  record.email = text_or_null(answers.email);
  return record;
}

// The fields the form edits, by column, as the audit row records them.
json form_fields(const BranchRecord& branch) {
  // Both sides of update_branch's comparison are built here. A column missing from this list would
  // not count as a change, so an edit to it alone would return false and write nothing.
  return {{"branch_code", branch.branch_code},
          {"branch_name", branch.branch_name},
          {"address", json_text_or_null(branch.address)},
          {"city", json_text_or_null(branch.city)},
          {"district", json_text_or_null(branch.district)},
          {"phone", json_text_or_null(branch.phone)},
          {"email", json_text_or_null(branch.email)}};
}

void check_required(const BranchRecord& branch) {
  if (branch.branch_code.empty() || branch.branch_name.empty()) throw ValueError(kCodeAndNameRequired);
}

// The code exactly as another branch of the business holds it (`branch_id`: the branch itself, or 0 for a new one).
void check_code_free(db::Session& db, std::int64_t business_id, std::int64_t branch_id, const std::string& code) {
  // The query gives a value only when another row matches, so the presence of a result is the
  // whole answer. Leaving out the branch's own id lets an edit keep its code.
  if (db.scalar_int64("SELECT 1 FROM branches WHERE business_id = ? AND branch_code = ? AND id <> ?", business_id, code,
                      branch_id)) {
    throw ValueError(fmt::format("Branch code '{}' is already in use.", code));
  }
}

[[noreturn]] void refuse_numbering_like(const std::string& code, const std::string& other_branch_name) {
  throw ValueError(fmt::format("Branch code '{}' would number documents like branch '{}'. Choose a code with "
                               "other letters or digits.",
                               code, other_branch_name));
}

// Two branches whose codes give one segment would hand out the same document numbers, and so would a branch
// taking the segment that another branch's counters still carry after that branch's code changed.
void check_numbering_segment(db::Session& db, std::int64_t business_id, std::int64_t branch_id,
                             const std::string& code) {
  // The id goes in with the code because a code made only of punctuation takes its segment from
  // the id.
  const auto segment = segment_of_code(code, branch_id);
  auto others = db.query("SELECT id, branch_code, branch_name FROM branches WHERE business_id = ? AND id <> ?",
                         business_id, branch_id);
  while (others.next()) {
    // Segments are compared rather than codes, since two different codes can give the same one.
    // The other branch's own id must be used for its side.
    if (segment_of_code(others.text(1), others.int64(0)) == segment) refuse_numbering_like(code, others.text(2));
  }
  // The first loop sees only current codes. If a branch moved from code KLA to KMP, its counters
  // can still carry KLA, and a new branch taking KLA would pass that loop and be stopped by this
  // one.
  auto prefixes = db.query("SELECT s.prefix, b.branch_name FROM document_sequences s "
                           "JOIN branches b ON b.id = s.branch_id WHERE b.business_id = ? AND b.id <> ?",
                           business_id, branch_id);
  while (prefixes.next()) {
    if (prefix_carries_segment(prefixes.text(0), segment)) refuse_numbering_like(code, prefixes.text(1));
  }
}

}  // namespace

std::vector<BranchRecord> branch_records(db::Session& db, std::int64_t business_id) {
  std::vector<BranchRecord> branches;
  // The id settles the order of branches with equal names, so the list does not shift between
  // calls.
  auto q = db.query(std::string(kBranchColumns) + "WHERE business_id = ? ORDER BY branch_name, id", business_id);
  while (q.next()) branches.push_back(record_of_row(q));
  return branches;
}

std::optional<BranchRecord> find_business_branch(db::Session& db, std::int64_t business_id, std::int64_t branch_id) {
  auto q = db.query(std::string(kBranchColumns) + "WHERE id = ? AND business_id = ?", branch_id, business_id);
  if (!q.next()) return std::nullopt;
  return record_of_row(q);
}

// The first two checks run before the INSERT, while the numbering check needs the new id and runs
// after it. When that last check throws, the row is already in the table and goes away only with
// the caller's rollback.
std::int64_t add_branch(db::Session& db, std::int64_t business_id, const BranchAnswers& answers, std::int64_t user_id) {
  const auto branch = record_from_answers(answers, BranchRecord{});
  check_required(branch);
  check_code_free(db, business_id, 0, branch.branch_code);
  db.execute("INSERT INTO branches (business_id, branch_code, branch_name, address, city, district, phone, email, "
             "is_head_office, is_active) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, 1)",
             business_id, branch.branch_code, branch.branch_name, branch.address, branch.city, branch.district,
             branch.phone, branch.email);
  // Read the id straight after the INSERT, because another insert on the same connection would
  // replace it.
  const auto branch_id = db.last_insert_rowid();
  // The segment of a code made only of punctuation names the branch's id, known only now.
  check_numbering_segment(db, business_id, branch_id, branch.branch_code);
  _audit(db, "branches", branch_id, "create", std::nullopt, user_id);
  return branch_id;
}

// The UPDATE finds its row by id alone, so `stored` must be a record already looked up within this
// business, as find_business_branch does.
bool update_branch(db::Session& db, std::int64_t business_id, const BranchRecord& stored, const BranchAnswers& answers,
                   std::int64_t user_id) {
  const auto branch = record_from_answers(answers, stored);
  check_required(branch);
  check_code_free(db, business_id, stored.id, branch.branch_code);
  // An unchanged code skips this check, so a branch whose segment already meets another's can
  // still have its phone or address edited.
  if (branch.branch_code != stored.branch_code) {
    check_numbering_segment(db, business_id, stored.id, branch.branch_code);
  }
  const auto changes = changed_fields(form_fields(stored), form_fields(branch));
  // An edit that changes nothing leaves updated_at alone and adds no audit row.
  if (changes.empty()) return false;
  db.execute("UPDATE branches SET branch_code = ?, branch_name = ?, address = ?, city = ?, district = ?, phone = ?, "
             "email = ?, updated_at = ? WHERE id = ?",
             branch.branch_code, branch.branch_name, branch.address, branch.city, branch.district, branch.phone,
             branch.email, format_utc(utc_now()), stored.id);
  _audit(db, "branches", stored.id, "update", changes, user_id);
  return true;
}

void toggle_branch_active(db::Session& db, const BranchRecord& branch, std::int64_t user_id) {
  // The new state is the opposite of the record passed in, not of the row as it stands now, so
  // pass a freshly read record. Two calls with the same record write the same value.
  const bool active = !branch.is_active;
  db.execute("UPDATE branches SET is_active = ?, updated_at = ? WHERE id = ?", active, format_utc(utc_now()),
             branch.id);
  // The pair is the old value, then the new one: switching off an active branch records true,
  // false.
  _audit(db, "branches", branch.id, "update", json{{"is_active", json::array({branch.is_active, active})}}, user_id);
}

}  // namespace tavrio

/*
 * Keeps the queue of fiscal documents in the database and decides when each one may be tried
 * again. enqueue() stores a document once per idempotency key, and due_entries() picks the pending
 * entries whose waiting time is over. After an attempt, one of the mark functions changes the
 * entry in memory only; save_entry() must follow for the change to reach the table.
 * record_attempt() adds a row to a separate history and leaves the entry alone. The remaining
 * functions look up, list and count entries, some of them limited to one business through the
 * invoice.
 */
#include "app/integrations/efris/queue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio::efris {

namespace {

// entry_from_row() reads these columns by position, so a change of order or a new column must be
// made in both places. The ", " between names matters too, because kQualifiedColumns splits the
// list on it.
constexpr std::string_view kEntryColumns =
    "id, invoice_id, kind, return_id, idempotency_key, attempt_count, last_attempt_at, next_attempt_at, status, "
    "error_class, error_message, payload_json, environment, fiscal_number, verification_code, acknowledged_at, "
    "acknowledgement_json";

const std::string kSelectByKey = fmt::format("SELECT {} FROM efris_queue WHERE idempotency_key = ?", kEntryColumns);
// Answers no row when the key is queued already.
const std::string kInsertEntry = fmt::format(
    "INSERT INTO efris_queue (invoice_id, kind, return_id, idempotency_key, status, payload_json) "
    "VALUES (?, ?, ?, ?, 'pending', ?) ON CONFLICT (idempotency_key) DO NOTHING RETURNING {}",
    kEntryColumns);

const std::string kSelectById = fmt::format("SELECT {} FROM efris_queue WHERE id = ?", kEntryColumns);
// The index on (status, last_attempt_at, id) serves this order; NULL (never attempted) sorts first.
const std::string kSelectPendingPage = fmt::format(
    "SELECT {} FROM efris_queue WHERE status = 'pending' ORDER BY last_attempt_at, id LIMIT ? OFFSET ?", kEntryColumns);
// The order must match the positions read in attempt_from_row().
constexpr std::string_view kAttemptColumns =
    "id, queue_entry_id, attempted_at, environment, interface_code, request_digest, outcome, response_code, "
    "response_summary, duration_ms, detail";
const std::string kInsertAttempt = fmt::format(
    "INSERT INTO efris_submission_attempts (queue_entry_id, attempted_at, environment, interface_code, "
    "request_digest, outcome, response_code, response_summary, duration_ms, detail) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    kAttemptColumns);
const std::string kSelectAttempts = fmt::format(
    "SELECT {} FROM efris_submission_attempts WHERE queue_entry_id = ? ORDER BY attempted_at DESC, id DESC",
    kAttemptColumns);
// Leaves out invoice, kind, return, idempotency key and payload: changes to those fields of an
// entry in memory are not saved. The placeholders are bound by position in save_entry().
constexpr std::string_view kUpdateEntry =
    "UPDATE efris_queue SET attempt_count = ?, last_attempt_at = ?, next_attempt_at = ?, status = ?, error_class = ?, "
    "error_message = ?, environment = ?, fiscal_number = ?, verification_code = ?, acknowledged_at = ?, "
    "acknowledgement_json = ? WHERE id = ?";
// A null business makes the first condition true for each row, so the entries of all businesses
// are counted.
constexpr std::string_view kCounts =
    "SELECT q.status, q.kind, count(*) FROM efris_queue q JOIN sales_invoices i ON i.id = q.invoice_id "
    "WHERE ?1 IS NULL OR i.business_id = ?1 GROUP BY q.status, q.kind";
constexpr std::size_t kMinimumPage = 200;
// The entry columns read through the invoice, so that only the business's entries are found.
const std::string kQualifiedColumns = [] {
  // Puts "q." before each name, turning "id, kind" into "q.id, q.kind". The joined invoice table
  // has an id as well, so a bare "id" would be ambiguous. The queries below use the result while
  // they are initialized, so this definition has to stay above them.
  std::string columns;
  for (std::size_t start = 0; start < kEntryColumns.size();) {
    auto end = kEntryColumns.find(", ", start);
    if (end == std::string_view::npos) end = kEntryColumns.size();
    columns += (columns.empty() ? "q." : ", q.") + std::string(kEntryColumns.substr(start, end - start));
    // Skips the two characters of the separator. After the last name this lands past the end of
    // the list, which ends the loop.
    start = end + 2;
  }
  return columns;
}();
const std::string kSelectBusinessEntry = fmt::format(
    "SELECT {} FROM efris_queue q JOIN sales_invoices i ON i.id = q.invoice_id WHERE q.id = ? AND i.business_id = ?",
    kQualifiedColumns);
const std::string kSelectBusinessPage = fmt::format(
    "SELECT {} FROM efris_queue q JOIN sales_invoices i ON i.id = q.invoice_id WHERE i.business_id = ?1 "
    "AND (?2 IS NULL OR q.status = ?2) ORDER BY q.status DESC, q.id DESC LIMIT ?3 OFFSET ?4",
    kQualifiedColumns);
// Uses the same filter as kSelectBusinessPage, so that the total agrees with the pages; change the
// two together.
constexpr std::string_view kCountBusinessEntries =
    "SELECT count(*) FROM efris_queue q JOIN sales_invoices i ON i.id = q.invoice_id WHERE i.business_id = ?1 "
    "AND (?2 IS NULL OR q.status = ?2)";

EfrisSubmissionAttempt attempt_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .queue_entry_id = row.int64(1),
          .attempted_at = row.text(2),
          .environment = row.text(3),
          .interface_code = row.text(4),
          .request_digest = row.text(5),
          .outcome = row.text(6),
          .response_code = row.optional_text(7),
          .response_summary = row.optional_text(8),
          .duration_ms = row.optional_int64(9),
          .detail = row.optional_text(10)};
}

// Each thread seeds and keeps its own generator, so concurrent draws need no lock.
double process_uniform_draw() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

// Works in microseconds so that the fraction of a minute added by the jitter survives: 1.5 minutes
// become 90,000,000 microseconds.
UtcTime minutes_after(UtcTime at, double minutes) {
  return at + std::chrono::microseconds(std::llround(minutes * 60'000'000.0));
}

// The attempt is counted, and timed now.
void count_attempt(EfrisQueueEntry& entry, UtcTime now) {
  ++entry.attempt_count;
  entry.last_attempt_at = format_utc(now);
}

EfrisQueueEntry entry_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .invoice_id = row.int64(1),
          .kind = row.text(2),
          .return_id = row.optional_int64(3),
          .idempotency_key = row.optional_text(4),
          .attempt_count = row.int64(5),
          .last_attempt_at = row.optional_text(6),
          .next_attempt_at = row.optional_text(7),
          .status = row.text(8),
          .error_class = row.optional_text(9),
          .error_message = row.optional_text(10),
          .payload_json = row.optional_text(11),
          .environment = row.optional_text(12),
          .fiscal_number = row.optional_text(13),
          .verification_code = row.optional_text(14),
          .acknowledged_at = row.optional_text(15),
          .acknowledgement_json = row.optional_text(16)};
}

}  // namespace

// A credit note is keyed by its sales return, so several returns of one invoice can each have an
// entry. Other kinds are keyed by the invoice and ignore return_id, which allows one entry per
// kind and invoice.
std::string idempotency_key(std::string_view kind, std::int64_t invoice_id, std::optional<std::int64_t> return_id) {
  if (std::ranges::find(KINDS, kind) == KINDS.end()) {
    throw ValueError(fmt::format("unknown EFRIS document kind: {}", kind));
  }
  if (kind != KIND_CREDIT_NOTE) return fmt::format("{}:{}", kind, invoice_id);
  if (!return_id) throw ValueError("a credit note entry needs the sales return it is for");
  return fmt::format("{}:{}", kind, *return_id);
}

// Queuing the same document again is harmless: the insert then yields no row and the stored entry
// is returned as it stands, with its own status and payload. The payload_json of the repeated call
// is dropped.
EfrisQueueEntry enqueue(db::Session& db, std::string_view kind, std::int64_t invoice_id,
                        std::optional<std::int64_t> return_id, const std::optional<std::string>& payload_json) {
  const auto key = idempotency_key(kind, invoice_id, return_id);
  if (auto inserted = db.query(kInsertEntry, invoice_id, kind, return_id, key, payload_json); inserted.next()) {
    return entry_from_row(inserted);
  }
  auto existing = db.query(kSelectByKey, key);
  if (!existing.next()) throw std::logic_error("a queue entry neither inserted nor found");
  return entry_from_row(existing);
}

std::optional<EfrisQueueEntry> find_entry(db::Session& db, std::int64_t entry_id) {
  auto row = db.query(kSelectById, entry_id);
  if (!row.next()) return std::nullopt;
  return entry_from_row(row);
}

// An entry that belongs to another business gives the same empty answer as one that does not
// exist.
std::optional<EfrisQueueEntry> find_business_entry(db::Session& db, std::int64_t business_id, std::int64_t entry_id) {
  auto row = db.query(kSelectBusinessEntry, entry_id, business_id);
  if (!row.next()) return std::nullopt;
  return entry_from_row(row);
}

std::vector<EfrisQueueEntry> business_entries(db::Session& db, std::int64_t business_id,
                                              std::optional<std::string_view> status, std::int64_t limit,
                                              std::int64_t offset) {
  std::vector<EfrisQueueEntry> entries;
  auto rows = db.query(kSelectBusinessPage, business_id, status, limit, offset);
  while (rows.next()) entries.push_back(entry_from_row(rows));
  return entries;
}

std::int64_t count_business_entries(db::Session& db, std::int64_t business_id, std::optional<std::string_view> status) {
  return db.scalar_int64(kCountBusinessEntries, business_id, status).value_or(0);
}

// The wait doubles with each attempt until the cap: counts 1, 2, 3 and 4 stand for 1, 2, 4 and 8
// minutes, each limited by BACKOFF_CAP_MINUTES. The early return for large counts also keeps the
// shift below the width of the integer.
std::int64_t backoff_minutes(std::int64_t attempt_count) {
  if (attempt_count <= 0) return 0;
  // 2^6 already passes the cap: no larger power is ever needed.
  if (attempt_count > 7) return BACKOFF_CAP_MINUTES;
  return std::min(std::int64_t{1} << (attempt_count - 1), BACKOFF_CAP_MINUTES);
}

// The jitter is only added, so with draws from 0 to 1 the wait is never shorter than the plain
// backoff. It spreads out entries that failed together. With 8 minutes and a draw of 0.5 the
// result is 8 + 4 * JITTER_FRACTION minutes.
double backoff_with_jitter(std::int64_t attempt_count, const UniformDraw& draw) {
  const auto minutes = static_cast<double>(backoff_minutes(attempt_count));
  if (minutes == 0) return 0;
  const auto uniform = draw ? draw() : process_uniform_draw();
  return minutes + minutes * JITTER_FRACTION * uniform;
}

bool is_due(const EfrisQueueEntry& entry, UtcTime now) {
  if (entry.next_attempt_at) {
    const auto next = parse_utc(*entry.next_attempt_at);
    // A time that cannot be parsed makes the entry due, so that it does not stay in the queue
    // forever without being tried.
    return !next || now >= *next;
  }
  // Without a planned time the wait is worked out from the last attempt, using the backoff without
  // jitter. An entry never attempted, or with an unreadable last time, is due at once.
  const auto last = entry.last_attempt_at ? parse_utc(*entry.last_attempt_at) : std::nullopt;
  if (entry.attempt_count <= 0 || !last) return true;
  return now >= minutes_after(*last, static_cast<double>(backoff_minutes(entry.attempt_count)));
}

std::vector<EfrisQueueEntry> due_entries(db::Session& db, UtcTime now, std::optional<std::size_t> limit) {
  // Pages are larger than the limit because pending entries that are still waiting take up places
  // in them: a limit of 10 reads 200 rows at a time, a limit of 100 reads 400.
  const auto page_size = limit ? std::max(4 * *limit, kMinimumPage) : std::size_t{0};
  std::vector<EfrisQueueEntry> due;
  for (std::size_t offset = 0;; offset += page_size) {
    // Without a limit one "page" is the whole list (LIMIT -1).
    auto rows = db.query(kSelectPendingPage, limit ? static_cast<std::int64_t>(page_size) : std::int64_t{-1},
                         static_cast<std::int64_t>(offset));
    bool read_any = false;
    while (rows.next()) {
      read_any = true;
      auto entry = entry_from_row(rows);
      if (is_due(entry, now)) due.push_back(std::move(entry));
    }
    // Stops once enough entries are found or a page comes back empty. Without a limit the first
    // pass has read everything, and page_size is 0, so another pass would read the same rows
    // again.
    if (!limit || !read_any || due.size() >= *limit) break;
  }
  // The last page is read to its end and may have yielded more than was asked for.
  if (limit && due.size() > *limit) due.resize(*limit);
  return due;
}

EfrisSubmissionAttempt record_attempt(db::Session& db, const EfrisQueueEntry& entry, const AttemptRecord& attempt,
                                      UtcTime now) {
  // An absent and an empty summary are both stored as NULL; a longer one is cut to
  // SUMMARY_MAX_CHARACTERS.
  std::optional<std::string> summary;
  if (attempt.response_summary && !attempt.response_summary->empty()) {
    summary = std::string(utf8_prefix(*attempt.response_summary, SUMMARY_MAX_CHARACTERS));
  }
  auto row = db.query(kInsertAttempt, entry.id, format_utc(now), attempt.environment, attempt.interface_code,
                      attempt.request_digest, attempt.outcome, attempt.response_code, summary, attempt.duration_ms,
                      attempt.detail);
  if (!row.next()) throw std::logic_error("an insert returned no row");
  return attempt_from_row(row);
}

std::vector<EfrisSubmissionAttempt> entry_attempts(db::Session& db, std::int64_t entry_id) {
  std::vector<EfrisSubmissionAttempt> attempts;
  auto rows = db.query(kSelectAttempts, entry_id);
  while (rows.next()) attempts.push_back(attempt_from_row(rows));
  return attempts;
}

void mark_retry(EfrisQueueEntry& entry, const std::string& error, UtcTime now, std::string_view error_class,
                const UniformDraw& draw) {
  // Must come before the backoff, which depends on the new count: the first failure raises it from
  // 0 to 1 and so waits one minute plus jitter, where a count of 0 would give no wait.
  count_attempt(entry, now);
  entry.next_attempt_at = format_utc(minutes_after(now, backoff_with_jitter(entry.attempt_count, draw)));
  entry.error_class = std::string(error_class);
  entry.error_message = error;
  entry.status = std::string(STATUS_PENDING);
}

// Takes the entry out of the pending status that due_entries() selects, so it is not tried again
// until requeue() puts it back.
void mark_failed(EfrisQueueEntry& entry, const std::string& error, UtcTime now) {
  count_attempt(entry, now);
  entry.next_attempt_at.reset();
  entry.status = std::string(STATUS_FAILED);
  entry.error_class = std::string(ERROR_PERMANENT);
  entry.error_message = error;
}

// Clears what earlier failures left behind, so that a submitted entry carries no error. The
// acknowledgement and the last attempt get the same time, both from now.
void mark_submitted(EfrisQueueEntry& entry, const Acknowledged& acknowledged, UtcTime now) {
  count_attempt(entry, now);
  entry.next_attempt_at.reset();
  entry.status = std::string(STATUS_SUBMITTED);
  entry.error_class.reset();
  entry.error_message.reset();
  entry.fiscal_number = acknowledged.fiscal_number;
  entry.verification_code = acknowledged.verification_code;
  entry.acknowledgement_json = acknowledged.acknowledgement_json;
  entry.environment = acknowledged.environment;
  entry.acknowledged_at = format_utc(now);
}

// The status is checked before anything is changed, so a refused entry stays as it was. The
// attempt count and last attempt time are kept, which means is_due() still applies the plain
// backoff counted from that attempt.
void requeue(EfrisQueueEntry& entry) {
  if (entry.status != STATUS_FAILED) {
    throw ValueError(fmt::format("only a failed entry can be re-queued; this one is {}", entry.status));
  }
  entry.status = std::string(STATUS_PENDING);
  entry.error_class.reset();
  entry.error_message.reset();
  entry.next_attempt_at.reset();
}

void save_entry(db::Session& db, const EfrisQueueEntry& entry) {
  db.execute(kUpdateEntry, entry.attempt_count, entry.last_attempt_at, entry.next_attempt_at, entry.status,
             entry.error_class, entry.error_message, entry.environment, entry.fiscal_number, entry.verification_code,
             entry.acknowledged_at, entry.acknowledgement_json, entry.id);
}

QueueCounts counts(db::Session& db, std::optional<std::int64_t> business_id) {
  QueueCounts counted;
  auto rows = db.query(kCounts, business_id);
  // Each row stands for one pair of status and kind and is added to both groupings. Rows of 3 and
  // 2 with the same status but different kinds give 5 for the status, 3 and 2 for the kinds, and a
  // total of 5.
  while (rows.next()) {
    const auto number = rows.int64(2);
    counted.by_status[rows.text(0)] += number;
    counted.by_kind[rows.text(1)] += number;
    counted.total += number;
  }
  return counted;
}

}  // namespace tavrio::efris

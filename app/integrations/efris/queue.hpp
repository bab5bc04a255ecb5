#pragma once
// The EFRIS work list: one entry per fiscal document waiting to be submitted to the revenue authority, and the
// append-only history of every attempt. The sale, void and return operations add entries inside their own
// transactions, so that an entry exists exactly when the document it stands for commits. An entry has no business
// of its own: business-scoped readers reach it through its invoice. A queued, retried or failed submission never
// changes the validity of the sale, void or return it stands for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::efris {

// The kinds of fiscal document: a sale, the credit note of a sales return, the cancellation of an acknowledged
// invoice that was voided.
inline constexpr std::string_view KIND_INVOICE = "invoice";
inline constexpr std::string_view KIND_CREDIT_NOTE = "credit_note";
inline constexpr std::string_view KIND_CANCELLATION = "cancellation";
inline constexpr std::array<std::string_view, 3> KINDS = {KIND_INVOICE, KIND_CREDIT_NOTE, KIND_CANCELLATION};

inline constexpr std::string_view STATUS_PENDING = "pending";
inline constexpr std::string_view STATUS_SUBMITTED = "submitted";
inline constexpr std::string_view STATUS_FAILED = "failed";

// Why an entry's last attempt did not succeed.
inline constexpr std::string_view ERROR_TEMPORARY = "temporary";
inline constexpr std::string_view ERROR_NOT_CONFIGURED = "not_configured";  // retried like a temporary error
inline constexpr std::string_view ERROR_PERMANENT = "permanent";

// The outcome of one attempt row.
inline constexpr std::string_view OUTCOME_ACKNOWLEDGED = "acknowledged";
inline constexpr std::string_view OUTCOME_TEMPORARY_ERROR = "temporary_error";
inline constexpr std::string_view OUTCOME_NOT_CONFIGURED = "not_configured";
inline constexpr std::string_view OUTCOME_PERMANENT_ERROR = "permanent_error";
inline constexpr std::string_view OUTCOME_REQUEUED = "requeued";

// The interface code and digest of an attempt row when no call was made or no payload was built.
inline constexpr std::string_view NO_CALL = "-";

inline constexpr std::int64_t BACKOFF_CAP_MINUTES = 60;
inline constexpr double JITTER_FRACTION = 0.2;
inline constexpr std::size_t SUMMARY_MAX_CHARACTERS = 500;

struct EfrisQueueEntry {
  std::int64_t id = 0;
  std::int64_t invoice_id = 0;  // for a credit note the original invoice, for a cancellation the voided one
  std::string kind;
  std::optional<std::int64_t> return_id;
  std::optional<std::string> idempotency_key;
  std::int64_t attempt_count = 0;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> next_attempt_at;
  std::string status;
  std::optional<std::string> error_class;
  std::optional<std::string> error_message;
  std::optional<std::string> payload_json;
  std::optional<std::string> environment;
  std::optional<std::string> fiscal_number;
  std::optional<std::string> verification_code;
  std::optional<std::string> acknowledged_at;
  std::optional<std::string> acknowledgement_json;
};

// One row of the append-only attempt history.
struct EfrisSubmissionAttempt {
  std::int64_t id = 0;
  std::int64_t queue_entry_id = 0;
  std::string attempted_at;
  std::string environment;
  std::string interface_code;
  std::string request_digest;
  std::string outcome;
  std::optional<std::string> response_code;
  std::optional<std::string> response_summary;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> detail;
};

// The document's key: "invoice:{invoice id}", "credit_note:{return id}", "cancellation:{invoice id}". Refuses with a
// ValueError an unknown kind ("unknown EFRIS document kind: {kind}") and a credit note without its return.
[[nodiscard]] std::string idempotency_key(std::string_view kind, std::int64_t invoice_id,
                                          std::optional<std::int64_t> return_id = std::nullopt);

// The document's entry: the one already queued under its key, unchanged whatever its status, or a new "pending"
// entry, added and flushed. The refusals of idempotency_key pass through. Runs in the caller's transaction.
EfrisQueueEntry enqueue(db::Session& db, std::string_view kind, std::int64_t invoice_id,
                        std::optional<std::int64_t> return_id = std::nullopt,
                        const std::optional<std::string>& payload_json = std::nullopt);

// The entry, or nothing.
[[nodiscard]] std::optional<EfrisQueueEntry> find_entry(db::Session& db, std::int64_t entry_id);

// The entry when its invoice is the business's; nothing otherwise.
[[nodiscard]] std::optional<EfrisQueueEntry> find_business_entry(db::Session& db, std::int64_t business_id,
                                                                 std::int64_t entry_id);
// A page of the business's entries, of one status when one is given: "submitted", then "pending", then "failed",
// newest first within a status.
[[nodiscard]] std::vector<EfrisQueueEntry> business_entries(db::Session& db, std::int64_t business_id,
                                                            std::optional<std::string_view> status, std::int64_t limit,
                                                            std::int64_t offset);
[[nodiscard]] std::int64_t count_business_entries(db::Session& db, std::int64_t business_id,
                                                  std::optional<std::string_view> status);

// ---- Retries

// A uniform draw from [0, 1).
using UniformDraw = std::function<double()>;

// 0 for a count of 0 or less, else min(2^(count - 1), BACKOFF_CAP_MINUTES): 1, 2, 4 ... 32, then 60.
[[nodiscard]] std::int64_t backoff_minutes(std::int64_t attempt_count);
// The backoff plus up to a fifth more: at least the backoff, less than 1.2 times it; exactly 0 for 0. Draws from
// the given source, else from the process's own generator.
[[nodiscard]] double backoff_with_jitter(std::int64_t attempt_count, const UniformDraw& draw = {});

// Whether the entry may be attempted now: at or after its stored next attempt time when it has one; at once when
// it was never attempted; else one plain backoff of its count after its last attempt (a re-queued entry).
[[nodiscard]] bool is_due(const EfrisQueueEntry& entry, UtcTime now);

// The due "pending" entries, never-attempted first, then by last attempt time and id. With a limit, the queue is
// read in pages of max(4 x limit, 200) rows, stopping as soon as `limit` due entries are found.
[[nodiscard]] std::vector<EfrisQueueEntry> due_entries(db::Session& db, UtcTime now = utc_now(),
                                                       std::optional<std::size_t> limit = std::nullopt);

// What one attempt row records besides its entry and time.
struct AttemptRecord {
  std::string environment;
  std::string interface_code;
  std::string request_digest;
  std::string outcome;
  std::optional<std::string> response_code{};
  std::optional<std::string> response_summary{};  // cut to SUMMARY_MAX_CHARACTERS; empty counts as none
  std::optional<std::int64_t> duration_ms{};
  std::optional<std::string> detail{};
};
// Adds one attempt row in the caller's transaction and answers it.
EfrisSubmissionAttempt record_attempt(db::Session& db, const EfrisQueueEntry& entry, const AttemptRecord& attempt,
                                      UtcTime now = utc_now());
// The entry's attempts, newest first.
[[nodiscard]] std::vector<EfrisSubmissionAttempt> entry_attempts(db::Session& db, std::int64_t entry_id);

// ---- Transitions, in memory; save_entry writes them.

// Counts the attempt and sets the next one a jittered backoff later; stays "pending".
void mark_retry(EfrisQueueEntry& entry, const std::string& error, UtcTime now = utc_now(),
                std::string_view error_class = ERROR_TEMPORARY, const UniformDraw& draw = {});
// Counts the attempt and stops the retries: "failed", error class "permanent".
void mark_failed(EfrisQueueEntry& entry, const std::string& error, UtcTime now = utc_now());
// What the authority acknowledged.
struct Acknowledged {
  std::string fiscal_number;
  std::optional<std::string> verification_code{};
  std::optional<std::string> acknowledgement_json{};
  std::optional<std::string> environment{};
};
// Counts the attempt and makes the entry final: "submitted", errors cleared, the acknowledgement kept.
void mark_submitted(EfrisQueueEntry& entry, const Acknowledged& acknowledged, UtcTime now = utc_now());
// A failed entry back to "pending", its errors and next attempt time cleared; its count and last attempt stay, so
// it is due one plain backoff after that. Refuses any other entry with a ValueError.
void requeue(EfrisQueueEntry& entry);

// Writes the entry's changeable columns (count, times, status, errors, acknowledgement) in the caller's transaction.
void save_entry(db::Session& db, const EfrisQueueEntry& entry);

// ---- Counts

struct QueueCounts {
  std::map<std::string, std::int64_t, std::less<>> by_status;
  std::map<std::string, std::int64_t, std::less<>> by_kind;
  std::int64_t total = 0;
};
// The entries of the business (through their invoices), or of the whole installation when none is given.
[[nodiscard]] QueueCounts counts(db::Session& db, std::optional<std::int64_t> business_id = std::nullopt);

}  // namespace tavrio::efris

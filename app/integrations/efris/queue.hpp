#pragma once
// The EFRIS work list: one entry per fiscal document waiting to be submitted to the revenue authority, and the
// append-only history of every attempt. The sale, void and return operations add entries inside their own
// transactions, so that an entry exists exactly when the document it stands for commits. An entry has no business
// of its own: business-scoped readers reach it through its invoice. A queued, retried or failed submission never
// changes the validity of the sale, void or return it stands for.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The document's key: "invoice:{invoice id}", "credit_note:{return id}", "cancellation:{invoice id}". Refuses with a
// ValueError an unknown kind ("unknown EFRIS document kind: {kind}") and a credit note without its return.
[[nodiscard]] std::string idempotency_key(std::string_view kind, std::int64_t invoice_id,
                                          std::optional<std::int64_t> return_id = std::nullopt);

// The document's entry: the one already queued under its key, unchanged whatever its status, or a new "pending"
// entry, added and flushed. The refusals of idempotency_key pass through. Runs in the caller's transaction.
EfrisQueueEntry enqueue(db::Session& db, std::string_view kind, std::int64_t invoice_id,
                        std::optional<std::int64_t> return_id = std::nullopt,
                        const std::optional<std::string>& payload_json = std::nullopt);

}  // namespace tavrio::efris

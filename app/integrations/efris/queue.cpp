#include "app/integrations/efris/queue.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/core/base/errors.hpp"
#include "app/db/session.hpp"

namespace tavrio::efris {

namespace {

constexpr std::string_view kEntryColumns =
    "id, invoice_id, kind, return_id, idempotency_key, attempt_count, last_attempt_at, next_attempt_at, status, "
    "error_class, error_message, payload_json, environment, fiscal_number, verification_code, acknowledged_at, "
    "acknowledgement_json";

const std::string kSelectByKey = fmt::format("SELECT {} FROM efris_queue WHERE idempotency_key = ?", kEntryColumns);
const std::string kInsertEntry = fmt::format(
    "INSERT INTO efris_queue (invoice_id, kind, return_id, idempotency_key, status, payload_json) "
    "VALUES (?, ?, ?, ?, 'pending', ?) RETURNING {}",
    kEntryColumns);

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

std::string idempotency_key(std::string_view kind, std::int64_t invoice_id, std::optional<std::int64_t> return_id) {
  if (std::ranges::find(KINDS, kind) == KINDS.end()) {
    throw ValueError(fmt::format("unknown EFRIS document kind: {}", kind));
  }
  if (kind != KIND_CREDIT_NOTE) return fmt::format("{}:{}", kind, invoice_id);
  if (!return_id) throw ValueError("a credit note entry needs the sales return it is for");
  return fmt::format("{}:{}", kind, *return_id);
}

EfrisQueueEntry enqueue(db::Session& db, std::string_view kind, std::int64_t invoice_id,
                        std::optional<std::int64_t> return_id, const std::optional<std::string>& payload_json) {
  const auto key = idempotency_key(kind, invoice_id, return_id);
  if (auto existing = db.query(kSelectByKey, key); existing.next()) return entry_from_row(existing);
  auto row = db.query(kInsertEntry, invoice_id, kind, return_id, key, payload_json);
  if (!row.next()) throw std::logic_error("an insert returned no row");
  return entry_from_row(row);
}

}  // namespace tavrio::efris

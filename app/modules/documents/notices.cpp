/*
 * Counts pending sign-offs for a badge and writes notices for documents that expire soon or have
 * expired. The generator selects the documents up to a last day, and notify_expiry builds one
 * event for each and hands it to the outbox. The dedupe key, not a flag on the document, is what
 * keeps repeated runs from writing the same notice again.
 */
#include "app/modules/documents/notices.hpp"

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/modules/documents/tables.hpp"

namespace tavrio::documents {

namespace {

std::string linked_tail(const Document& document) {
  if (!document.linked_module) return "";
  const auto record = document.linked_record_id ? std::to_string(*document.linked_record_id) : std::string();
  return fmt::format(" Linked to {} #{}.", *document.linked_module, record);
}

// The caller must have checked that expires_at is set, as it is dereferenced here. For a document
// linked to customer 12 the message ends in " Linked to crm #12."; without a link the tail is
// empty.
bool notify_expiry(db::Session& db, const Document& document, std::chrono::year_month_day today) {
  const auto wording = notifications::expiry_wording(today, *document.expires_at);
  notifications::NotificationEvent event;
  event.business_id = document.business_id;
  event.type = "document_expiry";
  event.title = fmt::format("{} {}", document.file_name, wording.phrase);
  event.message = fmt::format("Expiry {}.{}", format_date(*document.expires_at), linked_tail(document));
  event.severity = std::string(wording.severity);
  event.entity_type = "document";
  event.entity_id = document.id;
  event.link = fmt::format("/documents/{}", document.id);
  event.recipients.permission = "documents.view";
  // The key changes with the week of today, so a run later in the same week produces the same key,
  // and the next week a new one.
  event.dedupe_key = fmt::format("document_expiry:{}:{}:{}", document.business_id, document.id,
                                 notifications::week_key(today));
  return notifications::notify_event(db, event).has_value();
}

}  // namespace

// The business comes from the joined document, and cap goes to bounded_count as the bound of the
// count.
std::int64_t count_document_approvals(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db,
                       "SELECT COUNT(*) FROM approvals a JOIN documents d ON d.id = a.document_id "
                       "WHERE a.status = 'pending' AND d.business_id = ?1",
                       cap, scope.business_id);
}

int document_expiry_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  // Going through sys_days adds real days, so the sum rolls over month and year ends.
  const auto last_day = format_date(std::chrono::year_month_day{
      std::chrono::sys_days{today} + std::chrono::days{notifications::EXPIRY_LOOKAHEAD_DAYS}});
  int written = 0;
  for (const auto& document : rows_of<Document>(
           db, document_from_row,
           std::string(DOCUMENT_SELECT) +
               "WHERE d.business_id = ? AND d.expires_at IS NOT NULL AND d.expires_at <= ? AND d.is_archived = 0 "
               "AND d.deleted_at IS NULL ORDER BY d.id",
           business_id, last_day)) {
    // Counts only the notices notify_expiry reports as written, so the result can be lower than
    // the number of documents selected.
    if (document.expires_at && notify_expiry(db, document, today)) ++written;
  }
  return written;
}

}  // namespace tavrio::documents

/*
 * Pairs each table's SELECT text with a function that copies one of its rows into a record.
 * Columns are read by position, so a column added or moved in a SELECT must be matched in its
 * function. Each text ends in a blank, so a condition can be appended directly.
 */
#include "app/core/notifications/tables.hpp"

#include "app/db/session.hpp"

namespace tavrio::notifications {

const char* const OUTBOX_EVENT_SELECT =
    "SELECT id, business_id, event_type, payload, dedupe_key, created_at, available_at, processed_at, attempts, "
    "last_error FROM outbox_events ";

OutboxEvent outbox_event_from_row(const db::Query& q) {
  OutboxEvent e;
  e.id = q.int64(0);
  e.business_id = q.optional_int64(1);
  e.event_type = q.text(2);
  e.payload = q.text(3);
  e.dedupe_key = q.optional_text(4);
  e.created_at = q.text(5);
  e.available_at = q.text(6);
  // Null until a delivery succeeds; process_event skips an event that has it.
  e.processed_at = q.optional_text(7);
  e.attempts = static_cast<int>(q.int64(8));
  e.last_error = q.optional_text(9);
  return e;
}

const char* const NOTIFICATION_SELECT =
    "SELECT id, business_id, user_id, type, title, message, entity_type, entity_id, severity, read_at, link, "
    "snoozed_until, dedupe_key, source_event_id, created_at FROM notifications ";

Notification notification_from_row(const db::Query& q) {
  Notification n;
  n.id = q.int64(0);
  n.business_id = q.int64(1);
  n.user_id = q.int64(2);
  n.type = q.text(3);
  n.title = q.text(4);
  n.message = q.text(5);
  n.entity_type = q.optional_text(6);
  n.entity_id = q.optional_int64(7);
  n.severity = q.text(8);
  // Null means unread, which is what is_read tests.
  n.read_at = q.optional_text(9);
  n.link = q.optional_text(10);
  n.snoozed_until = q.optional_text(11);
  n.dedupe_key = q.optional_text(12);
  n.source_event_id = q.optional_int64(13);
  n.created_at = q.text(14);
  return n;
}

const char* const NOTIFICATION_PREF_SELECT = "SELECT id, business_id, user_id, type, in_app FROM notification_prefs ";

NotificationPref notification_pref_from_row(const db::Query& q) {
  // Filled by position in the order of the struct's fields; the three ids share a type, so a swap
  // would compile unnoticed.
  return {q.int64(0), q.int64(1), q.int64(2), q.text(3), q.boolean(4)};
}

}  // namespace tavrio::notifications

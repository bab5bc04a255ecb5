#pragma once
// Records of the notification tables and their row mapping. Instants are kept in their stored text form, UTC
// without a zone, as in the core records.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrio::db {
class Query;
}

namespace tavrio::notifications {

// One event of the outbox.
struct OutboxEvent {
  std::int64_t id = 0;
  std::optional<std::int64_t> business_id;  // nothing: the users of every business
  std::string event_type;
  std::string payload;  // the JSON text of an object
  std::optional<std::string> dedupe_key;
  std::string created_at;
  std::string available_at;  // when the event may next be delivered
  std::optional<std::string> processed_at;
  int attempts = 0;
  std::optional<std::string> last_error;
};

// One row of a person's inbox.
struct Notification {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t user_id = 0;
  std::string type;
  std::string title;
  std::string message;
  std::optional<std::string> entity_type;
  std::optional<std::int64_t> entity_id;
  std::string severity;
  std::optional<std::string> read_at;
  std::optional<std::string> link;
  std::optional<std::string> snoozed_until;
  std::optional<std::string> dedupe_key;
  std::optional<std::int64_t> source_event_id;
  std::string created_at;

  [[nodiscard]] bool is_read() const { return read_at.has_value(); }
};

// One person's choice for one type.
struct NotificationPref {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t user_id = 0;
  std::string type;
  bool in_app = true;
};

// "SELECT {columns} FROM outbox_events ", to be followed by the condition; read with outbox_event_from_row.
extern const char* const OUTBOX_EVENT_SELECT;
[[nodiscard]] OutboxEvent outbox_event_from_row(const db::Query& q);

extern const char* const NOTIFICATION_SELECT;
[[nodiscard]] Notification notification_from_row(const db::Query& q);

extern const char* const NOTIFICATION_PREF_SELECT;
[[nodiscard]] NotificationPref notification_pref_from_row(const db::Query& q);

}  // namespace tavrio::notifications

#pragma once
// The transactional outbox. An event is added inside the caller's own transaction, next to the change it reports,
// so that a change rolled back takes its event with it and a committed change keeps its event until delivery
// succeeds. The notification loop delivers the due events afterwards: each in a short write transaction of its
// own, retried after 1, 5, 15 and then every 60 minutes for as long as it fails, and exactly once per recipient,
// since every inbox row an event makes carries a key of the event and the recipient.
//
// Recipients are named by user, by role or by one permission code and are resolved at delivery: a person who
// lost the permission in between does not get the notification, a person who gained it does.
//
// A dedupe key, once written, is taken for good (events are never deleted): keys that must repeat carry a period.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/base/clock.hpp"
#include "app/core/background/background.hpp"
#include "app/core/notifications/tables.hpp"
#include "app/core/notifications/types.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::notifications {

// The one event type with a built-in handler: it delivers inbox rows.
inline constexpr std::string_view NOTIFICATION_EVENT = "notification";
inline constexpr std::size_t DELIVERIES_PER_PASS = 200;
inline constexpr std::size_t LAST_ERROR_LIMIT = 2000;  // characters
inline constexpr std::size_t TITLE_LIMIT = 255;        // characters, for a title delivered through the outbox

// Who receives a notification: the union of the users named, the users of the roles named and the users whose
// role holds the permission, less the excluded users.
struct Recipients {
  std::vector<std::int64_t> user_ids = {};
  std::vector<std::int64_t> role_ids = {};
  std::optional<std::string> permission = {};  // one code, "module.action"
  std::vector<std::int64_t> exclude_user_ids = {};
};

// A notification to deliver through the outbox.
struct NotificationEvent {
  std::optional<std::int64_t> business_id;  // recipients are looked for in this business; nothing: in every one
  std::string type;
  std::string title;
  std::string message;
  Recipients recipients;
  std::string severity = std::string(DEFAULT_SEVERITY);
  std::optional<std::string> entity_type;
  std::optional<std::int64_t> entity_id;
  std::optional<std::string> link;
  std::optional<std::string> dedupe_key;
};

// The "notification" event of the notification; nothing, with nothing written, when its dedupe key is taken.
// Adds and flushes in the caller's transaction; never commits.
std::optional<std::int64_t> notify_event(db::Session& db, const NotificationEvent& event);

struct EventOptions {
  std::optional<std::int64_t> business_id = {};
  std::optional<std::string> dedupe_key = {};
  std::optional<UtcTime> available_at = {};  // nothing: now
};

// Adds an event (its payload a JSON object) in the caller's transaction and answers its id; nothing when an event
// already carries the dedupe key, processed or not. The insert runs in a savepoint of its own, so that when
// another transaction wrote the same key meanwhile only the insert is undone and the caller's other work stays.
std::optional<std::int64_t> emit(db::Session& db, std::string_view event_type, const nlohmann::ordered_json& payload,
                                 const EventOptions& options = {});

// The delivery of one event type; raises on failure.
using EventHandler = std::function<void(db::Session& db, const OutboxEvent& event)>;
// Fills the registry of handlers when a unit loads; registering a type again replaces its handler.
void register_handler(std::string event_type, EventHandler handler);

// An event whose type has no handler: "no handler registered for outbox event type '{event_type}'".
class UnknownEventType : public std::runtime_error {
 public:
  explicit UnknownEventType(std::string_view event_type);
};

// The active users, by id, of the business (of every business for nothing) whom the recipients name. A role
// counts for the permission when its own rows hold that permission: the implied codes do not count.
[[nodiscard]] std::vector<std::int64_t> resolve_recipients(db::Session& db, std::optional<std::int64_t> business_id,
                                                           const Recipients& recipients);

// The due events not yet delivered, in id order.
[[nodiscard]] std::vector<OutboxEvent> pending_events(db::Session& db, UtcTime now,
                                                      std::size_t limit = DELIVERIES_PER_PASS);

// Delivers one event in a write transaction of its own and commits; true when delivered. A failure rolls the
// delivery back, records the attempt (its error, the next time to try) in a transaction of its own and logs a
// warning. The session must not be inside a transaction.
bool process_event(db::Session& db, std::int64_t event_id, UtcTime now);

struct DeliveryCounts {
  int delivered = 0;
  int failed = 0;
};

// Delivers at most `limit` due events one by one, each committing by itself; stops early once `stop` answers true.
DeliveryCounts process_pending(db::Session& db, UtcTime now, std::size_t limit = DELIVERIES_PER_PASS,
                               const StopCheck& stop = {});

}  // namespace tavrio::notifications

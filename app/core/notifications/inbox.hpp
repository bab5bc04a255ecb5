#pragma once
// Each person's inbox: one row per person and notification, with read, snooze and per-type preferences. Rows
// come in through the outbox's delivery (outbox.hpp) or, for one named person, through `notify`. Everything here
// adds and flushes in the caller's transaction and never commits; "now" is the installed clock's.
//
// A row is snoozed while its `snoozed_until` lies in the future: hidden from the inbox and the unread count, and
// back unread once the time has passed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/notifications/tables.hpp"
#include "app/core/notifications/types.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::notifications {

inline constexpr std::size_t INBOX_LIMIT = 50;
inline constexpr std::string_view INBOX_PATH = "/notifications";

// A row named by an id that is not one of the person's own: "Notification was not found".
class NotificationNotFound : public ValueError {
 public:
  NotificationNotFound();
};

// What one inbox row says.
struct NotificationContent {
  std::string type;
  std::string title;
  std::string message;
  std::string severity = std::string(DEFAULT_SEVERITY);
  std::optional<std::string> entity_type = {};
  std::optional<std::int64_t> entity_id = {};
  std::optional<std::string> link = {};
};

// One person to receive a row, in their own business.
struct Recipient {
  std::int64_t user_id = 0;
  std::int64_t business_id = 0;
};

// The step both ways into the inbox end in: adds the row, unless the person switched its type off or a row
// already carries the key. Answers the new row's id. The content is stored as given.
std::optional<std::int64_t> add_to_inbox(db::Session& db, const Recipient& recipient,
                                         const NotificationContent& content,
                                         const std::optional<std::string>& dedupe_key,
                                         std::optional<std::int64_t> source_event_id);

// One row for one named person, at once (an inactive person still receives it). The title and the message lose
// their surrounding blanks; the title is kept whole. Nothing when the person switched the type off or the key is
// taken. Refuses (ValueError) an unknown type or severity, and a person who does not exist.
std::optional<std::int64_t> notify(db::Session& db, std::int64_t user_id, NotificationContent content,
                                   const std::optional<std::string>& dedupe_key = std::nullopt);

// The person's unread rows that are not snoozed, counted up to the badges' cap (WATCH_COUNT_CAP): the bell shows
// "999+" beyond it, like the rail's badges.
[[nodiscard]] std::int64_t unread_count(db::Session& db, std::int64_t user_id);
// The person's rows that are not snoozed: unread first, then newest first, at most `limit`.
[[nodiscard]] std::vector<Notification> inbox(db::Session& db, std::int64_t user_id, std::size_t limit = INBOX_LIMIT);
// The person's snoozed rows, the soonest to come back first.
[[nodiscard]] std::vector<Notification> snoozed(db::Session& db, std::int64_t user_id);

// Hides the row for the choice's time and makes it unread. An unknown choice is refused (ValueError
// "Unsupported snooze choice: {choice}") before the row is looked up; a row that is not the person's is
// NotificationNotFound.
Notification snooze(db::Session& db, std::int64_t notification_id, std::int64_t user_id, std::string_view choice);
// Marks the row read; a read row keeps its first read time.
Notification mark_read(db::Session& db, std::int64_t notification_id, std::int64_t user_id);
// Marks the row read and answers where to go: its link without surrounding blanks when that is a page of this
// site, else the inbox.
std::string open_notification(db::Session& db, std::int64_t notification_id, std::int64_t user_id);
// Every unread row of the person, snoozed ones included.
void mark_all_read(db::Session& db, std::int64_t user_id);

// The person's choices in their business, by type; a type without a row is on.
[[nodiscard]] std::map<std::string, NotificationPref, std::less<>> preferences(db::Session& db, const User& user);
// Refuses an unknown type (ValueError "Unsupported notification type: {type}").
NotificationPref set_preference(db::Session& db, const User& user, std::string_view type, bool in_app);

}  // namespace tavrio::notifications

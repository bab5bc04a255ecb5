/*
 * Puts rows into people's inboxes, reads them back and changes their read, snooze and preference
 * state, all as SQL on the caller's session. New rows pass through add_to_inbox, which asks the
 * preference and the dedupe key before it inserts; notify checks its input and finds the business
 * first, then hands over to it. Calls that name a single row go through own_row, so the lookup by
 * id and person comes before the change. Inbox, snoozed list and unread count split the rows by
 * the same snooze time against the clock.
 */
#include "app/core/notifications/inbox.hpp"

#include <algorithm>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/text.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/db/session.hpp"
#include "app/web/http.hpp"

namespace tavrio::notifications {

namespace {

// The inbox's rows of person ?1: those not snoozed into the future (?2 is now), unread first, then newest first,
// at most ?3.
constexpr std::string_view kInboxRows = "WHERE user_id = ?1 AND (snoozed_until IS NULL OR snoozed_until <= ?2) "
                                        "ORDER BY read_at IS NOT NULL, created_at DESC, id DESC LIMIT ?3";

std::optional<Notification> find_own(db::Session& db, std::int64_t notification_id, std::int64_t user_id) {
  auto q = db.query(std::string(NOTIFICATION_SELECT) + "WHERE id = ? AND user_id = ?", notification_id, user_id);
  if (!q.next()) return std::nullopt;
  return notification_from_row(q);
}

// Every id is looked up together with the person: another person's row is one that does not exist.
Notification own_row(db::Session& db, std::int64_t notification_id, std::int64_t user_id) {
  auto row = find_own(db, notification_id, user_id);
  if (!row) throw NotificationNotFound();
  // The move takes the row out of the optional; returning *row alone would copy its strings.
  return std::move(*row);
}

// Takes the query by value, so the statement ends with this call and is not left open while the
// caller goes on to write.
std::vector<Notification> all_rows(db::Query q) {
  std::vector<Notification> rows;
  while (q.next()) rows.push_back(notification_from_row(q));
  return rows;
}

// A person without a preference row gives no value, which counts as 1, so only a stored 0 switches
// the type off.
bool switched_off(db::Session& db, const Recipient& recipient, std::string_view type) {
  return db.scalar_int64("SELECT in_app FROM notification_prefs WHERE business_id = ? AND user_id = ? AND type = ?",
                         recipient.business_id, recipient.user_id, type)
             .value_or(1) == 0;
}

// The key is looked up without person or business: a key used for one person is taken for
// everyone, so a key meant for several recipients has to differ for each of them.
bool key_taken(db::Session& db, const std::string& dedupe_key) {
  return db.scalar_int64("SELECT 1 FROM notifications WHERE dedupe_key = ?", dedupe_key).has_value();
}

}  // namespace

NotificationNotFound::NotificationNotFound() : ValueError("Notification was not found") {}

std::optional<std::int64_t> add_to_inbox(db::Session& db, const Recipient& recipient,
                                         const NotificationContent& content,
                                         const std::optional<std::string>& dedupe_key,
                                         std::optional<std::int64_t> source_event_id) {
  // The preference is asked before the key. A row refused here is not stored, so its key stays
  // free and the same notification can still arrive once the type is switched on again.
  if (switched_off(db, recipient, content.type)) return std::nullopt;
  if (dedupe_key && key_taken(db, *dedupe_key)) return std::nullopt;
  const auto now = format_utc(utc_now());
  db.execute(
      "INSERT INTO notifications (business_id, user_id, type, title, message, entity_type, entity_id, severity, link, "
      "dedupe_key, source_event_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      recipient.business_id, recipient.user_id, content.type, content.title, content.message, content.entity_type,
      content.entity_id, content.severity, content.link, dedupe_key, source_event_id, now, now);
  // Has to follow the insert directly, since another insert on this connection would replace the
  // id.
  return db.last_insert_rowid();
}

std::optional<std::int64_t> notify(db::Session& db, std::int64_t user_id, NotificationContent content,
                                   const std::optional<std::string>& dedupe_key) {
  if (!is_notification_type(content.type)) throw ValueError("Unsupported notification type: " + content.type);
  if (!is_severity(content.severity)) throw ValueError("Unsupported notification severity: " + content.severity);
  // The business is read from the person's own record, so a caller cannot pair a person with some
  // other business.
  const auto business_id = db.scalar_int64("SELECT business_id FROM users WHERE id = ?", user_id);
  if (!business_id) throw ValueError("Notification recipient was not found");
  content.title = std::string(trim(content.title));
  content.message = std::string(trim(content.message));
  // The empty source event marks a row that did not come from an outbox event.
  return add_to_inbox(db, {user_id, *business_id}, content, dedupe_key, std::nullopt);
}

// The person's kept count of unread rows, less those snoozed into the future (few, read as a range of the snooze
// index).
std::int64_t unread_count(db::Session& db, std::int64_t user_id) {
  const auto unread = db.scalar_int64("SELECT unread FROM notification_unread_counts WHERE user_id = ?", user_id);
  // Without a count row, or at zero, the answer is 0 and the second query is spared.
  if (unread.value_or(0) <= 0) return 0;
  const auto hidden = db.scalar_int64(
      "SELECT COUNT(*) FROM notifications WHERE user_id = ? AND snoozed_until > ? AND read_at IS NULL", user_id,
      format_utc(utc_now()));
  // With 5 unread and 2 of them snoozed the answer is 3; with 1200 and 2 it is 999. The lower
  // bound keeps a kept count smaller than the hidden one from showing as negative.
  return std::clamp<std::int64_t>(*unread - hidden.value_or(0), 0, WATCH_COUNT_CAP);
}

std::vector<Notification> inbox(db::Session& db, std::int64_t user_id, std::size_t limit) {
  static const auto sql = std::string(NOTIFICATION_SELECT) + std::string(kInboxRows);
  return all_rows(db.query(sql, user_id, format_utc(utc_now()), static_cast<std::int64_t>(limit)));
}

std::vector<Notification> snoozed(db::Session& db, std::int64_t user_id) {
  // The strict comparison is the counterpart of the inbox's "<=": a row whose time is exactly now
  // belongs to the inbox and not to this list, so no row is in both at the same instant.
  return all_rows(
      db.query(std::string(NOTIFICATION_SELECT) + "WHERE user_id = ? AND snoozed_until > ? ORDER BY snoozed_until, id",
               user_id, format_utc(utc_now())));
}

Notification snooze(db::Session& db, std::int64_t notification_id, std::int64_t user_id, std::string_view choice) {
  const auto chosen = snooze_choice(choice);
  if (!chosen) throw ValueError("Unsupported snooze choice: " + std::string(choice));
  auto row = own_row(db, notification_id, user_id);
  const auto now = utc_now();
  // The new time and updated_at come from one reading of the clock, so they lie exactly the chosen
  // duration apart.
  row.snoozed_until = format_utc(now + chosen->duration);
  row.read_at.reset();
  // The id alone is enough in the condition because own_row has already matched the row to the
  // person.
  db.execute("UPDATE notifications SET snoozed_until = ?, read_at = NULL, updated_at = ? WHERE id = ?",
             row.snoozed_until, format_utc(now), row.id);
  return row;
}

Notification mark_read(db::Session& db, std::int64_t notification_id, std::int64_t user_id) {
  auto row = own_row(db, notification_id, user_id);
  // Leaving here writes nothing, so opening a read row again does not raise the person's inbox
  // version and kept drawings stay usable.
  if (row.is_read()) return row;
  row.read_at = format_utc(utc_now());
  db.execute("UPDATE notifications SET read_at = ?, updated_at = ? WHERE id = ?", row.read_at, row.read_at, row.id);
  return row;
}

std::string open_notification(db::Session& db, std::int64_t notification_id, std::int64_t user_id) {
  // The text is held in a variable of its own because the trimmed link is used after this
  // statement.
  const auto stored = mark_read(db, notification_id, user_id).link.value_or("");
  const auto link = trim(stored);
  // The link is judged when it is followed, since add_to_inbox stores it unchecked.
  return web::is_own_site_path(link) ? std::string(link) : std::string(INBOX_PATH);
}

void mark_all_read(db::Session& db, std::int64_t user_id) {
  const auto now = format_utc(utc_now());
  db.execute("UPDATE notifications SET read_at = ?, updated_at = ? WHERE user_id = ? AND read_at IS NULL", now, now,
             user_id);
}

std::map<std::string, NotificationPref, std::less<>> preferences(db::Session& db, const User& user) {
  std::map<std::string, NotificationPref, std::less<>> by_type;
  auto q = db.query(std::string(NOTIFICATION_PREF_SELECT) + "WHERE business_id = ? AND user_id = ?", user.business_id,
                    user.id);
  while (q.next()) {
    auto pref = notification_pref_from_row(q);
    // The key is copied out first, because the preference it comes from is moved away in the same
    // call below.
    auto type = pref.type;
    by_type.insert_or_assign(std::move(type), std::move(pref));
  }
  return by_type;
}

NotificationPref set_preference(db::Session& db, const User& user, std::string_view type, bool in_app) {
  if (!is_notification_type(type)) throw ValueError("Unsupported notification type: " + std::string(type));
  const auto now = format_utc(utc_now());
  // The first choice inserts a row with email and sms at 0; a later one changes only in_app and
  // updated_at, so the other channels and the creation time survive.
  db.execute("INSERT INTO notification_prefs (business_id, user_id, type, in_app, email, sms, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, 0, 0, ?, ?) "
             "ON CONFLICT (business_id, user_id, type) "
             "DO UPDATE SET in_app = excluded.in_app, updated_at = excluded.updated_at",
             user.business_id, user.id, type, in_app, now, now);
  // Read back rather than built from the arguments, so that the answer carries the values an
  // update left alone.
  auto q = db.query(std::string(NOTIFICATION_PREF_SELECT) + "WHERE business_id = ? AND user_id = ? AND type = ?",
                    user.business_id, user.id, type);
  q.next();
  return notification_pref_from_row(q);
}

}  // namespace tavrio::notifications

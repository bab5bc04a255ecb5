/*
 * Stores events as rows of outbox_events and delivers them later. emit writes the row;
 * process_pending lists the due events and gives each id to process_event, which reloads the event
 * in a write transaction and looks up its handler by type. The handler's work is then committed
 * together with processed_at, or rolled back and followed by a second transaction that schedules
 * the next try. The built-in handler turns a notification payload into one inbox row per resolved
 * recipient. The handler map is shared by the whole process and is used only under its mutex.
 */
#include "app/core/notifications/outbox.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/log.hpp"
#include "app/base/text.hpp"
#include "app/core/notifications/inbox.hpp"
#include "app/db/session.hpp"

namespace tavrio::notifications {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

const std::shared_ptr<log::Logger>& outbox_log() {
  static const auto logger = log::get("tavrio.notifications");
  return logger;
}

// ---- Writing events ------------------------------------------------------------------------------------------

template <class T>
ordered_json or_null(const std::optional<T>& value) {
  // Both branches are spelled as ordered_json because the conditional needs one type; an absent
  // value becomes an explicit null, so its key stays in the payload.
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Only what the caller named: an empty list names nobody either way.
ordered_json recipients_json(const Recipients& recipients) {
  // Started as an object so that an event naming nobody is written as {} and not as null.
  auto object = ordered_json::object();
  if (!recipients.user_ids.empty()) object["user_ids"] = recipients.user_ids;
  if (!recipients.role_ids.empty()) object["role_ids"] = recipients.role_ids;
  if (recipients.permission) object["permission"] = *recipients.permission;
  if (!recipients.exclude_user_ids.empty()) object["exclude_user_ids"] = recipients.exclude_user_ids;
  return object;
}

ordered_json notification_payload(const NotificationEvent& event) {
  // The JSON library makes an object of this list because every element is a pair that begins with
  // a string. business_id and dedupe_key are left out: notify_event passes them as options and
  // emit stores them in columns, where delivery reads them.
  return {{"type", event.type},
          {"title", event.title},
          {"message", event.message},
          {"severity", event.severity},
          {"entity_type", or_null(event.entity_type)},
          {"entity_id", or_null(event.entity_id)},
          {"link", or_null(event.link)},
          {"recipients", recipients_json(event.recipients)}};
}

// Text a caller passed on from elsewhere (a name someone typed) may hold bytes that are not UTF-8: they are
// replaced rather than refused, so that the event is not lost.
std::string payload_text(const ordered_json& payload) {
  // An indent of -1 gives one compact line, and false leaves non-ASCII text unescaped. The
  // library's default error handler would throw on an invalid byte.
  return payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool outbox_key_taken(db::Session& db, const std::string& dedupe_key) {
  // There is no condition on processed_at, so a delivered event still holds its key.
  return db.scalar_int64("SELECT 1 FROM outbox_events WHERE dedupe_key = ?", dedupe_key).has_value();
}

// ---- Reading events ------------------------------------------------------------------------------------------

std::vector<std::int64_t> id_list(const json& recipients, const char* key) {
  const auto found = recipients.find(key);
  // A missing key and a null both mean an empty list; a value of another kind is refused, not
  // ignored, so the attempt fails with a readable reason.
  if (found == recipients.end() || found->is_null()) return {};
  const auto refuse = [key] {
    return ValueError("recipients." + std::string(key) + " is not a list of whole-number ids");
  };
  if (!found->is_array()) throw refuse();
  std::vector<std::int64_t> ids;
  for (const auto& id : *found) {
    // A number written with a fraction is a float to the parser, so [4, 7.0] is refused at its
    // second element.
    if (!id.is_number_integer()) throw refuse();
    ids.push_back(id.get<std::int64_t>());
  }
  return ids;
}

// An event without recipients has none.
Recipients recipients_of(const json& payload) {
  const auto found = payload.find("recipients");
  if (found == payload.end() || !found->is_object()) return {};
  // The values fill Recipients by position and must follow the order of its fields: three of them
  // are lists of the same type, so a swap would still compile.
  return {id_list(*found, "user_ids"), id_list(*found, "role_ids"), text_member(*found, "permission"),
          id_list(*found, "exclude_user_ids")};
}

json payload_of(const OutboxEvent& event) {
  // With exceptions off, malformed text gives a discarded value, which is not an object either, so
  // the one check below covers both cases.
  auto payload = json::parse(event.payload, nullptr, /*allow_exceptions=*/false);
  if (!payload.is_object()) throw ValueError("the payload is not a JSON object");
  return payload;
}

std::optional<OutboxEvent> load_event(db::Session& db, std::int64_t event_id) {
  auto q = db.query(std::string(OUTBOX_EVENT_SELECT) + "WHERE id = ?", event_id);
  if (!q.next()) return std::nullopt;
  return outbox_event_from_row(q);
}

// ---- Delivering ----------------------------------------------------------------------------------------------

std::string ids_text(const std::vector<std::int64_t>& ids) { return json(ids).dump(); }

// The module and action of a code, split at its first ".".
std::pair<std::string, std::string> module_and_action(const std::string& code) {
  // "notifications.manage_preferences" gives "notifications" and "manage_preferences"; any later
  // dot stays in the action.
  const auto dot = code.find('.');
  if (dot == std::string::npos) throw ValueError("recipients.permission is not a code \"module.action\": " + code);
  return {code.substr(0, dot), code.substr(dot + 1)};
}

std::vector<Recipient> recipients_in_order(db::Session& db, std::optional<std::int64_t> business_id,
                                           const Recipients& recipients) {
  std::optional<std::pair<std::string, std::string>> permission;
  if (recipients.permission) permission = module_and_action(*recipients.permission);
  // The id lists travel as JSON arrays that json_each unpacks, so one statement serves lists of
  // any length, and "[]" matches nobody. A null business drops the business condition. Without a
  // permission, ?4 and ?5 are null, the comparison is never true and that branch adds nobody. The
  // OR tests one user row at a time, so nobody appears twice: with users [4, 9], a role held by 9
  // and 12, and 4 excluded, the answer is 9, 12.
  auto q = db.query(
      "SELECT id, business_id FROM users "
      "WHERE is_active = 1 AND (?1 IS NULL OR business_id = ?1) "
      "AND (id IN (SELECT value FROM json_each(?2)) "
      "     OR role_id IN (SELECT value FROM json_each(?3)) "
      "     OR role_id IN (SELECT rp.role_id FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
      "                     WHERE p.module = ?4 AND p.action = ?5)) "
      "AND id NOT IN (SELECT value FROM json_each(?6)) "
      "ORDER BY id",
      business_id, ids_text(recipients.user_ids), ids_text(recipients.role_ids),
      permission ? std::optional(permission->first) : std::nullopt,
      permission ? std::optional(permission->second) : std::nullopt, ids_text(recipients.exclude_user_ids));
  std::vector<Recipient> found;
  while (q.next()) found.push_back({q.int64(0), q.int64(1)});
  return found;
}

std::optional<std::int64_t> optional_id_member(const json& payload, const char* key) {
  const auto found = payload.find(key);
  // Unlike the recipient ids, a value that is not a whole number is dropped and does not fail the
  // delivery.
  if (found == payload.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<std::int64_t>();
}

// The content of a "notification" event as its rows will hold it: the title without surrounding blanks and cut to
// its limit, the message without surrounding blanks.
NotificationContent delivered_content(const json& payload) {
  NotificationContent content;
  content.type = text_member(payload, "type").value_or("");
  if (!is_notification_type(content.type)) throw ValueError("unsupported notification type: " + content.type);
  content.severity = text_member(payload, "severity").value_or("");
  // The default is filled in before the check, so a missing or empty severity is accepted and only
  // a value that is_severity rejects throws.
  if (content.severity.empty()) content.severity = std::string(DEFAULT_SEVERITY);
  if (!is_severity(content.severity)) throw ValueError("unsupported severity: " + content.severity);
  // Trimmed before it is cut, so blanks do not use up the limit: three blanks followed by 255
  // characters keep all 255.
  content.title = std::string(utf8_prefix(trim(text_member(payload, "title").value_or("")), TITLE_LIMIT));
  content.message = std::string(trim(text_member(payload, "message").value_or("")));
  content.entity_type = text_member(payload, "entity_type");
  content.entity_id = optional_id_member(payload, "entity_id");
  content.link = text_member(payload, "link");
  return content;
}

// One row per recipient, keyed by the event's key (or its id) and the recipient, so that a delivery tried again
// after a failure part-way never doubles a row.
void deliver_notification(db::Session& db, const OutboxEvent& event) {
  // The payload is parsed and checked before the loop, so an unusable one throws before a row is
  // added.
  const auto payload = payload_of(event);
  const auto content = delivered_content(payload);
  // Event 12 without a key gives recipient 7 the row key "event:12:7"; with the key
  // "stock:2026w03" it is "stock:2026w03:7".
  const auto base_key = event.dedupe_key.value_or("event:" + std::to_string(event.id));
  for (const auto& recipient : recipients_in_order(db, event.business_id, recipients_of(payload))) {
    (void)add_to_inbox(db, recipient, content, base_key + ":" + std::to_string(recipient.user_id), event.id);
  }
}

// The handlers by event type: filled when units load, then only read.
using HandlerMap = std::map<std::string, EventHandler, std::less<>>;

std::mutex& handlers_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use, so another unit may register a handler during its own static initialization
// and still find the built-in one in place. Callers must hold handlers_mutex while they use the
// reference.
HandlerMap& handlers() {
  static HandlerMap registered = {{std::string(NOTIFICATION_EVENT), deliver_notification}};
  return registered;
}

// Answers a copy, so the lock is released before the handler runs: a slow handler does not block
// other lookups, and a handler may itself call register_handler without a deadlock.
EventHandler handler_for(std::string_view event_type) {
  const std::lock_guard lock(handlers_mutex());
  const auto found = handlers().find(event_type);
  if (found == handlers().end()) throw UnknownEventType(event_type);
  return found->second;
}

// The wait after a failed attempt: 1, 5 and 15 minutes after the first three, an hour after every later one.
std::chrono::minutes retry_delay(std::int64_t failed_attempts) {
  static constexpr std::array<std::chrono::minutes, 4> kDelays = {1min, 5min, 15min, 60min};
  // The count is clamped to 1..4 and made an index: 1 gives index 0 and 1 minute, 3 gives index 2
  // and 15 minutes, 9 is clamped to 4 and gives 60 minutes.
  const auto index = std::clamp<std::int64_t>(failed_attempts, 1, static_cast<std::int64_t>(kDelays.size())) - 1;
  return kDelays.at(static_cast<std::size_t>(index));
}

// "{kind}: {message}", cut to the column's limit.
std::string failure_text(const std::exception_ptr& error) {
  std::string message;
  try {
    // Rethrowing is how the message of an exception_ptr is reached; something not derived from
    // std::exception leaves the message empty and only its kind is told.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  return std::string(utf8_prefix(log::exception_kind(error) + ": " + message, LAST_ERROR_LIMIT));
}

// Needs the failed delivery to be rolled back first, since it begins a transaction of its own.
// processed_at stays null, so the event remains pending.
void record_failed_attempt(db::Session& db, const OutboxEvent& event, const std::string& last_error, UtcTime now) {
  db.begin(db::TxMode::Write);
  // The count is read again here because the event the caller holds was loaded in the transaction
  // that was rolled back. A stored 1 becomes 2, and the event is due again 5 minutes after `now`.
  const auto attempts = db.scalar_int64("SELECT attempts FROM outbox_events WHERE id = ?", event.id).value_or(0) + 1;
  db.execute("UPDATE outbox_events SET attempts = ?, last_error = ?, available_at = ? WHERE id = ?", attempts,
             last_error, format_utc(now + retry_delay(attempts)), event.id);
  db.commit();
  outbox_log()->warn("Outbox event {} ({}) failed on attempt {}: {}", event.id, event.event_type, attempts, last_error);
}

}  // namespace

std::optional<std::int64_t> notify_event(db::Session& db, const NotificationEvent& event) {
  // The type and severity are not checked here; delivered_content does that, so an unsupported
  // value shows up as a failed attempt.
  return emit(db, NOTIFICATION_EVENT, notification_payload(event),
              {.business_id = event.business_id, .dedupe_key = event.dedupe_key});
}

std::optional<std::int64_t> emit(db::Session& db, std::string_view event_type, const ordered_json& payload,
                                 const EventOptions& options) {
  // Spares the insert in the usual case of a repeated key; the catch below covers a key written
  // between this check and the insert.
  if (options.dedupe_key && outbox_key_taken(db, *options.dedupe_key)) return std::nullopt;
  // Taken once, so an event without a time of its own has equal created_at and available_at and is
  // due at once.
  const auto now = utc_now();
  auto savepoint = db.savepoint();
  try {
    db.execute(
        "INSERT INTO outbox_events (business_id, event_type, payload, dedupe_key, created_at, available_at, attempts) "
        "VALUES (?, ?, ?, ?, ?, ?, 0)",
        options.business_id, event_type, payload_text(payload), options.dedupe_key, format_utc(now),
        format_utc(options.available_at.value_or(now)));
  } catch (const std::exception& error) {
    // Another transaction wrote the key after the check above.
    if (!options.dedupe_key || !db::is_unique_violation(error)) throw;
    // Reached only for a unique violation on an event that has a key; every other failure has been
    // thrown on to the caller.
    savepoint.rollback();
    return std::nullopt;
  }
  // Read before anything else is inserted on this connection, which would replace the value.
  const auto id = db.last_insert_rowid();
  savepoint.release();
  return id;
}

void register_handler(std::string event_type, EventHandler handler) {
  const std::lock_guard lock(handlers_mutex());
  // A delivery that already copied the earlier handler finishes with it; later lookups get the new
  // one.
  handlers().insert_or_assign(std::move(event_type), std::move(handler));
}

UnknownEventType::UnknownEventType(std::string_view event_type)
    : std::runtime_error("no handler registered for outbox event type '" + std::string(event_type) + "'") {}

std::vector<std::int64_t> resolve_recipients(db::Session& db, std::optional<std::int64_t> business_id,
                                             const Recipients& recipients) {
  std::vector<std::int64_t> ids;
  // Uses the same query as delivery, so a malformed permission code throws here too.
  for (const auto& recipient : recipients_in_order(db, business_id, recipients)) ids.push_back(recipient.user_id);
  return ids;
}

std::vector<OutboxEvent> pending_events(db::Session& db, UtcTime now, std::size_t limit) {
  // Due times are compared as text, which relies on format_utc writing instants so that they sort
  // in time order.
  auto q = db.query(
      std::string(OUTBOX_EVENT_SELECT) + "WHERE processed_at IS NULL AND available_at <= ? ORDER BY id LIMIT ?",
      format_utc(now), static_cast<std::int64_t>(limit));
  std::vector<OutboxEvent> events;
  while (q.next()) events.push_back(outbox_event_from_row(q));
  return events;
}

bool process_event(db::Session& db, std::int64_t event_id, UtcTime now) {
  db.begin(db::TxMode::Write);
  // Loaded again inside the transaction because the caller's list may be stale: an event that is
  // gone or already delivered ends here with no attempt recorded.
  const auto event = load_event(db, event_id);
  if (!event || event->processed_at) {
    db.rollback();
    return false;
  }
  try {
    // The lookup is inside the try, so an event without a handler counts as a failed attempt and
    // is tried again later.
    handler_for(event->event_type)(db, *event);
    // Committed together with the handler's rows, so neither can exist without the other. Success
    // counts as an attempt too: an event delivered on its third try ends with attempts 3 and no
    // error.
    db.execute("UPDATE outbox_events SET processed_at = ?, attempts = attempts + 1, last_error = NULL WHERE id = ?",
               format_utc(now), event->id);
    db.commit();
    return true;
  } catch (...) {
    const auto last_error = failure_text(std::current_exception());
    db.rollback();  // the rows this attempt added go with it
    record_failed_attempt(db, *event, last_error, now);
    return false;
  }
}

DeliveryCounts process_pending(db::Session& db, UtcTime now, std::size_t limit, const StopCheck& stop) {
  DeliveryCounts counts;
  // The list is read in full before the first delivery, so an event that fails is not tried twice
  // in one pass.
  for (const auto& event : pending_events(db, now, limit)) {
    // Asked between events only, so a delivery under way finishes; an empty `stop` never ends the
    // pass.
    if (stop && stop()) break;
    if (process_event(db, event.id, now)) {
      ++counts.delivered;
    } else {
      ++counts.failed;
    }
  }
  return counts;
}

}  // namespace tavrio::notifications

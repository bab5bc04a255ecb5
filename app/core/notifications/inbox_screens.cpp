/*
 * Draws one person's inbox as finished HTML and answers repeated requests from memory. A request
 * first forms a key for the state of the data; if the kept drawing has an equal key and is not yet
 * stale it is shared as it is, otherwise the rows are read, rendered through three templates and
 * kept in its place. The kept drawings live in one process-wide store behind a mutex, while
 * reading and rendering happen outside that lock.
 */
#include "app/core/notifications/inbox_screens.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/json_object.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/notifications/inbox.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/core/shell/template_engine.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"

namespace tavrio::notifications {

namespace {

using nlohmann::json;

// The drawings kept at most (one per person and session): beyond it every kept drawing goes and is drawn again on
// demand.
constexpr std::size_t kKeptInboxes = 64;

// A type missing from the list is shown by its own key, so old or unknown rows still draw.
std::string_view type_label(std::string_view type) {
  const auto found = std::ranges::find(NOTIFICATION_TYPES, type, &NotificationType::key);
  return found == NOTIFICATION_TYPES.end() ? type : found->label;
}

// The template learns only whether there is a link, not the link itself; one made of blanks counts
// as none, as it does after the trim in open_notification.
json notification_json(const Notification& row) {
  return JsonObject()
      .with("id", row.id)
      .with("type_label", type_label(row.type))
      .with("title", row.title)
      .with("message", row.message)
      .with("severity", row.severity)
      .with("unread", !row.is_read())
      .with("has_link", !trim(row.link.value_or("")).empty())
      .with("created", shown_time(row.created_at))
      .with("snoozed_until", row.snoozed_until ? json(shown_time(*row.snoozed_until)) : json(nullptr))
      .take();
}

// The dropdown's shorter form of a row, without message, type or link.
json headline_json(const Notification& row) {
  return JsonObject()
      .with("id", row.id)
      .with("title", row.title)
      .with("severity", row.severity)
      .with("unread", !row.is_read())
      .with("created", shown_time(row.created_at))
      .take();
}

template <class ToJson>
json rows_json(const std::vector<Notification>& rows, ToJson to_json) {
  json list(json::value_t::array);
  // The json type has no reserve of its own, so the space is set aside on the array inside it.
  auto& items = list.get_ref<json::array_t&>();
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(to_json(row));
  return list;
}

json snooze_choices_json() {
  auto choices = json::array();
  for (const auto& choice : SNOOZE_CHOICES) {
    choices.push_back(JsonObject()
                          .with("key", choice.key)
                          .with("label", choice.label)
                          .with("minutes", choice.duration.count())
                          .take());
  }
  return choices;
}

// What one drawing of the inbox stands for.
struct InboxKey {
  // Any field that differs makes the drawing unusable. Whatever else comes to influence the HTML
  // has to be added here or to KeptKey, or old drawings would go on being served.
  std::uint64_t data_generation = 0;
  std::int64_t inbox_version = 0;
  std::string zone;
  // Compared by address and never followed, so it says which engine drew the rows and does not
  // keep that engine alive.
  const TemplateEngine* engine = nullptr;
  bool operator==(const InboxKey&) const = default;
};

struct KeptInbox {
  InboxKey key;
  std::optional<UtcTime> stale_from;  // when the soonest snoozed row comes back
  // Shared ownership lets a request go on using a drawing after the store has replaced or dropped
  // it.
  std::shared_ptr<const InboxScreens> screens;
};

struct Drawing {
  InboxScreens screens;
  std::optional<UtcTime> stale_from;
};

// The count is asked separately because the list stops at INBOX_LIMIT: with 70 unread rows the
// page draws 50 and the count still says 70.
Drawing draw_inbox(db::Session& db, const TemplateEngine& engine, std::int64_t user_id, const std::string& csrf_token) {
  const auto rows = inbox(db, user_id);
  const auto snoozed_rows = snoozed(db, user_id);
  const auto headlines = rows_json(rows, headline_json);
  Drawing drawing{
      .screens = {.unread_count = unread_count(db, user_id),
                  .has_snoozed = !snoozed_rows.empty(),
                  .rows_html = engine.render("notifications/_inbox_rows.html",
                                     JsonObject()
                                         .with("notifications", rows_json(rows, notification_json))
                                         .with("snooze_choices", snooze_choices_json())
                                         .with("csrf_token", csrf_token)
                                         .take()),
                  .snoozed_html = engine.render("notifications/_snoozed_rows.html",
                                        JsonObject()
                                            .with("snoozed", rows_json(snoozed_rows, notification_json))
                                            .with("csrf_token", csrf_token)
                                            .take()),
                  .dropdown_rows_html = engine.render("notifications/_dropdown_rows.html",
                                              JsonObject()
                                                  .with("has_notifications", !headlines.empty())
                                                  .with("notifications", headlines)
                                                  .with("csrf_token", csrf_token)
                                                  .take())},
      .stale_from = std::nullopt};
  // The snoozed rows come soonest first; a time that does not read makes the drawing stale at once.
  if (!snoozed_rows.empty()) {
    // With rows coming back at 10:00 and 14:00 the drawing holds until 10:00, when the first must
    // move to the inbox. The minimum time lies before every clock reading, so find never answers
    // with such a drawing.
    drawing.stale_from = parse_utc(snoozed_rows.front().snoozed_until.value_or("")).value_or(UtcTime::min());
  }
  return drawing;
}

// By person and form token.
using KeptKey = std::pair<std::int64_t, std::string>;

// The mutex guards the map alone; the drawings handed out are const and can be read without it.
class KeptInboxes {
 public:
  std::shared_ptr<const InboxScreens> find(const KeptKey& at, const InboxKey& key, UtcTime now) {
    const std::lock_guard lock(mutex_);
    const auto kept = inboxes_.find(at);
    // A drawing with an outdated key stays in the map until keep overwrites it under the same
    // person and token.
    if (kept == inboxes_.end() || kept->second.key != key) return nullptr;
    // At the exact moment the row is due the drawing is already stale, matching the "<=" by which
    // the inbox query takes the row back.
    if (kept->second.stale_from && now >= *kept->second.stale_from) return nullptr;
    return kept->second.screens;
  }

  void keep(KeptKey at, KeptInbox inbox) {
    const std::lock_guard lock(mutex_);
    // Replacing an entry does not grow the map, so only a new pair can trigger the clearing: with
    // 64 kept, the 65th empties the map and is then the only one in it.
    if (inboxes_.size() >= kKeptInboxes && !inboxes_.contains(at)) inboxes_.clear();
    inboxes_.insert_or_assign(std::move(at), std::move(inbox));
  }

 private:
  std::mutex mutex_;
  std::map<KeptKey, KeptInbox> inboxes_;
};

KeptInboxes& kept_inboxes() {
  static KeptInboxes kept;
  return kept;
}

// No key means that nothing may be looked up or kept. A person without a version row counts as
// version 0.
std::optional<InboxKey> inbox_key(db::Session& db, const TemplateEngine& engine, std::int64_t user_id) {
  if (db.transaction_mode() != db::TxMode::Read) return std::nullopt;
  const auto version = db.scalar_int64("SELECT version FROM notification_inbox_versions WHERE user_id = ?", user_id);
  return InboxKey{.data_generation = db.engine().generation(),
                  .inbox_version = version.value_or(0),
                  .zone = settings().BUSINESS_TZ,
                  .engine = &engine};
}

}  // namespace

std::shared_ptr<const InboxScreens> inbox_screens(db::Session& db, const TemplateEngine& engine, std::int64_t user_id,
                                                  const std::string& csrf_token) {
  const auto key = inbox_key(db, engine, user_id);
  if (!key) return std::make_shared<const InboxScreens>(draw_inbox(db, engine, user_id, csrf_token).screens);
  KeptKey at{user_id, csrf_token};
  // The key and any drawing made after it are read in the same read transaction, so the version
  // describes the very rows that get drawn.
  if (auto kept = kept_inboxes().find(at, *key, utc_now())) return kept;
  // Two requests that miss together both draw; the later one replaces the earlier, and each
  // answers with its own result.
  auto drawing = draw_inbox(db, engine, user_id, csrf_token);
  // Only the screens are moved out, so stale_from can still be read for the entry below.
  auto screens = std::make_shared<const InboxScreens>(std::move(drawing.screens));
  kept_inboxes().keep(std::move(at), {.key = *key, .stale_from = drawing.stale_from, .screens = screens});
  return screens;
}

}  // namespace tavrio::notifications

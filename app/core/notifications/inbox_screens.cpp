#include "app/core/notifications/inbox_screens.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/json_object.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/notifications/inbox.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"

namespace tavrio::notifications {

namespace {

using nlohmann::json;

// The people whose inboxes are kept at most: beyond it every kept inbox goes and is read again on demand.
constexpr std::size_t kKeptInboxes = 64;

std::string_view type_label(std::string_view type) {
  const auto found = std::ranges::find(NOTIFICATION_TYPES, type, &NotificationType::key);
  return found == NOTIFICATION_TYPES.end() ? type : found->label;
}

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
  auto& items = list.get_ref<json::array_t&>();
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(to_json(row));
  return list;
}

// What one reading of the inbox stands for.
struct InboxKey {
  std::uint64_t data_generation = 0;
  std::int64_t inbox_version = 0;
  std::string zone;
  bool operator==(const InboxKey&) const = default;
};

struct KeptInbox {
  InboxKey key;
  std::optional<UtcTime> stale_from;  // when the soonest snoozed row comes back
  std::shared_ptr<const InboxScreens> screens;
};

struct Reading {
  InboxScreens screens;
  std::optional<UtcTime> stale_from;
};

Reading read_inbox(db::Session& db, std::int64_t user_id) {
  const auto rows = inbox(db, user_id);
  const auto snoozed_rows = snoozed(db, user_id);
  Reading reading{.screens = {.unread_count = unread_count(db, user_id),
                              .rows = rows_json(rows, notification_json),
                              .snoozed = rows_json(snoozed_rows, notification_json),
                              .headlines = rows_json(rows, headline_json)},
                  .stale_from = std::nullopt};
  // The snoozed rows come soonest first; a time that does not read makes the reading stale at once.
  if (!snoozed_rows.empty()) {
    reading.stale_from = parse_utc(snoozed_rows.front().snoozed_until.value_or("")).value_or(UtcTime::min());
  }
  return reading;
}

class KeptInboxes {
 public:
  std::shared_ptr<const InboxScreens> find(std::int64_t user_id, const InboxKey& key, UtcTime now) {
    const std::lock_guard lock(mutex_);
    const auto kept = inboxes_.find(user_id);
    if (kept == inboxes_.end() || kept->second.key != key) return nullptr;
    if (kept->second.stale_from && now >= *kept->second.stale_from) return nullptr;
    return kept->second.screens;
  }

  void keep(std::int64_t user_id, KeptInbox inbox) {
    const std::lock_guard lock(mutex_);
    if (inboxes_.size() >= kKeptInboxes && !inboxes_.contains(user_id)) inboxes_.clear();
    inboxes_.insert_or_assign(user_id, std::move(inbox));
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, KeptInbox> inboxes_;
};

KeptInboxes& kept_inboxes() {
  static KeptInboxes kept;
  return kept;
}

std::optional<InboxKey> inbox_key(db::Session& db, std::int64_t user_id) {
  if (db.transaction_mode() != db::TxMode::Read) return std::nullopt;
  const auto version = db.scalar_int64("SELECT version FROM notification_inbox_versions WHERE user_id = ?", user_id);
  return InboxKey{.data_generation = db.engine().generation(),
                  .inbox_version = version.value_or(0),
                  .zone = settings().BUSINESS_TZ};
}

}  // namespace

std::shared_ptr<const InboxScreens> inbox_screens(db::Session& db, std::int64_t user_id) {
  const auto key = inbox_key(db, user_id);
  if (!key) return std::make_shared<const InboxScreens>(read_inbox(db, user_id).screens);
  const auto now = utc_now();
  if (auto kept = kept_inboxes().find(user_id, *key, now)) return kept;
  auto reading = read_inbox(db, user_id);
  auto screens = std::make_shared<const InboxScreens>(std::move(reading.screens));
  kept_inboxes().keep(user_id, {.key = *key, .stale_from = reading.stale_from, .screens = screens});
  return screens;
}

}  // namespace tavrio::notifications

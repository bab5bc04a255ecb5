/*
 * Counts due maintenance for a navigation badge and raises notices for insurance and warranty
 * dates that are near or past. Both work out a last date first and let SQL compare the stored date
 * text with it. For notices, each row found is then split into its two dates, and each date in
 * range is handed to notify_expiry.
 */
#include "app/modules/assets/notices.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/core/shell/badge_window.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/tables.hpp"

namespace tavrio::assets {

namespace {

using std::chrono::sys_days;

void notify_expiry(db::Session& db, std::int64_t business_id, std::int64_t asset_id, const std::string& name,
                   std::string_view kind, std::string_view label, std::chrono::year_month_day expiry,
                   std::chrono::year_month_day today, int& written) {
  const auto wording = notifications::expiry_wording(today, expiry);
  notifications::NotificationEvent event;
  event.business_id = business_id;
  event.type = "document_expiry";
  event.title = fmt::format("{} for {} {}", label, name, wording.phrase);
  event.message = fmt::format("{} expiry {}.", label, format_date(expiry));
  event.severity = std::string(wording.severity);
  event.entity_type = "asset";
  event.entity_id = asset_id;
  event.link = fmt::format("/assets/{}", asset_id);
  event.recipients.permission = "assets.view";
  // Kind, business, asset and week together make the key, so insurance and warranty of one asset
  // do not suppress each other and a new week gives a new key.
  event.dedupe_key = fmt::format("asset_{}_expiry:{}:{}:{}", kind, business_id, asset_id,
                                 notifications::week_key(today));
  // Counts only the events that notify_event reports as written.
  if (notifications::notify_event(db, event)) ++written;
}

}  // namespace

std::int64_t count_maintenance_due(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  const auto deadline = badge_window_deadline(db, scope.business_id, MAINTENANCE_WINDOW_SETTING, MAINTENANCE_BADGE_DAYS,
                                              computer_local_date(utc_now()));
  // A null branch switches the branch condition off, and schedules without a due date are left
  // out.
  return bounded_count(db,
                       "SELECT COUNT(*) FROM maintenance_schedule s JOIN assets a ON a.id = s.asset_id "
                       "WHERE a.business_id = ?1 AND (?2 IS NULL OR a.branch_id = ?2) "
                       "AND s.next_due_date IS NOT NULL AND s.next_due_date <= ?3",
                       cap, scope.business_id, scope.branch_id, deadline);
}

// The query matches a row when either date is in range, so the loop has to test each again:
// insurance ending tomorrow must not bring along a warranty with five years left. A missing date
// never matches.
int asset_expiry_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  const auto last_day = format_date(
      std::chrono::year_month_day{sys_days{today} + std::chrono::days{notifications::EXPIRY_LOOKAHEAD_DAYS}});
  int written = 0;
  auto query = db.query("SELECT id, asset_name, insurance_expiry, warranty_expiry FROM assets WHERE business_id = ?1 "
                        "AND (insurance_expiry <= ?2 OR warranty_expiry <= ?2) ORDER BY id",
                        business_id, last_day);
  while (query.next()) {
    const auto id = query.int64(0);
    const auto stored_name = query.text(1);
    // An empty name would leave a gap in the title, so asset 42 is then called "asset #42".
    const auto name = stored_name.empty() ? fmt::format("asset #{}", id) : stored_name;
    const auto insurance = accounting::date_column(query, 2);
    const auto warranty = accounting::date_column(query, 3);
    if (insurance && format_date(*insurance) <= last_day) {
      notify_expiry(db, business_id, id, name, "insurance", "Insurance", *insurance, today, written);
    }
    if (warranty && format_date(*warranty) <= last_day) {
      notify_expiry(db, business_id, id, name, "warranty", "Warranty", *warranty, today, written);
    }
  }
  return written;
}

}  // namespace tavrio::assets

/*
 * Turns the business's count of failed entries into at most one event per call; with no failures
 * it stops before building anything.
 */
#include "app/modules/integrations/notices.hpp"

#include <fmt/format.h>

#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/db/session.hpp"
#include "app/integrations/efris/queue.hpp"

namespace tavrio::efris {

int failed_integration_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  // Counted through the entries' invoices: another business's failures are not this one's to see.
  const auto failed = count_business_entries(db, business_id, STATUS_FAILED);
  if (failed == 0) return 0;
  notifications::NotificationEvent event;
  event.business_id = business_id;
  event.type = "integration_failed";
  event.title = fmt::format("{} EFRIS submission(s) failed permanently", failed);
  event.message = "Open the EFRIS reconciliation screen to see the errors and retry after correcting them.";
  event.severity = "danger";
  event.link = "/integrations/efris";
  event.recipients.permission = "core.manage_settings";
  // The key holds the business and the day but not the count, so a second run on the same day
  // builds the same key even if more entries have failed since.
  event.dedupe_key = fmt::format("integration_failed:{}:{}", business_id, notifications::day_key(today));
  return notifications::notify_event(db, event) ? 1 : 0;
}

}  // namespace tavrio::efris

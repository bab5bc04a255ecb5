/*
 * Turns one business's due-day setting and today's date into at most one outbox event about the
 * previous month's returns. The due day is read first, since it decides whether today lies in the
 * reminder window; outside it nothing is written. Inside it, the reported month goes into both the
 * title and the dedupe key.
 */
#include "app/modules/payroll/statutory_reminders.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/json_values.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"

namespace tavrio::payroll {

namespace {

namespace chrono = std::chrono;

constexpr int kReminderDays = 5;      // the reminder is written from this many days before the due day on
constexpr int kLastShownDueDay = 28;  // the last day every month has

// The table is read by position from 0, so January (1) takes entry 0; at() throws for a month
// outside 1 to 12.
std::string_view month_name(chrono::month month) { return MONTHS.at(static_cast<unsigned>(month) - 1).second; }

// "15 Jan".
std::string day_and_short_month(int day, chrono::month month) {
  return fmt::format("{:02} {}", day, month_name(month).substr(0, 3));
}

}  // namespace

int statutory_due_day(db::Session& db, std::int64_t business_id) {
  const auto value = db.scalar_text("SELECT value FROM settings WHERE business_id = ? AND key = ?", business_id,
                                    STATUTORY_DUE_DAY_SETTING);
  const auto day = value ? whole_number(nlohmann::json(*value)) : std::nullopt;
  // A number too large or small for int gets the default, as the cast below could otherwise turn
  // it into another day.
  if (!day || *day < std::numeric_limits<int>::min() || *day > std::numeric_limits<int>::max()) {
    return DEFAULT_STATUTORY_DUE_DAY;
  }
  return static_cast<int>(*day);
}

int payroll_deadlines(db::Session& db, std::int64_t business_id, chrono::year_month_day today) {
  const int due_day = statutory_due_day(db, business_id);
  const auto day = static_cast<int>(static_cast<unsigned>(today.day()));
  // Both ends count: a due day of 15 gives the 10th to the 15th. With a due day of 3 the window
  // opens on the 1st and does not reach back into the previous month.
  if (day < due_day - kReminderDays || day > due_day) return 0;

  // year_month arithmetic carries the year: January 2026 less one month is December 2025.
  const auto reported = chrono::year_month(today.year(), today.month()) - chrono::months(1);
  notifications::NotificationEvent event;
  event.business_id = business_id;
  event.type = "payroll_deadline";
  event.title = "Statutory returns for " + shown_month(reported) + " due " +
                day_and_short_month(std::min(due_day, kLastShownDueDay), today.month());
  event.message =
      "PAYE, NSSF and LST for the month must be filed and paid; export the schedules from the approved payroll run.";
  event.severity = "warning";
  event.link = "/payroll/runs";
  event.recipients.permission = "payroll.approve";
  // The key names the business and the reported month, not today, so each run within one window
  // builds the same key.
  event.dedupe_key = fmt::format("payroll_deadline:{}:{}", business_id, notifications::month_key(reported));
  return notifications::notify_event(db, event) ? 1 : 0;
}

}  // namespace tavrio::payroll

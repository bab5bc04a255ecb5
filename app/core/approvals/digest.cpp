/*
 * Answers who still has to act on pending approval requests, in two ways. One counts the requests
 * a single user's role can decide, up to a cap, for a badge. The other walks all the waiting roles
 * of a business, gathers a queue per role and sends one notification for each queue. The two can
 * differ for the same role, because the digest also takes in inactive rules and the escalation
 * role, while the count leaves out the user's own requests.
 */
#include "app/core/approvals/digest.hpp"

#include <map>
#include <set>
#include <string>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/config.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/db/session.hpp"

namespace tavrio::approvals {

namespace {

// Rules of the request's current stage with the condition of the request's own rule; `IS` makes two empty
// thresholds equal.
constexpr std::string_view kNeedsMyApproval =
    "SELECT COUNT(DISTINCT r.id) FROM approval_requests r "
    "JOIN approval_rules f ON f.id = r.rule_id "
    "JOIN approval_rules c ON c.business_id = r.business_id AND c.entity_type = r.entity_type AND c.is_active = 1 "
    "AND c.condition_field = f.condition_field AND c.operator = f.operator AND c.threshold_value IS f.threshold_value "
    "AND c.sequence = r.current_stage AND c.approver_role_id = ? "
    "WHERE r.business_id = ? AND r.status = 'pending' AND r.requested_by <> ?";

// Every role a pending request waits on, with the request: the approver roles of the current stage's rules, active
// or not, and the escalation role.
constexpr std::string_view kWaitingRoles =
    "SELECT c.approver_role_id, r.id, r.requested_at, COALESCE(NULLIF(r.title, ''), r.entity_type) "
    "FROM approval_requests r JOIN approval_rules f ON f.id = r.rule_id "
    "JOIN approval_rules c ON c.business_id = r.business_id AND c.entity_type = r.entity_type "
    "AND c.condition_field = f.condition_field AND c.operator = f.operator AND c.threshold_value IS f.threshold_value "
    "AND c.sequence = r.current_stage "
    "WHERE r.business_id = ?1 AND r.status = 'pending' "
    "UNION "
    "SELECT r.escalated_to_role_id, r.id, r.requested_at, COALESCE(NULLIF(r.title, ''), r.entity_type) "
    "FROM approval_requests r WHERE r.business_id = ?1 AND r.status = 'pending' AND r.escalated_to_role_id IS NOT NULL";

// The ids are a set, so a request counts once for a role however many rows bring it. An empty
// oldest_at means that no row has been taken in yet.
struct RoleQueue {
  std::set<std::int64_t> requests;
  std::string oldest_at;
  std::string oldest_title;
};

// Whole days from the business date of the instant to today.
std::int64_t days_waited(const std::string& requested_at, std::chrono::year_month_day today) {
  const auto instant = parse_utc(requested_at);
  // A timestamp that does not parse counts as no wait at all, which keeps the severity at info.
  if (!instant) return 0;
  // The date is taken in the business time zone: a request made at 23:30 UTC belongs to the next
  // day in a zone three hours ahead, and its wait starts there.
  const auto asked_on = local_date_of(*instant, settings().BUSINESS_TZ);
  return (std::chrono::sys_days{today} - std::chrono::sys_days{asked_on}).count();
}

}  // namespace

std::int64_t count_needs_my_approval(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  if (!scope.role_id) return 0;
  // The values are bound by position: role, business, then the user whose own requests are left
  // out.
  return bounded_count(db, kNeedsMyApproval, cap, *scope.role_id, scope.business_id, scope.user_id);
}

int pending_approvals(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  std::map<std::int64_t, RoleQueue> queues;
  auto q = db.query(kWaitingRoles, business_id);
  while (q.next()) {
    auto& queue = queues[q.int64(0)];
    queue.requests.insert(q.int64(1));
    const auto requested_at = q.text(2);
    // Timestamps are compared as text, so they must share one format in which text order is time
    // order. On a tie the row read first keeps its title.
    if (queue.oldest_at.empty() || requested_at < queue.oldest_at) {
      queue.oldest_at = requested_at;
      queue.oldest_title = q.text(3);
    }
  }
  int written = 0;
  for (const auto& [role_id, queue] : queues) {
    const auto age_days = days_waited(queue.oldest_at, today);
    notifications::NotificationEvent event;
    event.business_id = business_id;
    event.type = "approval_required";
    event.title = fmt::format("{} approval(s) waiting on your role", queue.requests.size());
    event.message = fmt::format("Oldest has waited {} day(s): {}", age_days, queue.oldest_title);
    // Asked on the 1st, a request is info on the 2nd and a warning from the 3rd on.
    event.severity = age_days >= 2 ? "warning" : "info";
    event.link = "/approvals";
    event.recipients.role_ids = {role_id};
    // The day is part of the key, so a second run on the same day repeats the key and the next day
    // starts a new one.
    event.dedupe_key =
        fmt::format("pending_approvals:{}:{}:{}", business_id, role_id, notifications::day_key(today));
    if (notifications::notify_event(db, event)) ++written;
  }
  return written;
}

}  // namespace tavrio::approvals

/*
 * Counts the two hr badges in SQL, each joined to employees because that is where the business and
 * branch are read from. A null branch in the scope widens the count to the whole business, and the
 * cap goes to bounded_count with the query.
 */
#include "app/modules/hr/badges.hpp"

#include "app/config.hpp"
#include "app/core/shell/badge_window.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/leave.hpp"

namespace tavrio::hr {

std::int64_t count_leave_to_approve(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db,
                       "SELECT COUNT(*) FROM leave_requests r JOIN employees e ON e.id = r.employee_id "
                       "WHERE e.business_id = ?1 AND (?2 IS NULL OR e.branch_id = ?2) AND r.status = ?3",
                       cap, scope.business_id, scope.branch_id, LEAVE_PENDING);
}

std::int64_t count_contracts_expiring(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  // The business's setting can replace the 60 days; counted from 30 July, 60 days reach 28
  // September.
  const auto deadline = badge_window_deadline(db, scope.business_id, CONTRACT_WINDOW_SETTING, CONTRACT_BADGE_DAYS,
                                              local_today());
  // Counts contracts, not people: an employee with two ending in time adds two.
  return bounded_count(db,
                       "SELECT COUNT(*) FROM contracts c JOIN employees e ON e.id = c.employee_id "
                       "WHERE e.business_id = ?1 AND (?2 IS NULL OR e.branch_id = ?2) AND e.status = 'active' "
                       "AND c.end_date IS NOT NULL AND c.end_date <= ?3",
                       cap, scope.business_id, scope.branch_id, deadline);
}

}  // namespace tavrio::hr

#pragma once
// What the approvals bring to the rail and the notification loop: the `needs_my_approval` badge and the daily
// digest `pending_approvals` of the requests waiting on each approver role.

#include <chrono>
#include <cstdint>

#include "app/core/shell/badge_counts.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::approvals {

// The business's pending requests not made by the user whose current stage has an active rule (the condition of
// the request's own rule, the current sequence) naming the user's role; 0 for a user without a role.
[[nodiscard]] std::int64_t count_needs_my_approval(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

// One `approval_required` event a day for each role that has pending requests waiting on it: the approver roles of
// the rules of each request's current stage, and the role it was escalated to. Answers how many it wrote.
int pending_approvals(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::approvals

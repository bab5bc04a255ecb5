#pragma once
// What the sales records bring to the rail and the notification loop: the `overdue_accounts` badge and the weekly
// `overdue_invoices` notice.

#include <chrono>
#include <cstdint>

#include "app/core/shell/badge_counts.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// The customers with at least one invoice of the business (at the active branch, when there is one) that is not
// voided, still owes something and fell due before today.
[[nodiscard]] std::int64_t count_overdue_accounts(db::Session& db, const WatchCountScope& scope, std::int64_t cap);

// One "invoice_overdue" event a week for the business's unpaid and partial invoices that are not voided and fell due
// before today: their number and outstanding total, and the five oldest by due date. Answers how many it wrote.
int overdue_invoice_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::sales

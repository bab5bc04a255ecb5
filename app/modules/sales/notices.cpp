/*
 * Watches overdue invoices in two independent ways. count_overdue_accounts counts customers with a
 * balance due, at one branch when the scope names one; overdue_invoice_notices sums up the unpaid
 * and partly paid invoices of the whole business in one event. Both leave out voided invoices and
 * those due today.
 */
#include "app/modules/sales/notices.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/config.hpp"
#include "app/core/notifications/outbox.hpp"
#include "app/core/notifications/periods.hpp"
#include "app/core/shell/bounded_count.hpp"
#include "app/db/session.hpp"

namespace tavrio::sales {

namespace {

constexpr std::size_t kListedInvoices = 5;

}  // namespace

// A customer with three late invoices counts once, and sales without a customer are not counted. A
// null branch_id in the scope covers all branches.
std::int64_t count_overdue_accounts(db::Session& db, const WatchCountScope& scope, std::int64_t cap) {
  return bounded_count(db,
                       "SELECT COUNT(DISTINCT customer_id) FROM sales_invoices WHERE business_id = ?1 "
                       "AND (?2 IS NULL OR branch_id = ?2) AND customer_id IS NOT NULL AND balance_due > 0 "
                       "AND due_date IS NOT NULL AND due_date < ?3 AND voided_at IS NULL",
                       cap, scope.business_id, scope.branch_id, format_date(local_today()));
}

int overdue_invoice_notices(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today) {
  auto rows = db.query(
      "SELECT COALESCE(invoice_number, '#' || id), due_date, balance_due FROM sales_invoices WHERE business_id = ? "
      "AND payment_status IN ('unpaid', 'partial') AND voided_at IS NULL AND due_date IS NOT NULL AND due_date < ? "
      "ORDER BY due_date, id",
      business_id, format_date(today));
  std::int64_t count = 0;
  Money outstanding = 0;
  std::vector<std::string> oldest;
  while (rows.next()) {
    ++count;
    outstanding = checked_add(outstanding, rows.int64(2));
    // Rows come oldest first, so the first five are kept as text while count and sum run over all:
    // with seven invoices the title says 7 and the message lists 5.
    if (oldest.size() < kListedInvoices) oldest.push_back(fmt::format("{} (due {})", rows.text(0), rows.text(1)));
  }
  if (count == 0) return 0;

  notifications::NotificationEvent event;
  event.business_id = business_id;
  event.type = "invoice_overdue";
  event.title = fmt::format("{} overdue invoice(s) — UGX {} outstanding", count, format_money(outstanding));
  event.message = fmt::format("Oldest: {}", fmt::join(oldest, ", "));
  event.severity = "warning";
  event.link = "/sales/invoices?status=overdue";
  event.recipients.permission = "sales.view";
  // The same business and week give the same key, so a later run in that week repeats it.
  event.dedupe_key = fmt::format("overdue_invoices:{}:{}", business_id, notifications::week_key(today));
  return notifications::notify_event(db, event) ? 1 : 0;
}

}  // namespace tavrio::sales

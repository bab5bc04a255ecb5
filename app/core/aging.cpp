/*
 * Builds aging reports as of a given day, with the money owed split into buckets by days overdue.
 * For creditors it reads the business's supplier invoices that still have a balance, hands their
 * supplier ids to a name lookup, then turns each invoice into one row while adding its balance to
 * its bucket and to the total. The empty report made at the start already holds all the buckets,
 * and the summing step depends on that.
 */
#include "app/core/aging.hpp"

#include <algorithm>

#include "app/core/base/clock.hpp"
#include "app/core/supplier_names.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// Puts in all the buckets with a zero sum, in the order of AGING_BUCKETS, so a bucket without
// invoices still shows up in the report.
Aging nothing_owed(std::chrono::year_month_day as_of, std::optional<std::int64_t> row_limit) {
  Aging aging{.as_of = as_of, .row_limit = row_limit};
  for (const auto bucket : AGING_BUCKETS) aging.buckets.emplace_back(bucket, 0);
  return aging;
}

}  // namespace

Aging debtors_aging(db::Session&, std::int64_t, std::chrono::year_month_day as_of) {
  return nothing_owed(as_of, DEBTORS_ROW_LIMIT);
}

namespace {

// The bucket of a count of days overdue.
std::string_view creditor_bucket(std::int64_t days_overdue) {
  // Index i here must line up with index i of AGING_BUCKETS. A count of 30 stops at the second
  // entry, 31 goes on to the third, and 121 passes the whole list and gets the last bucket.
  constexpr std::array<std::int64_t, 5> kLastDayOf = {0, 30, 60, 90, 120};
  for (std::size_t i = 0; i < kLastDayOf.size(); ++i) {
    if (days_overdue <= kLastDayOf[i]) return AGING_BUCKETS[i];
  }
  return AGING_BUCKETS.back();
}

struct OpenSupplierInvoice {
  std::int64_t id = 0;
  std::optional<std::string> invoice_number{};
  std::int64_t supplier_id = 0;
  std::chrono::year_month_day due{};
  Money balance_due = 0;
};

// An invoice ages from its due date, else its invoice date, else the as-of day itself.
std::vector<OpenSupplierInvoice> open_supplier_invoices(db::Session& db, std::int64_t business_id,
                                                        std::chrono::year_month_day as_of) {
  std::vector<OpenSupplierInvoice> open;
  auto row = db.query("SELECT id, invoice_number, supplier_id, COALESCE(due_date, invoice_date), balance_due "
                      "FROM supplier_invoices WHERE business_id = ? AND balance_due > 0 ORDER BY id",
                      business_id);
  while (row.next()) {
    // A date that is NULL or does not parse becomes as_of, so such an invoice counts as 0 days
    // overdue.
    open.push_back({.id = row.int64(0),
                    .invoice_number = row.optional_text(1),
                    .supplier_id = row.int64(2),
                    .due = parse_date(row.optional_text(3).value_or("")).value_or(as_of),
                    .balance_due = row.int64(4)});
  }
  return open;
}

}  // namespace

Aging creditors_aging(db::Session& db, std::int64_t business_id, std::chrono::year_month_day as_of) {
  auto aging = nothing_owed(as_of, std::nullopt);
  const auto open = open_supplier_invoices(db, business_id, as_of);
  std::vector<std::int64_t> supplier_ids;
  for (const auto& invoice : open) supplier_ids.push_back(invoice.supplier_id);
  const SupplierNames names(db, supplier_ids);
  for (const auto& invoice : open) {
    // An invoice not yet due gives a negative difference, which is raised to 0. Due 10 March and
    // seen on 14 April, it is 35 days overdue and falls in the third bucket.
    const auto overdue = std::max<std::int64_t>(
        (std::chrono::sys_days{as_of} - std::chrono::sys_days{invoice.due}).count(), 0);
    const auto bucket = creditor_bucket(overdue);
    aging.rows.push_back({.invoice_id = invoice.id,
                          .invoice_number = invoice.invoice_number,
                          .party_name = names(invoice.supplier_id),
                          .due_date = invoice.due,
                          .days_overdue = overdue,
                          .balance_due = invoice.balance_due,
                          .bucket = std::string(bucket)});
    // The result of the find needs no check for a miss, since the bucket name comes from
    // AGING_BUCKETS and nothing_owed entered all of those.
    auto& sum = std::ranges::find(aging.buckets, bucket, &std::pair<std::string, Money>::first)->second;
    sum = checked_add(sum, invoice.balance_due);
    aging.total_outstanding = checked_add(aging.total_outstanding, invoice.balance_due);
  }
  // Longest overdue first. The sort is stable, so invoices with equal days keep the id order of
  // the query.
  std::ranges::stable_sort(aging.rows, std::greater<>{}, &AgingRow::days_overdue);
  return aging;
}

}  // namespace tavrio

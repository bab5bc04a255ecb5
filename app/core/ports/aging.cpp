/*
 * Ages open invoices by due date as at a day, for customers and for suppliers, and returns both in
 * the same Aging shape. The debtors side runs two queries: one sums every open invoice into the
 * buckets inside the database, the other lists the oldest invoices up to a cap. The creditors side
 * reads all its open invoices once and builds rows, buckets and total from them in memory. Both
 * sides take bucket names from AGING_BUCKETS, so the date ranges in the SQL and the limits used by
 * age_bucket must describe the same boundaries.
 */
#include "app/core/ports/aging.hpp"

#include <algorithm>
#include <string>

#include "app/base/clock.hpp"
#include "app/core/ports/supplier_names.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The upper bound of each bucket but the last, in days overdue.
constexpr std::array<std::int64_t, 5> kBucketLimits = {0, 30, 60, 90, 120};

// The starting point of both reports: every bucket is present at 0, so a business with no open
// invoices still gets the full set.
Aging nothing_owed(std::chrono::year_month_day as_of, std::optional<std::int64_t> row_limit) {
  return {.as_of = as_of, .buckets = empty_buckets(), .row_limit = row_limit};
}

// The open invoices read through the open-invoice index: the conditions and the due date match its definition.
constexpr std::string_view kOpenInvoice = "i.business_id = ?1 AND i.balance_due > 0 AND i.voided_at IS NULL";
constexpr std::string_view kDue = "COALESCE(i.due_date, i.sale_date)";

// One range sum of the open invoices whose due date lies in [?from, ?before); a bound of 0 is left out.
std::string range_sum(int from, int before) {
  // The COALESCE turns the NULL that SUM gives over no rows into 0.
  std::string sql = "(SELECT COALESCE(SUM(i.balance_due), 0) FROM sales_invoices i WHERE " + std::string(kOpenInvoice);
  // The bounds are parameter numbers, not dates. SQL parameters here count from 1, so 0 is free to
  // mean "no bound".
  if (from != 0) sql += " AND " + std::string(kDue) + " >= ?" + std::to_string(from);
  if (before != 0) sql += " AND " + std::string(kDue) + " < ?" + std::to_string(before);
  return sql + ")";
}

// The six bucket sums, newest first: ?2 is the as-of date, ?3 to ?6 the dates 30, 60, 90 and 120 days before it.
std::string bucket_sums_sql() {
  // With an as-of date of 2024-06-30 the first sum takes due dates from 06-30 on. Bound 2 then
  // takes 05-31 up to but not including 06-30, which is 1 to 30 days overdue, and so on to bound 5
  // for 91 to 120 days. The last sum has no lower date and takes everything older. Each range
  // starts where the next older one ends, so no invoice is counted twice.
  std::string sql = "SELECT " + range_sum(2, 0);
  for (int bound = 2; bound < 6; ++bound) sql += ", " + range_sum(bound + 1, bound);
  return sql + ", " + range_sum(0, 6);
}

// The text depends only on constants, so it is built once at start-up and shared by all calls.
const std::string kBucketSums = bucket_sums_sql();

// The LEFT JOIN keeps invoices that have no customer, and the separate "IS NULL" column lets the
// reader tell those from a customer whose names are blank, who comes out as 'Unknown'. NULLIF
// makes a blank business name fall through to the contact person. The id in the ordering decides
// which of several invoices due on the same day fit under the limit.
const std::string kOldestOpen =
    "SELECT i.id, i.invoice_number, " + std::string(kDue) + ", i.balance_due, i.customer_id IS NULL, "
    "COALESCE(NULLIF(c.business_name, ''), NULLIF(c.contact_person, ''), 'Unknown') FROM sales_invoices i "
    "LEFT JOIN customers c ON c.id = i.customer_id WHERE " + std::string(kOpenInvoice) + " ORDER BY " +
    std::string(kDue) + ", i.id LIMIT ?2";

// Subtracting on sys_days counts real calendar days across month ends and leap years: 30 days
// before 2024-03-01 is 2024-01-31.
std::string days_before(std::chrono::year_month_day day, std::int64_t count) {
  return format_date(std::chrono::year_month_day{sys_days{day} - days{count}});
}

// Negative when the invoice is not due yet; the callers raise that to 0 for display.
std::int64_t days_between(std::chrono::year_month_day earlier, std::chrono::year_month_day later) {
  return (sys_days{later} - sys_days{earlier}).count();
}

}  // namespace

// Takes the first limit that is not exceeded: 30 gives "1_30", 31 gives "31_60", and 0 or a
// negative number gives "current". Past the last limit, from 121 on, the final name applies. The
// limits pair with the names by index, so a new bucket needs a change in both arrays and in the
// SQL ranges.
std::string_view age_bucket(std::int64_t days_overdue) {
  for (std::size_t index = 0; index < kBucketLimits.size(); ++index) {
    if (days_overdue <= kBucketLimits[index]) return AGING_BUCKETS[index];
  }
  return AGING_BUCKETS.back();
}

std::vector<std::pair<std::string, Money>> empty_buckets() {
  std::vector<std::pair<std::string, Money>> buckets;
  for (const auto bucket : AGING_BUCKETS) buckets.emplace_back(bucket, 0);
  return buckets;
}

Aging debtors_aging(db::Session& db, std::int64_t business_id, std::chrono::year_month_day as_of) {
  auto aging = nothing_owed(as_of, DEBTORS_ROW_LIMIT);
  auto sums = db.query(kBucketSums, business_id, format_date(as_of), days_before(as_of, 30), days_before(as_of, 60),
                       days_before(as_of, 90), days_before(as_of, 120));
  // A SELECT of bare subqueries yields exactly one row, even for a business without invoices.
  sums.next();
  // Columns are matched to buckets by position, so the order of sums in bucket_sums_sql must
  // follow AGING_BUCKETS.
  for (std::size_t index = 0; index < aging.buckets.size(); ++index) {
    aging.buckets[index].second = sums.int64(static_cast<int>(index));
    aging.total_outstanding = checked_add(aging.total_outstanding, aging.buckets[index].second);
  }

  // These rows do not feed the buckets or the total: the list stops at the limit, so adding it up
  // would fall short for a business with more open invoices.
  auto row = db.query(kOldestOpen, business_id, DEBTORS_ROW_LIMIT);
  while (row.next()) {
    // A date that cannot be parsed is treated as due on the as-of day, giving 0 days overdue.
    const auto due = parse_date(row.text(2)).value_or(as_of);
    const auto overdue = days_between(due, as_of);
    aging.rows.push_back({.invoice_id = row.int64(0),
                          .invoice_number = row.optional_text(1),
                          .party_name = row.int64(4) != 0 ? std::string("Walk-in") : row.text(5),
                          .due_date = due,
                          .days_overdue = overdue > 0 ? overdue : 0,
                          .balance_due = row.int64(3),
                          .bucket = std::string(age_bucket(overdue))});
  }
  return aging;
}

namespace {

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
  // The id order matters later: it settles ties in the final sort of creditors_aging.
  auto row = db.query("SELECT id, invoice_number, supplier_id, COALESCE(due_date, invoice_date), balance_due "
                      "FROM supplier_invoices WHERE business_id = ? AND balance_due > 0 ORDER BY id",
                      business_id);
  while (row.next()) {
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
  // The ids are gathered first so that one SupplierNames object serves the whole loop.
  for (const auto& invoice : open) supplier_ids.push_back(invoice.supplier_id);
  const SupplierNames names(db, supplier_ids);
  for (const auto& invoice : open) {
    const auto overdue = std::max<std::int64_t>(days_between(invoice.due, as_of), 0);
    const auto bucket = age_bucket(overdue);
    aging.rows.push_back({.invoice_id = invoice.id,
                          .invoice_number = invoice.invoice_number,
                          .party_name = names(invoice.supplier_id),
                          .due_date = invoice.due,
                          .days_overdue = overdue,
                          .balance_due = invoice.balance_due,
                          .bucket = std::string(bucket)});
    // The search always finds an entry, because age_bucket only returns names from AGING_BUCKETS
    // and empty_buckets creates one entry for each. The result is dereferenced unchecked, so that
    // must stay true.
    auto& sum = std::ranges::find(aging.buckets, bucket, &std::pair<std::string, Money>::first)->second;
    sum = checked_add(sum, invoice.balance_due);
    aging.total_outstanding = checked_add(aging.total_outstanding, invoice.balance_due);
  }
  // Stable, so equally overdue invoices keep their id order: ids 1, 2, 3 at 45, 0 and 45 days come
  // out as 1, 3, 2.
  std::ranges::stable_sort(aging.rows, std::greater<>{}, &AgingRow::days_overdue);
  return aging;
}

}  // namespace tavrio

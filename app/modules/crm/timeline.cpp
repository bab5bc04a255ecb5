/*
 * Builds a customer's timeline from seven tables with one statement. Each Source pairs a SELECT
 * with a function that turns its row into an event. all_sources_sql pads the SELECTs to one width,
 * adds the source's index as the last column and joins them with UNION ALL; customer_timeline uses
 * that index to hand a row back to its own source. The events are then sorted by moment and cut to
 * the limit, as the sources are each ordered by id.
 */
#include "app/modules/crm/timeline.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <functional>
#include <string_view>

#include <fmt/format.h>

#include "app/config.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::crm {

namespace {

// One source of the timeline: rows of the customer selected with ?1 the business, ?2 the customer and ?3 the limit,
// newest id first, with `columns` columns, each turned into an event (or nothing when it has no moment).
struct Source {
  std::string_view sql;
  // Must equal the number of columns the SELECT lists, because the padding is worked out from it.
  // A wrong count gives the UNION arms different widths or moves the source index.
  int columns;
  std::function<std::optional<TimelineEvent>(const db::Query&)> event;
};

std::optional<UtcTime> instant_of(const std::optional<std::string>& stored) {
  return stored ? parse_utc(*stored) : std::nullopt;
}

// A business day as its local midnight.
std::optional<UtcTime> midnight_of(const std::optional<std::string>& date) {
  // A missing date and one that doesn't parse both end up as no moment.
  const auto day = date ? parse_date(*date) : std::nullopt;
  if (!day) return std::nullopt;
  return day_bounds_utc(*day).first;
}

// "Payment P-0001", or just "Payment" without a number.
std::string numbered(std::string_view label, const std::optional<std::string>& number) {
  return number && !number->empty() ? fmt::format("{} {}", label, *number) : std::string(label);
}

std::string invoice_link(std::int64_t invoice_id) { return fmt::format("/sales/invoices/{}", invoice_id); }

// The one place where an event without a moment is dropped, so the sources can build their events
// without checking the time themselves.
std::optional<TimelineEvent> event_at(std::optional<UtcTime> at, TimelineEvent event) {
  if (!at) return std::nullopt;
  event.at = *at;
  return event;
}

const Source kInvoices{
    "SELECT id, invoice_number, created_at, sale_date, voided_at IS NOT NULL, total, payment_status "
    "FROM sales_invoices WHERE business_id = ?1 AND customer_id = ?2 ORDER BY id DESC LIMIT ?3",
    7,
    [](const db::Query& row) {
      // The creation instant is preferred; the sale date stands in when there is none, which puts
      // the invoice at the start of that day.
      auto at = instant_of(row.optional_text(2));
      if (!at) at = midnight_of(row.optional_text(3));
      return event_at(at, {.kind = "sale",
                           .title = numbered("Invoice", row.optional_text(1)) + (row.boolean(4) ? " (voided)" : ""),
                           .amount = row.int64(5),
                           .link = invoice_link(row.int64(0)),
                           .detail = row.optional_text(6)});
    }};

// Voided payments are filtered out before the LIMIT, so they don't use up places that valid
// payments could take.
const Source kPayments{
    "SELECT id, payment_number, COALESCE(received_at, created_at), amount, invoice_id, payment_method "
    "FROM payments WHERE business_id = ?1 AND customer_id = ?2 AND voided_at IS NULL ORDER BY id DESC LIMIT ?3",
    6,
    [](const db::Query& row) {
      // A payment need not belong to an invoice; without one the event has no link.
      const auto invoice = row.optional_int64(4);
      return event_at(instant_of(row.optional_text(2)),
                      {.kind = "payment",
                       .title = numbered("Payment", row.optional_text(1)),
                       .amount = row.int64(3),
                       .link = invoice ? std::optional(invoice_link(*invoice)) : std::nullopt,
                       .detail = row.optional_text(5)});
    }};

const Source kReturns{
    "SELECT id, return_number, created_at, total_amount, original_invoice_id, refund_method "
    "FROM sales_returns WHERE business_id = ?1 AND customer_id = ?2 ORDER BY id DESC LIMIT ?3",
    6,
    [](const db::Query& row) {
      return event_at(instant_of(row.optional_text(2)), {.kind = "return",
                                                         .title = numbered("Return", row.optional_text(1)),
                                                         .amount = row.int64(3),
                                                         .link = invoice_link(row.int64(4)),
                                                         .detail = row.optional_text(5)});
    }};

// The total is read as optional, so a quotation without one shows no amount instead of a number.
const Source kQuotations{
    "SELECT id, quotation_number, created_at, total, status "
    "FROM quotations WHERE business_id = ?1 AND customer_id = ?2 ORDER BY id DESC LIMIT ?3",
    5,
    [](const db::Query& row) {
      return event_at(instant_of(row.optional_text(2)),
                      {.kind = "quotation",
                       .title = numbered("Quotation", row.optional_text(1)),
                       .amount = row.optional_int64(3),
                       .link = fmt::format("/quotations/{}", row.int64(0)),
                       .detail = row.optional_text(4)});
    }};

const Source kDeliveries{
    "SELECT id, delivery_number, created_at "
    "FROM delivery_notes WHERE business_id = ?1 AND customer_id = ?2 ORDER BY id DESC LIMIT ?3",
    3,
    [](const db::Query& row) {
      return event_at(instant_of(row.optional_text(2)), {.kind = "delivery",
                                                         .title = numbered("Delivery", row.optional_text(1)),
                                                         .link = fmt::format("/deliveries/{}", row.int64(0))});
    }};

const Source kFollowUps{
    "SELECT id, subject, completed_at, due_date, customer_id "
    "FROM customer_follow_ups WHERE business_id = ?1 AND customer_id = ?2 ORDER BY id DESC LIMIT ?3",
    5,
    [](const db::Query& row) {
      // A completed follow-up sits at its completion and reads "done"; an open one sits at its due
      // day and reads, for example, "due 2025-03-01". An open one due in the future therefore
      // sorts above today's events. With neither moment, event_at drops it, so a bare "due " is
      // not shown.
      const auto completed = instant_of(row.optional_text(2));
      const auto due = row.optional_text(3);
      return event_at(completed ? completed : midnight_of(due),
                      {.kind = "follow_up",
                       .title = row.text(1),
                       .link = fmt::format("/crm/customers/{}", row.int64(4)),
                       .detail = completed ? std::string("done") : "due " + due.value_or("")});
    }};

// Notes have no business column: the business is the customer's.
const Source kNotes{
    "SELECT id, note, created_at FROM customer_notes WHERE customer_id = ?2 "
    "AND EXISTS (SELECT 1 FROM customers WHERE id = ?2 AND business_id = ?1) ORDER BY id DESC LIMIT ?3",
    3,
    [](const db::Query& row) {
      return event_at(instant_of(row.optional_text(2)), {.kind = "note", .title = row.text(1)});
    }};

// A source's place here is the number written into the SQL and used to find it again, and it sets
// the order in which the arms are joined. A new source has to be added to this array to appear.
constexpr std::array<const Source*, 7> kSources = {&kInvoices,   &kPayments,  &kReturns, &kQuotations,
                                                   &kDeliveries, &kFollowUps, &kNotes};

int widest_source() {
  int widest = 0;
  for (const auto* source : kSources) widest = std::max(widest, source->columns);
  return widest;
}

// Every source in one statement: each source's rows padded with nulls to the widest source's columns, and then the
// source's place in kSources, so that each source's event reads its row as its own statement would give it.
std::string all_sources_sql() {
  // With kInvoices the widest at 7 columns, kNotes (3 columns, place 6) becomes "SELECT *, NULL,
  // NULL, NULL, NULL, 6 FROM (...)". Its own columns stay at 0 to 2 and the place lands in column
  // 7, as it does for the other sources.
  const int widest = widest_source();
  std::string sql;
  for (std::size_t at = 0; at < kSources.size(); ++at) {
    const auto padding = static_cast<std::size_t>(widest - kSources.at(at)->columns);
    std::string nulls;
    for (std::size_t pad = 0; pad < padding; ++pad) nulls += "NULL, ";
    if (!sql.empty()) sql += " UNION ALL ";
    // The subquery lets each arm keep its own ORDER BY and LIMIT. The numbered parameters mean the
    // same in each arm, so three bound values serve the whole statement.
    sql += fmt::format("SELECT *, {}{} FROM ({})", nulls, at, kSources.at(at)->sql);
  }
  return sql;
}

}  // namespace

std::vector<TimelineEvent> customer_timeline(db::Session& db, std::int64_t business_id, std::int64_t customer_id,
                                             std::size_t limit) {
  static const auto sql = all_sources_sql();
  // Counting from 0, the column after the padded ones has the widest count as its number: 7.
  static const int source_column = widest_source();
  std::vector<TimelineEvent> events;
  auto row = db.query(sql, business_id, customer_id, static_cast<std::int64_t>(limit));
  while (row.next()) {
    const auto* source = kSources.at(static_cast<std::size_t>(row.int64(source_column)));
    if (auto event = source->event(row)) events.push_back(std::move(*event));
  }
  // Stable, so events at the same instant stay in the order their rows arrived.
  std::ranges::stable_sort(events, std::greater<>{}, &TimelineEvent::at);
  // The limit applies per source in the SQL, so a limit of 100 can bring up to 700 rows. The final
  // cut has to wait for the sort, which is the first step to compare moments across sources.
  if (events.size() > limit) events.resize(limit);
  return events;
}

}  // namespace tavrio::crm

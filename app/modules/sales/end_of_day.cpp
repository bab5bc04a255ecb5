/*
 * Closes a branch's till by working out one window of takings, setting the count against it and
 * storing the result as a row of till_closes. close_till drives the work: expected_takings asks
 * window_start where the window opens and gathers the figures up to now, then the row is inserted
 * and post_variance posts a difference to the ledger. The closed_at it stores is what window_start
 * reads next time, so each close sets where the following window can begin. The reading functions
 * share one column list and one row mapper, close_from_row.
 */
#include "app/modules/sales/end_of_day.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/sales/tables.hpp"

namespace tavrio::sales {

namespace {

using accounting::SystemAccount;

// close_from_row reads these columns by position, counting from 0: expected_by_method is 7,
// cash_refunded 16 and cash_drawings 17. A new column goes at the end, or the later positions
// there must change with it.
constexpr std::string_view kCloseColumns =
    "id, business_id, branch_id, close_number, opened_at, closed_at, closed_by, expected_by_method, expected_cash, "
    "counted_cash, variance, sale_count, void_count, refund_total, notes, journal_entry_id, cash_refunded, "
    "cash_drawings";
// Newest first; the id breaks ties between closes of one instant.
constexpr std::string_view kNewestFirst = " ORDER BY closed_at DESC, id DESC";

// A sale made and voided within the window is left out here and counted among the voids instead.
constexpr std::string_view kSalesMade =
    "SELECT COUNT(*) FROM sales_invoices WHERE business_id = ?1 AND branch_id = ?2 AND voided_at IS NULL "
    "AND created_at >= ?3 AND created_at < ?4";

// ?9 is used twice, so base_amount equals the counted cash, and ?15 fills both created_at and
// updated_at. The seventeen values must be bound in this numbering, not in the order of the column
// names.
constexpr std::string_view kInsertClose =
    "INSERT INTO till_closes (business_id, branch_id, close_number, opened_at, closed_at, closed_by, "
    "expected_by_method, expected_cash, counted_cash, variance, sale_count, void_count, refund_total, notes, "
    "base_amount, created_at, updated_at, cash_refunded, cash_drawings) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?9, ?15, ?15, ?16, ?17) RETURNING id";

// The inverse of takings_json. An amount that is not a number raises the same kind of exception as
// malformed text, so both end in the runtime_error below instead of a close with missing takings.
TakingsByMethod takings_from_json(const std::string& stored) {
  TakingsByMethod by_method;
  try {
    const auto object = nlohmann::json::parse(stored);
    for (const auto& [method, amount] : object.items()) by_method[method] = amount.get<Money>();
  } catch (const nlohmann::json::exception& broken) {
    throw std::runtime_error(std::string("a till close's takings by method are broken: ") + broken.what());
  }
  return by_method;
}

// No takings give "{}", which reads back as an empty map.
std::string takings_json(const TakingsByMethod& by_method) {
  auto object = nlohmann::json::object();
  for (const auto& [method, amount] : by_method) object[method] = amount;
  return object.dump();
}

// A window without cash takings has no cash entry, which counts as 0.
Money cash_of(const TakingsByMethod& by_method) {
  const auto cash = by_method.find(CASH_METHOD);
  return cash == by_method.end() ? 0 : cash->second;
}

// The cash received has no column of its own and comes out of the stored takings. It must be taken
// before by_method is moved into the result.
TillClose close_from_row(const db::Query& row) {
  auto by_method = takings_from_json(row.text(7));
  const TillCash cash{.received = cash_of(by_method), .refunded = row.int64(16), .drawings = row.int64(17)};
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .branch_id = row.optional_int64(2),
          .close_number = row.text(3),
          .opened_at = row.text(4),
          .closed_at = row.text(5),
          .closed_by = row.optional_int64(6),
          .expected_by_method = std::move(by_method),
          .cash = cash,
          .expected_cash = row.int64(8),
          .counted_cash = row.int64(9),
          .variance = row.int64(10),
          .sale_count = row.int64(11),
          .void_count = row.int64(12),
          .refund_total = row.int64(13),
          .notes = row.optional_text(14),
          .journal_entry_id = row.optional_int64(15)};
}

// The ordering comes last in the text, so a caller can append only a LIMIT.
std::string select_closes(std::string_view where) {
  return fmt::format("SELECT {} FROM till_closes WHERE {}{}", kCloseColumns, where, kNewestFirst);
}

// Each statement's text is built once, so that the connection's statement cache finds it on every call. A branch's
// closes are read newest first straight from the branch-and-closed_at index; the business's, through a sort.
const std::string kLastClose = select_closes("branch_id = ?") + " LIMIT 1";
const std::string kLastClosedAt = "SELECT closed_at FROM till_closes WHERE branch_id = ?" + std::string(kNewestFirst) +
                                  " LIMIT 1";
// The numbered placeholders let recent_closes bind the same three arguments to this statement and
// the next, which leaves ?2 unused.
const std::string kRecentClosesOfBranch = select_closes("branch_id = ?2 AND business_id = ?1") + " LIMIT ?3";
const std::string kRecentClosesOfBusiness = select_closes("business_id = ?1") + " LIMIT ?3";
const std::string kCloseById = select_closes("id = ? AND business_id = ?");

// The day is the business's, not the UTC one: in a zone three hours ahead, 22:30 UTC on the 1st
// already belongs to the 2nd.
Date business_day_of(UtcTime instant) { return local_date_of(instant, settings().BUSINESS_TZ); }

// The instants are compared exactly, so the page must hand back the window start without rounding
// it.
void refuse_stale_count(const TillCount& count, UtcTime start) {
  if (count.shown_window_start && *count.shown_window_start != start) {
    throw ValueError(fmt::format("This till was closed at {} since you opened this page; count again.",
                                 shown_clock_time(start)));
  }
}

// The entry of a count that differs from the expected cash: a shortage moves the missing cash to cash over and
// short, a surplus the other way.
accounting::JournalEntry post_variance(db::Session& db, const TillClose& close, Date day, const User& user) {
  // Called only for a variance other than 0. With 95,000 expected and 93,000 counted the variance
  // is -2,000: cash over and short is debited 2,000 and cash credited 2,000. The sign picks the
  // accounts, and the amount posted is always positive.
  const bool shortage = close.variance < 0;
  const auto amount = shortage ? -close.variance : close.variance;
  const auto cash = accounting::resolve_system_account(db, close.business_id, SystemAccount::CASH);
  const auto over_short = accounting::resolve_system_account(db, close.business_id, SystemAccount::CASH_OVER_SHORT);
  const std::string line_text = shortage ? "Cash shortage at till close" : "Cash surplus at till close";
  const std::vector<accounting::JournalLineEntry> lines{
      {.account_id = shortage ? over_short : cash, .debit = amount, .description = line_text},
      {.account_id = shortage ? cash : over_short, .credit = amount, .description = line_text}};
  return accounting::post(db, lines,
                          {.source_module = "sales",
                           .source_id = close.id,
                           .date = day,
                           .description = fmt::format("Till close {}: {} of {} UGX", close.close_number,
                                                      shortage ? "shortage" : "surplus", format_money(amount)),
                           .branch_id = close.branch_id,
                           .user_id = user.id,
                           .source_type = "till_close"});
}

}  // namespace

// This sums what was received by every method before refunds and drawings, so it is not the figure
// a count is compared with.
Money ExpectedTakings::total() const {
  Money sum = 0;
  for (const auto& [method, amount] : by_method) sum = checked_add(sum, amount);
  return sum;
}

std::vector<MethodRow> method_rows(const TakingsByMethod& by_method) {
  std::vector<MethodRow> rows;
  for (const auto& [method, amount] : by_method) {
    rows.push_back({.method = method, .label = std::string(payment_method_label(method)), .amount = amount});
  }
  // The map yields its methods in code order, and the stable sort keeps that order among equal
  // amounts.
  std::ranges::stable_sort(rows, std::ranges::greater{}, &MethodRow::amount);
  return rows;
}

std::optional<TillClose> last_close(db::Session& db, std::int64_t branch_id) {
  return db::first_of(db::rows_of<TillClose>(db, close_from_row, kLastClose, branch_id));
}

// If the last close was yesterday at 20:00, the window starts when today begins; if it was today
// at 13:00, it starts at 13:00.
UtcTime window_start(db::Session& db, std::int64_t branch_id, UtcTime now) {
  const auto day_start = day_bounds_utc(business_day_of(now)).first;
  const auto last_closed_at = db.scalar_text(kLastClosedAt, branch_id);
  if (!last_closed_at) return day_start;
  const auto closed_at = parse_utc(*last_closed_at);
  // Falling back to the start of the day here could count takings again that an earlier close
  // already holds.
  if (!closed_at) throw std::runtime_error("a till close's closed_at is not an instant: " + *last_closed_at);
  return *closed_at >= day_start ? *closed_at : day_start;
}

// The takings and the sale count use the same start and now, so both describe one window.
ExpectedTakings expected_takings(db::Session& db, std::int64_t business_id, std::int64_t branch_id, UtcTime now) {
  const auto start = window_start(db, branch_id, now);
  const auto window = takings_between(
      db, {.business_id = business_id, .branch_id = branch_id, .from = start, .before = now});
  ExpectedTakings takings{
      .opened_at = start, .cash = window.cash, .void_count = window.voids_count, .refund_total = window.returns_amount};
  for (const auto& method : window.by_method) takings.by_method[method.method] = method.amount;
  takings.sale_count =
      db.scalar_int64(kSalesMade, business_id, branch_id, bound_text(start), bound_text(now)).value_or(0);
  return takings;
}

// Reading the window, taking the number and inserting the row must share one write transaction, or
// another close could come between them and cover the same takings.
TillClose close_till(db::Session& db, const TillCount& count, const User& user, UtcTime now) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("a till is closed inside the caller's write transaction");
  }
  if (count.counted_cash < 0) throw ValueError("The counted cash cannot be negative.");
  const auto takings = expected_takings(db, count.business_id, count.branch_id, now);
  // The refusals come before next_number, so a refused count takes no close number.
  refuse_stale_count(count, takings.opened_at);

  // With 120,000 received in cash, 10,000 refunded and 15,000 drawn, 95,000 is expected, and a
  // count of 96,000 gives a variance of 1,000.
  TillClose close{.business_id = count.business_id,
                  .branch_id = count.branch_id,
                  .close_number = next_number(db, std::string(TILL_CLOSE_SEQUENCE), count.branch_id),
                  .opened_at = format_utc(takings.opened_at),
                  .closed_at = format_utc(now),
                  .closed_by = user.id,
                  .expected_by_method = takings.by_method,
                  .cash = takings.cash,
                  .expected_cash = takings.expected_cash(),
                  .counted_cash = count.counted_cash,
                  .variance = checked_sub(count.counted_cash, takings.expected_cash()),
                  .sale_count = takings.sale_count,
                  .void_count = takings.void_count,
                  .refund_total = takings.refund_total,
                  .notes = count.notes ? text_or_null(*count.notes) : std::nullopt};
  // The row goes in before the journal entry because the entry carries the close's id as its
  // source.
  close.id = db.scalar_int64(kInsertClose, close.business_id, close.branch_id, close.close_number, close.opened_at,
                             close.closed_at, close.closed_by, takings_json(close.expected_by_method),
                             close.expected_cash, close.counted_cash, close.variance, close.sale_count,
                             close.void_count, close.refund_total, close.notes, close.closed_at, close.cash.refunded,
                             close.cash.drawings)
                 .value();
  // An exact count posts nothing and leaves journal_entry_id null; otherwise the entry's id is
  // written back to the row already inserted.
  if (close.variance != 0) {
    close.journal_entry_id = post_variance(db, close, business_day_of(now), user).id;
    db.execute("UPDATE till_closes SET journal_entry_id = ? WHERE id = ?", close.journal_entry_id, close.id);
  }
  return close;
}

std::vector<TillClose> recent_closes(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                                     std::int64_t limit) {
  // The business is part of both conditions, so a branch id paired with another business finds
  // nothing.
  return db::rows_of<TillClose>(db, close_from_row, branch_id ? kRecentClosesOfBranch : kRecentClosesOfBusiness,
                                business_id, branch_id, limit);
}

std::optional<TillClose> find_till_close(db::Session& db, std::int64_t business_id, std::int64_t close_id) {
  return db::first_of(
      db::rows_of<TillClose>(db, close_from_row, kCloseById, close_id, business_id));
}

}  // namespace tavrio::sales

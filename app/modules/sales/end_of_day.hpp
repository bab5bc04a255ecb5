#pragma once
// The end-of-day till close. The cashier counts the drawer; the close sets the count against the cash the drawer
// should hold since the branch's previous close of the same business day (or since the day began): the cash
// received, less the cash refunded and the owner's cash drawings at the branch, worked as the daily summary works
// its cash expected in the till (takings.hpp). It stores the result once and posts any difference against the
// cash over and short account, in the caller's write transaction. Mobile-money, card and bank takings are listed
// beside the cash but only cash is compared.
//
// A window is half-open, [start, closed_at): a payment, sale, void, return or drawing stamped exactly at a close
// belongs to the next window, so that each belongs to exactly one close.
//
//   const auto takings = expected_takings(db, business_id, branch_id);
//   const auto close = close_till(db, {.business_id = business_id, .branch_id = branch_id,
//                                      .counted_cash = 95'000, .shown_window_start = takings.opened_at},
//                                 user);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/sales/takings.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::sales {

// The document counter of the closes ("EOD-HQ-2026-0001").
inline constexpr std::string_view TILL_CLOSE_SEQUENCE = "till_close";
// How many closes the end-of-day page lists.
inline constexpr std::int64_t RECENT_CLOSES_LIMIT = 30;

// Payment method code to whole shillings, in code order.
using TakingsByMethod = std::map<std::string, Money, std::less<>>;

// The figures of one window.
struct ExpectedTakings {
  UtcTime opened_at{};
  TakingsByMethod by_method{};
  TillCash cash{};              // received, refunded and drawn in cash at the branch
  std::int64_t sale_count = 0;  // invoices made in the window and not voided
  std::int64_t void_count = 0;  // invoices voided in the window, whenever they were made
  Money refund_total = 0;       // returns made in the window, whatever their refund method

  // What the drawer should hold: the cash received less the cash refunded and drawn.
  [[nodiscard]] Money expected_cash() const { return cash.expected(); }
  // Everything received, over all methods.
  [[nodiscard]] Money total() const;
};

struct TillClose {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id{};
  std::string close_number{};
  std::string opened_at{};
  std::string closed_at{};
  std::optional<std::int64_t> closed_by{};
  TakingsByMethod expected_by_method{};
  TillCash cash{};          // received: the "cash" figure of expected_by_method; refunded and drawn: as stored
  Money expected_cash = 0;  // cash.expected() as the close worked it
  Money counted_cash = 0;
  Money variance = 0;  // counted - expected: below 0 a shortage, above 0 a surplus
  std::int64_t sale_count = 0;
  std::int64_t void_count = 0;
  Money refund_total = 0;
  std::optional<std::string> notes{};
  std::optional<std::int64_t> journal_entry_id{};
};

// One method's takings as the screens list them.
struct MethodRow {
  std::string method{};
  std::string label{};
  Money amount = 0;
};

// The methods by amount, largest first; equal amounts keep their code order.
[[nodiscard]] std::vector<MethodRow> method_rows(const TakingsByMethod& by_method);

// The branch's newest close (latest closed_at, then highest id), or nothing.
[[nodiscard]] std::optional<TillClose> last_close(db::Session& db, std::int64_t branch_id);

// Where the branch's next window begins: the last close's closed_at when that falls within the business day of
// `now`, else the start of that day. Takings of an earlier day that was never closed stay out of today's window.
[[nodiscard]] UtcTime window_start(db::Session& db, std::int64_t branch_id, UtcTime now = utc_now());

// The takings of the business's branch from the window start up to `now`.
[[nodiscard]] ExpectedTakings expected_takings(db::Session& db, std::int64_t business_id, std::int64_t branch_id,
                                               UtcTime now = utc_now());

// What the cashier hands in.
struct TillCount {
  std::int64_t business_id = 0;
  std::int64_t branch_id = 0;
  Money counted_cash = 0;
  std::optional<std::string> notes{};
  // The window start of the page the count was typed on; nothing skips the check.
  std::optional<UtcTime> shown_window_start{};
};

// Writes the close with the next "till_close" number at the branch and, when the count differs from the expected
// cash, one entry for the difference (cash over and short against cash, dated the business's today). Refuses with
// a ValueError, writing nothing, a negative count ("The counted cash cannot be negative.") and a count typed
// against a window that has moved since ("This till was closed at {time} since you opened this page; count
// again."), so that a second cashier's stale count cannot post a phantom surplus. The ledger's refusals reach the
// caller, whose rollback leaves neither the close nor its number. Adds and flushes, never commits.
TillClose close_till(db::Session& db, const TillCount& count, const User& user, UtcTime now = utc_now());

// The business's closes, of one branch or of all, newest first (latest closed_at, then highest id).
[[nodiscard]] std::vector<TillClose> recent_closes(db::Session& db, std::int64_t business_id,
                                                   std::optional<std::int64_t> branch_id = std::nullopt,
                                                   std::int64_t limit = RECENT_CLOSES_LIMIT);

// The business's close of that id, or nothing (one of another business counts as none).
[[nodiscard]] std::optional<TillClose> find_till_close(db::Session& db, std::int64_t business_id,
                                                       std::int64_t close_id);

}  // namespace tavrio::sales

/*
 * Runs a stock take from start to approval: starting freezes a list of product lines for the
 * branch, counting fills them in one by one, and approval turns the differences into stock
 * movements and a value posting. The status column steers it: counts and approval are accepted
 * only while it is 'counting', and it ends as 'approved' or 'expired'. A variance is measured
 * against the stock at the moment of the count and later applied as a change, so trading may go on
 * in between. All of it runs in the caller's transaction, which the caller must commit.
 */
#include "app/modules/inventory/stocktakes.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/adjustments.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

// stocktake_from_row reads these columns by position, so the order here and the indexes there must
// change together. The trailing space lets callers append their WHERE clause.
constexpr std::string_view kStockTakeColumns =
    "SELECT id, business_id, branch_id, stocktake_number, status, started_by, started_at, completed_at, created_at "
    "FROM stock_takes ";

// Read by position in item_from_row. counted_quantity and variance are null until the line is
// first counted.
constexpr std::string_view kItemColumns =
    "SELECT id, stocktake_id, product_id, system_quantity, counted_quantity, variance, recount_done "
    "FROM stock_take_items ";

// Every active, stock-tracked product of the business with its stock at the branch, in one statement.
constexpr std::string_view kInsertLines =
    "INSERT INTO stock_take_items (stocktake_id, product_id, system_quantity) "
    "SELECT ?, p.id, COALESCE(i.quantity, 0) FROM products p "
    "LEFT JOIN inventory i ON i.product_id = p.id AND i.branch_id = ? "
    "WHERE p.business_id = ? AND p.is_active = 1 AND p.track_stock = 1 ORDER BY p.id";

// The counted lines with their products' names and costs, in line order.
constexpr std::string_view kCountedLines =
    "SELECT l.id, l.product_id, p.product_name, l.system_quantity, l.counted_quantity, l.variance, l.recount_done, "
    "p.cost_price FROM stock_take_items l LEFT JOIN products p ON p.id = l.product_id "
    "WHERE l.stocktake_id = ? AND l.counted_quantity IS NOT NULL ORDER BY l.id";

// A row without a branch is read as branch 0. The number, the starter and both times stay
// optional.
StockTake stocktake_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .branch_id = row.optional_int64(2).value_or(0),
          .stocktake_number = row.optional_text(3),
          .status = row.text(4),
          .started_by = row.optional_int64(5),
          .started_at = row.optional_text(6),
          .completed_at = row.optional_text(7),
          .created_at = row.text(8)};
}

StockTakeItem item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .stocktake_id = row.int64(1),
          .product_id = row.int64(2),
          .system_quantity = row.int64(3),
          .counted_quantity = row.optional_int64(4),
          .variance = row.optional_int64(5),
          .recount_done = row.boolean(6)};
}

std::vector<StockTake> read_stocktakes(db::Query row) {
  std::vector<StockTake> found;
  while (row.next()) found.push_back(stocktake_from_row(row));
  return found;
}

std::optional<StockTake> stocktake_by_id(db::Session& db, std::int64_t stocktake_id) {
  auto row = db.query(std::string(kStockTakeColumns) + "WHERE id = ?", stocktake_id);
  if (!row.next()) return std::nullopt;
  return stocktake_from_row(row);
}

// For callers that already hold an id; it does not look at the business. Use find_stocktake where
// the id comes from a user.
StockTake require_stocktake(db::Session& db, std::int64_t stocktake_id) {
  auto stocktake = stocktake_by_id(db, stocktake_id);
  if (!stocktake) throw ValueError(fmt::format("unknown stocktake_id: {}", stocktake_id));
  return *stocktake;
}

// An empty answer means the product got no line when the stock take started, for instance because
// it was inactive, untracked or created later.
std::optional<StockTakeItem> line_of(db::Session& db, std::int64_t stocktake_id, std::int64_t product_id) {
  auto row = db.query(std::string(kItemColumns) + "WHERE stocktake_id = ? AND product_id = ?", stocktake_id,
                      product_id);
  if (!row.next()) return std::nullopt;
  return item_from_row(row);
}

// "2026-07-15 12:00:00": a stored instant to the second.
std::string started_text(const StockTake& stocktake) {
  // A start time that cannot be parsed is shown as stored, and a missing one as empty text, so
  // building the refusal message does not fail on it.
  const auto started = stocktake.started_at ? parse_utc(*stocktake.started_at) : std::nullopt;
  return started ? format_utc_seconds(*started) : stocktake.started_at.value_or("");
}

// Keeps a branch to one open stock take. It does not expire old ones itself, so
// _expire_stale_stocktakes has to run before it or an abandoned count would block the branch.
void require_none_counting(db::Session& db, std::int64_t branch_id) {
  const auto open = counting_stocktake(db, branch_id);
  if (!open) return;
  throw ValueError(fmt::format("a stock take ({}) is already in progress for this branch (started {}) — complete or "
                               "wait for it to expire before starting another",
                               open->stocktake_number.value_or(""), started_text(*open)));
}

// Expects the column order of kCountedLines. A line whose product row is missing is still
// reported, as "Unknown" at cost 0.
VarianceRow variance_row(const db::Query& row, Money threshold) {
  const auto counted = row.int64(4);
  const auto variance = row.optional_int64(5).value_or(0);
  const auto unit_cost = row.optional_int64(7).value_or(0);
  const auto value_impact = value_at_cost(variance, unit_cost);
  const bool recount_done = row.boolean(6);
  return {.stocktake_item_id = row.int64(0),
          .product_id = row.int64(1),
          .product_name = row.optional_text(2).value_or("Unknown"),
          .system_quantity = row.int64(3),
          .expected_quantity = checked_sub(counted, variance),
          .counted_quantity = counted,
          .variance = variance,
          .unit_cost = unit_cost,
          .value_impact = value_impact,
          .recount_done = recount_done,
          .needs_recount = value_impact > threshold && !recount_done};
}

// The amount put forward for sign-off. The addition is checked, so a total too large for Money is
// not wrapped into a small one.
Money total_value_impact(const std::vector<VarianceRow>& rows) {
  Money total = 0;
  for (const auto& row : rows) total = checked_add(total, row.value_impact);
  return total;
}

// Also what stops a second approval from adjusting the stock twice, since the first one moves the
// status on.
void require_counting_for_approval(const StockTake& stocktake) {
  if (stocktake.status != STOCKTAKE_COUNTING) {
    throw ValueError(fmt::format("stock take {} is {} — cannot approve", stocktake.id, stocktake.status));
  }
}

// Passes when no rule asks for sign-off of the amount or the request for it is approved; ApprovalRequired
// otherwise, with what the engine wrote left for the caller to keep.
void require_signed_off(db::Session& db, const StockTake& stocktake, Money amount, const User& user) {
  (void)approvals::request_approval(
      db, STOCKTAKE_ENTITY, stocktake.id, amount, user,
      {.title = fmt::format("Stock take {} — variance UGX {}", stocktake.label(), format_money(amount)),
       .link = fmt::format("/inventory/stocktake/{}/variance", stocktake.id)});
  (void)approvals::require_approved(db, STOCKTAKE_ENTITY, stocktake.id, std::string("stock take"));
}

// One adjustment movement per line that differs, at its product's cost now; answers the value of the gains and of
// the losses.
StockValuePosting adjust_counted_lines(db::Session& db, const StockTake& stocktake,
                                       const std::vector<VarianceRow>& rows, const User& user) {
  StockValuePosting value;
  const auto reason = fmt::format("Stock take {} approval", stocktake.label());
  for (const auto& row : rows) {
    // A line that matched needs no movement, so it leaves no row in the stock ledger.
    if (row.variance == 0) continue;
    (void)record_movement(db,
                          {.product_id = row.product_id,
                           .branch_id = stocktake.branch_id,
                           .movement_type = "adjustment",
                           .quantity_change = row.variance,
                           .unit_cost = row.unit_cost,
                           .reference_module = "inventory",
                           .reference_id = stocktake.id,
                           .reason = reason},
                          &user);
    // A reference, so the addition below lands in the posting itself. The sign of the variance
    // picks the side, and gains and losses are kept apart rather than netted.
    auto& total = row.variance > 0 ? value.gain : value.loss;
    total = checked_add(total, row.value_impact);
  }
  return value;
}

}  // namespace

// Falls back to the id for a stock take without a number, so titles and messages have something to
// show.
std::string StockTake::label() const { return stocktake_number.value_or(std::to_string(id)); }

// Closes the branch's counts that started more than STOCKTAKE_EXPIRY_HOURS ago. The cut-off is
// written with format_utc, the same format start_stocktake stores, because the two are compared in
// SQL. A row without a started_at never matches and stays open.
void _expire_stale_stocktakes(db::Session& db, std::int64_t branch_id) {
  const auto now = utc_now();
  db.execute("UPDATE stock_takes SET status = 'expired', updated_at = ? "
             "WHERE branch_id = ? AND status = 'counting' AND started_at < ?",
             format_utc(now), branch_id, format_utc(now - std::chrono::hours(STOCKTAKE_EXPIRY_HOURS)));
}

StockTake start_stocktake(db::Session& db, std::int64_t branch_id, const User& user) {
  // Expiry comes first so that an abandoned count does not make the next check refuse. The number
  // is drawn only after that check has passed.
  _expire_stale_stocktakes(db, branch_id);
  require_none_counting(db, branch_id);
  const auto number = next_number(db, "stock_take", branch_id);
  const auto now = format_utc(utc_now());
  db.execute("INSERT INTO stock_takes (business_id, branch_id, stocktake_number, status, started_by, started_at, "
             "created_by, updated_by, created_at, updated_at) VALUES (?, ?, ?, 'counting', ?, ?, ?, ?, ?, ?)",
             user.business_id, branch_id, number, user.id, now, user.id, user.id, now, now);
  // Must be read before the lines are inserted, as those inserts change the last row id.
  const auto id = db.last_insert_rowid();
  // The lines are fixed here: products added or activated later do not join this stock take. A
  // product with no position at the branch gets a line with a system quantity of 0.
  db.execute(kInsertLines, id, branch_id, user.business_id);
  return *stocktake_by_id(db, id);
}

StockTakeItem submit_count(db::Session& db, std::int64_t stocktake_id, std::int64_t product_id,
                           std::int64_t counted_quantity, const User& user) {
  const auto stocktake = require_stocktake(db, stocktake_id);
  if (stocktake.status != STOCKTAKE_COUNTING) {
    throw ValueError(
        fmt::format("stock take {} is {} — counts can no longer be entered", stocktake_id, stocktake.status));
  }
  if (counted_quantity < 0) throw ValueError("counted_quantity cannot be negative");
  auto line = line_of(db, stocktake_id, product_id);
  if (!line) throw ValueError(fmt::format("product_id {} is not part of stock take {}", product_id, stocktake_id));

  // Must run before counted_quantity is overwritten, because an earlier count is what makes this
  // one a recount. The first count leaves the flag false, the second sets it, and it then stays
  // set. A first count of 0 also counts as an earlier one.
  line->recount_done = line->recount_done || line->counted_quantity.has_value();
  line->counted_quantity = counted_quantity;
  // Compared with the stock now, not with system_quantity, so sales since the start are not
  // mistaken for losses. Each recount measures afresh against the stock of its own moment.
  line->variance = checked_sub(counted_quantity, current_stock(db, product_id, stocktake.branch_id));
  db.execute("UPDATE stock_take_items SET counted_quantity = ?, variance = ?, recount_done = ? WHERE id = ?",
             counted_quantity, *line->variance, line->recount_done, line->id);
  // Records who counted last on the stock take itself; the update of the line above stores no
  // user.
  db.execute("UPDATE stock_takes SET updated_by = ?, updated_at = ? WHERE id = ?", user.id, format_utc(utc_now()),
             stocktake_id);
  return *line;
}

std::vector<VarianceRow> stocktake_variance_report(db::Session& db, std::int64_t stocktake_id) {
  const auto stocktake = require_stocktake(db, stocktake_id);
  // The threshold is read once, so all lines of a report are judged by the same figure.
  const auto threshold = recount_threshold_value(db, stocktake.business_id);
  std::vector<VarianceRow> rows;
  auto row = db.query(kCountedLines, stocktake_id);
  while (row.next()) rows.push_back(variance_row(row, threshold));
  // Largest value impact first; being stable, the sort leaves lines of equal impact in line order.
  std::ranges::stable_sort(rows, std::ranges::greater{}, &VarianceRow::value_impact);
  return rows;
}

// Only counted lines are adjusted; products nobody counted keep their stock. Variances are applied
// as changes: if 7 were counted against 8 and 3 are sold before approval, the stock goes from 5 to
// 4, which is the 7 counted less the 3 sold.
StockTake approve_stocktake(db::Session& db, std::int64_t stocktake_id, const User& user) {
  const auto stocktake = require_stocktake(db, stocktake_id);
  require_counting_for_approval(stocktake);
  // The report is built again with today's costs, so the amount put up for sign-off can differ
  // from that of an earlier request. The same rows then drive the adjustment, so what is signed
  // off is what is written.
  const auto rows = stocktake_variance_report(db, stocktake_id);
  // Throws ApprovalRequired while sign-off is missing. It has to come before the first movement
  // because the caller commits after catching that exception, and stock changes made earlier would
  // be kept with it.
  require_signed_off(db, stocktake, total_value_impact(rows), user);

  // record_movement changes stock without touching the accounts, so the gain and loss totals it
  // returns are completed with their texts and source here and handed to post_stock_value.
  auto value = adjust_counted_lines(db, stocktake, rows, user);
  value.gain_text = "Stock take net gain";
  value.loss_text = "Stock take net loss";
  value.source_type = "stock_take";
  value.source_id = stocktake.id;
  value.description = fmt::format("Stock take {} net variance", stocktake.label());
  value.branch_id = stocktake.branch_id;
  (void)post_stock_value(db, value, user);

  const auto now = format_utc(utc_now());
  db.execute(
      "UPDATE stock_takes SET status = 'approved', completed_at = ?, updated_by = ?, updated_at = ? WHERE id = ?", now,
      user.id, now, stocktake.id);
  return *stocktake_by_id(db, stocktake.id);
}

// Goes through the same path as the approve button, so the status check, the fresh report and the
// sign-off check run again when the approval comes from the queue.
void _stocktake_approved_in_queue(db::Session& db, const approvals::ApprovalRequest& request, const User& user) {
  (void)approve_stocktake(db, request.entity_id, user);
}

// The entity type must be the one require_signed_off files its requests under, as it ties a
// request to this callback.
approvals::EntityHandler stocktake_entity() {
  return {.entity_type = std::string(STOCKTAKE_ENTITY),
          .label = "Stock take",
          .on_approved = _stocktake_approved_in_queue,
          .amount_hint = "Total variance value at cost"};
}

std::optional<StockTake> find_stocktake(db::Session& db, std::int64_t business_id, std::int64_t stocktake_id) {
  auto row = db.query(std::string(kStockTakeColumns) + "WHERE id = ? AND business_id = ?", stocktake_id, business_id);
  if (!row.next()) return std::nullopt;
  return stocktake_from_row(row);
}

std::optional<StockTake> counting_stocktake(db::Session& db, std::int64_t branch_id) {
  auto row = db.query(
      std::string(kStockTakeColumns) + "WHERE branch_id = ? AND status = 'counting' ORDER BY id LIMIT 1", branch_id);
  if (!row.next()) return std::nullopt;
  return stocktake_from_row(row);
}

// The id breaks ties between stock takes created at the same instant, which keeps the order fixed.
std::vector<StockTake> recent_stocktakes(db::Session& db, std::int64_t branch_id, std::int64_t limit) {
  return read_stocktakes(
      db.query(std::string(kStockTakeColumns) + "WHERE branch_id = ? ORDER BY created_at DESC, id DESC LIMIT ?",
               branch_id, limit));
}

std::vector<StockTake> counting_stocktakes(db::Session& db, std::int64_t business_id) {
  return read_stocktakes(db.query(
      std::string(kStockTakeColumns) + "WHERE business_id = ? AND status = 'counting' ORDER BY id", business_id));
}

CountProgress count_progress(db::Session& db, std::int64_t stocktake_id) {
  // COUNT of a column skips nulls, so it counts the lines that have a count, including a count of
  // 0, while COUNT(*) takes them all. The query yields one row even without lines, giving 0 of 0,
  // so the result of next() needs no check.
  auto row = db.query("SELECT COUNT(counted_quantity), COUNT(*) FROM stock_take_items WHERE stocktake_id = ?",
                      stocktake_id);
  row.next();
  return {.counted = row.int64(0), .total = row.int64(1)};
}

}  // namespace tavrio::inventory

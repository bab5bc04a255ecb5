/*
 * Records goods sent back against a receipt. A return is checked in full first, by taking each
 * line out of what the receipt still has to give back. Only then are a number drawn and the
 * return, its lines and their stock movements written, ending with one accounting entry. The line
 * loop adds up the value of the whole units leaving stock, and the posting sets that sum against
 * the return's total, which is why it comes last. Everything runs on the caller's session, so the
 * caller must commit, or roll back when something throws partway.
 */
#include "app/modules/purchasing/returns.hpp"

#include <map>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/fiscal_periods.hpp"
#include "app/modules/inventory/stock.hpp"
#include "app/modules/purchasing/postings.hpp"
#include "app/modules/purchasing/tables.hpp"

namespace tavrio::purchasing {

namespace {

using accounting::SystemAccount;

// Per product: what the receipt accepted less what earlier returns against it sent back.
std::map<std::int64_t, Decimal> returnable(db::Session& db, std::int64_t grn_id) {
  std::map<std::int64_t, Decimal> left{};
  // Adds up rather than assigns, since a receipt can carry one product on several lines: 4 and 6
  // of the same product give 10.
  for (const auto& line : receipt_items(db, grn_id)) left[line.product_id] = left[line.product_id] + line.quantity_received;
  // Earlier returns are summed in the database as integer thousandths, so the sums stay exact, and
  // from_thousandths turns them back into decimals. The sum covers each return that names this
  // receipt.
  auto row = db.query("SELECT i.product_id, SUM(" + thousandths_sql("i.quantity") +
                          ") FROM purchase_return_items i JOIN purchase_returns r ON r.id = i.return_id "
                          "WHERE r.grn_id = ? GROUP BY i.product_id",
                      grn_id);
  while (row.next()) left[row.int64(0)] = left[row.int64(0)] - from_thousandths(row.int64(1));
  return left;
}

// Works on its own copy of the returnable quantities and uses it up line by line. The first bad
// line throws, and nothing has been written by then.
void require_returnable(db::Session& db, const GoodsReceivedNote& receipt,
                        const std::vector<PurchaseReturnLineInput>& lines) {
  auto left = returnable(db, receipt.id);
  for (const auto& line : lines) {
    if (line.quantity <= Decimal()) throw ValueError("return quantities must be greater than zero");
    // Returned quantities are read back in thousandths by returnable, so a finer one could not be
    // counted exactly against the next return.
    require_three_places(line.quantity);
    if (line.unit_cost < 0) throw ValueError("unit costs cannot be negative");
    // Looked up with find, not with [], so that a product the receipt never had is told apart from
    // one already fully returned, which stays in the map at zero.
    const auto product = left.find(line.product_id);
    if (product == left.end()) {
      throw ValueError(fmt::format("product {} was not received on {}", line.product_id, receipt.label()));
    }
    // Returning exactly what is left is allowed.
    if (line.quantity > product->second) {
      throw ValueError(fmt::format("product {}: returning {} but only {} received and not yet returned on {}",
                                   line.product_id, _trim_decimal(line.quantity),
                                   _trim_decimal(std::max(product->second, Decimal())), receipt.label()));
    }
    // Taken off at once so that a second line for the same product meets the reduced figure: with
    // 5 left, lines of 3 and 3 pass the first, leave 2 and refuse the second.
    product->second = product->second - line.quantity;
  }
}

// Dr payables the return's total, Cr inventory the value of the whole units that left; rounding takes the rest.
void post_return(db::Session& db, const PurchaseReturn& goods_back, const GoodsReceivedNote& receipt,
                 Money stock_value, const User& user) {
  // Goods returned at a unit cost of 0 have no value on either side, so there is no entry to post.
  if (goods_back.total <= 0 && stock_value <= 0) return;
  PostingLines lines(db, goods_back.business_id);
  if (goods_back.total > 0) lines.debit(SystemAccount::ACCOUNTS_PAYABLE, goods_back.total, "Purchase return");
  // The signed difference makes the entry balance. With a total of 250 and stock worth 200 it is
  // -50: payables 250 less 50 equals the 200 credited to inventory.
  lines.signed_debit(SystemAccount::ROUNDING_DIFFERENCE, checked_sub(stock_value, goods_back.total),
                     "Unit-cost rounding");
  if (stock_value > 0) lines.credit(SystemAccount::INVENTORY, stock_value, "Inventory reduction");
  (void)accounting::post(db, lines.lines(),
                         {.source_module = std::string(SOURCE_MODULE),
                          .source_id = goods_back.id,
                          .date = accounting::computer_today(),
                          .description = fmt::format("Purchase return {}", goods_back.return_number.value_or("")),
                          .branch_id = receipt.branch_id,
                          .user_id = user.id,
                          .source_type = "purchase_return"});
}

}  // namespace

PurchaseReturn create_purchase_return(db::Session& db, std::int64_t grn_id,
                                      const std::vector<PurchaseReturnLineInput>& lines, const std::string& reason,
                                      const User& user) {
  const auto receipt = receipt_by_id(db, grn_id);
  if (!receipt) throw ValueError(fmt::format("unknown grn_id: {}", grn_id));
  if (lines.empty()) throw ValueError("create_purchase_return requires at least one line");
  const auto why = text_or_null(reason);
  if (!why) throw ValueError("create_purchase_return requires a reason");
  require_returnable(db, *receipt, lines);

  // Each line is rounded before it is added, so the stored total equals the sum of the stored line
  // totals. Two lines of 1.5 at 101 give 152 each and 304 together, where rounding the sum of 303
  // would not match the lines.
  std::vector<Money> line_totals{};
  Money total = 0;
  for (const auto& line : lines) {
    line_totals.push_back(_round_half_up(line.quantity, line.unit_cost));
    total = checked_add(total, line_totals.back());
  }
  // Drawn only after the checks, so a refused return does not ask for a number.
  const auto number = next_number(db, "purchase_return", receipt->branch_id);
  const auto now = format_utc(utc_now());
  db.execute("INSERT INTO purchase_returns (business_id, branch_id, return_number, supplier_id, grn_id, reason, "
             "total, created_by, updated_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             receipt->business_id, receipt->branch_id, number, receipt->supplier_id, receipt->id, *why, total, user.id,
             user.id, now, now);
  // Built from the values just bound instead of being read back. The row id has to be taken here,
  // before the line inserts below change what last_insert_rowid gives.
  const PurchaseReturn goods_back{.id = db.last_insert_rowid(),
                                  .business_id = receipt->business_id,
                                  .branch_id = receipt->branch_id,
                                  .return_number = number,
                                  .supplier_id = receipt->supplier_id,
                                  .grn_id = receipt->id,
                                  .reason = *why,
                                  .total = total};
  Money stock_value = 0;
  // Goes by index because line_totals runs parallel to lines.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    db.execute("INSERT INTO purchase_return_items (return_id, product_id, quantity, unit_cost, line_total) "
               "VALUES (?, ?, ?, ?, ?)",
               goods_back.id, line.product_id, quantity_text(line.quantity), line.unit_cost, line_totals[i]);
    // The return line keeps the exact quantity, but stock moves in whole units, negative because
    // they leave. The same unit count values the stock below, so the movement and the inventory
    // credit agree.
    const auto units = whole_units(line.quantity);
    (void)inventory::record_movement(db,
                                     {.product_id = line.product_id,
                                      .branch_id = receipt->branch_id.value(),
                                      .movement_type = "return_out",
                                      .quantity_change = -units,
                                      .unit_cost = line.unit_cost,
                                      .reference_module = std::string(SOURCE_MODULE),
                                      .reference_id = goods_back.id,
                                      .reason = fmt::format("Return against {}", receipt->label())},
                                     &user);
    stock_value = checked_add(stock_value, checked_mul(units, line.unit_cost));
  }
  post_return(db, goods_back, *receipt, stock_value, user);
  return goods_back;
}

}  // namespace tavrio::purchasing

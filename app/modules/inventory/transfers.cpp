/*
 * Moves stock between two branches in steps that follow the transfer's status. A transfer is
 * created as a draft with one line per product and no stock effect; dispatching takes the sent
 * quantities off the sending branch and puts it in transit; receiving adds what arrived to the
 * other branch at the cost recorded on dispatch. Each step checks the status left by the one
 * before, which fixes their order and refuses a repeat. Input is checked before the first write,
 * and committing is left to the caller.
 */
#include "app/modules/inventory/transfers.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/money.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

constexpr std::string_view kSequenceKey = "stock_transfer";
// Written on the dispatch movements and matched again by dispatch_cost; if the two differed, the
// cost lookup would find nothing and give 0.
constexpr std::string_view kReferenceModule = "inventory";

constexpr std::string_view kTransferColumns =
    "id, business_id, transfer_number, from_branch_id, to_branch_id, status, sent_by, sent_at, received_by, "
    "received_at, notes, created_by, created_at";

constexpr std::string_view kItemColumns = "id, transfer_id, product_id, quantity_sent, quantity_received";

// The status words stand as literals in these statements and must equal the TRANSFER_ constants
// that the status checks compare with.
constexpr std::string_view kInsertTransfer =
    "INSERT INTO stock_transfers (business_id, transfer_number, from_branch_id, to_branch_id, status, created_by, "
    "updated_by) VALUES (?, ?, ?, ?, 'draft', ?, ?)";
constexpr std::string_view kInsertItem =
    "INSERT INTO stock_transfer_items (transfer_id, product_id, quantity_sent) VALUES (?, ?, ?)";
constexpr std::string_view kMarkSent =
    "UPDATE stock_transfers SET status = 'in_transit', sent_by = ?1, sent_at = ?2, updated_by = ?1, updated_at = ?2 "
    "WHERE id = ?3";
constexpr std::string_view kMarkReceived =
    "UPDATE stock_transfers SET status = 'received', received_by = ?1, received_at = ?2, updated_by = ?1, "
    "updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kStoreReceived = "UPDATE stock_transfer_items SET quantity_received = ? WHERE id = ?";
// The unit cost a product of the transfer left the sending branch at.
constexpr std::string_view kDispatchCost =
    "SELECT unit_cost FROM stock_movements WHERE movement_type = 'transfer_out' AND product_id = ? AND "
    "branch_id = ? AND reference_module = ? AND reference_id = ? ORDER BY id LIMIT 1";

StockTransfer transfer_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .transfer_number = row.optional_text(2),
          .from_branch_id = row.int64(3),
          .to_branch_id = row.int64(4),
          .status = row.text(5),
          .sent_by = row.optional_int64(6),
          .sent_at = row.optional_text(7),
          .received_by = row.optional_int64(8),
          .received_at = row.optional_text(9),
          .notes = row.optional_text(10),
          .created_by = row.optional_int64(11),
          .created_at = row.text(12)};
}

StockTransferItem item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .transfer_id = row.int64(1),
          .product_id = row.int64(2),
          .quantity_sent = row.int64(3),
          .quantity_received = row.optional_int64(4)};
}

// The lines with one entry per product, in the order each product first appears, their quantities summed.
std::vector<TransferLineInput> merged_by_product(const std::vector<TransferLineInput>& lines) {
  std::vector<TransferLineInput> merged;
  // Product 5 with 3, product 7 with 1 and product 5 with 4 become product 5 with 7 and product 7
  // with 1. Receiving relies on this, since it finds a line by product alone.
  for (const auto& line : lines) {
    const auto same = std::ranges::find(merged, line.product_id, &TransferLineInput::product_id);
    if (same == merged.end()) {
      merged.push_back(line);
    } else {
      // checked_add stands in for a plain +, whose signed overflow would be undefined behaviour.
      same->quantity = checked_add(same->quantity, line.quantity);
    }
  }
  return merged;
}

StockTransfer existing_transfer(db::Session& db, std::int64_t transfer_id, const User& user) {
  auto transfer = find_transfer(db, user.business_id, transfer_id);
  if (!transfer) throw ValueError(fmt::format("unknown transfer_id: {}", transfer_id));
  return *transfer;
}

// Reads the row again because the update ran in SQL, and the copy passed in still has the old
// status and times.
StockTransfer reread(db::Session& db, const StockTransfer& transfer) {
  return find_transfer(db, transfer.business_id, transfer.id).value();
}

// The received lines one per product, in the order each product first appears, a later quantity replacing an
// earlier one.
std::vector<TransferReceiveLineInput> latest_by_product(const std::vector<TransferReceiveLineInput>& lines) {
  std::vector<TransferReceiveLineInput> latest;
  for (const auto& line : lines) {
    const auto same = std::ranges::find(latest, line.product_id, &TransferReceiveLineInput::product_id);
    if (same == latest.end()) {
      latest.push_back(line);
    } else {
      // Product 5 with 8 and then with 9 is received as 9, not 17: a repeat replaces here, where
      // merged_by_product adds.
      same->quantity_received = line.quantity_received;
    }
  }
  return latest;
}

// A product that did not arrive has to be listed with 0. Leaving it out is refused, so no line is
// left without a received quantity once the transfer is marked received.
void require_every_product_received(const std::vector<StockTransferItem>& items,
                                    const std::vector<TransferReceiveLineInput>& received) {
  std::vector<std::int64_t> missing;
  for (const auto& item : items) {
    if (std::ranges::find(received, item.product_id, &TransferReceiveLineInput::product_id) == received.end()) {
      missing.push_back(item.product_id);
    }
  }
  if (missing.empty()) return;
  std::ranges::sort(missing);
  throw ValueError(
      fmt::format("receive_transfer is missing line(s) for product_id(s): [{}]", fmt::join(missing, ", ")));
}

// Every received line is a product of the transfer with a quantity of 0 or more; checked before anything is written.
void require_lines_of_transfer(const std::vector<StockTransferItem>& items,
                               const std::vector<TransferReceiveLineInput>& received, std::int64_t transfer_id) {
  for (const auto& line : received) {
    if (std::ranges::find(items, line.product_id, &StockTransferItem::product_id) == items.end()) {
      throw ValueError(fmt::format("product_id {} is not on transfer {}", line.product_id, transfer_id));
    }
    if (line.quantity_received < 0) throw ValueError("quantity_received cannot be negative");
  }
}

// Takes the first transfer_out movement of the product at the sending branch for this transfer, so
// the goods arrive at the cost they left at even if the average has moved since. Gives 0 where
// there is no such movement.
Money dispatch_cost(db::Session& db, const StockTransfer& transfer, std::int64_t product_id) {
  return db.scalar_int64(kDispatchCost, product_id, transfer.from_branch_id, kReferenceModule, transfer.id).value_or(0);
}

}  // namespace

StockTransfer create_transfer(db::Session& db, std::int64_t from_branch_id, std::int64_t to_branch_id,
                              const std::vector<TransferLineInput>& lines, const User& user) {
  // The checks come before next_number, so refused input neither draws a number nor inserts a row.
  if (lines.empty()) throw ValueError("create_transfer requires at least one line");
  if (from_branch_id == to_branch_id) throw ValueError("cannot transfer stock to the same branch");
  const auto merged = merged_by_product(lines);
  for (const auto& line : merged) {
    if (line.quantity <= 0) {
      throw ValueError(fmt::format("transfer quantity must be positive (product_id {})", line.product_id));
    }
  }

  const auto number = next_number(db, std::string(kSequenceKey), from_branch_id);
  db.execute(kInsertTransfer, user.business_id, number, from_branch_id, to_branch_id, user.id, user.id);
  // Read right after the transfer's own insert, because the item inserts that follow would change
  // it.
  const auto transfer_id = db.last_insert_rowid();
  for (const auto& line : merged) db.execute(kInsertItem, transfer_id, line.product_id, line.quantity);
  return find_transfer(db, user.business_id, transfer_id).value();
}

StockTransfer dispatch_transfer(db::Session& db, std::int64_t transfer_id, const User& user) {
  const auto transfer = existing_transfer(db, transfer_id, user);
  // Only a draft passes, so a second dispatch is refused and the stock is not taken off twice.
  if (transfer.status != TRANSFER_DRAFT) {
    throw ValueError(fmt::format("transfer {} is {}, not draft — cannot dispatch", transfer_id, transfer.status));
  }
  const auto reason = fmt::format("Transfer {} to branch {}", transfer.transfer_number.value_or(""),
                                  transfer.to_branch_id);
  // A line of 10 sent is recorded as -10 at the sending branch. Its cost is worked out before its
  // own movement is recorded, as arguments are evaluated before the call, and dispatch_cost reads
  // that cost back on receipt.
  for (const auto& item : transfer_items(db, transfer_id)) {
    (void)record_movement(db,
                          {.product_id = item.product_id,
                           .branch_id = transfer.from_branch_id,
                           .movement_type = "transfer_out",
                           .quantity_change = -item.quantity_sent,
                           .unit_cost = weighted_average_cost(db, item.product_id),
                           .reference_module = std::string(kReferenceModule),
                           .reference_id = transfer_id,
                           .reason = reason},
                          &user);
  }
  // The status changes only after every line was recorded. If record_movement throws, this is not
  // reached, and the caller must roll back the movements already written.
  db.execute(kMarkSent, user.id, format_utc(utc_now()), transfer_id);
  return reread(db, transfer);
}

StockTransfer receive_transfer(db::Session& db, std::int64_t transfer_id,
                               const std::vector<TransferReceiveLineInput>& received_lines, const User& user) {
  const auto transfer = existing_transfer(db, transfer_id, user);
  if (transfer.status != TRANSFER_IN_TRANSIT) {
    throw ValueError(fmt::format("transfer {} is {}, not in_transit — cannot receive", transfer_id, transfer.status));
  }
  const auto items = transfer_items(db, transfer_id);
  const auto received = latest_by_product(received_lines);
  require_every_product_received(items, received);

  const auto reason = fmt::format("Transfer {} from branch {}", transfer.transfer_number.value_or(""),
                                  transfer.from_branch_id);
  // After this check each received line has its item on the transfer. It must finish before the
  // loop, which uses the item it finds without testing for a miss.
  require_lines_of_transfer(items, received, transfer_id);
  for (const auto& line : received) {
    const auto item = std::ranges::find(items, line.product_id, &StockTransferItem::product_id);
    // With 10 sent and 8 received, 8 is stored on the line and added to the receiving branch; the
    // other 2 get no movement here and show up through transfer_variance_items.
    db.execute(kStoreReceived, line.quantity_received, item->id);
    // The 0 is already stored above, so the line counts as received although it adds nothing to
    // the stock.
    if (line.quantity_received == 0) continue;
    (void)record_movement(db,
                          {.product_id = line.product_id,
                           .branch_id = transfer.to_branch_id,
                           .movement_type = "transfer_in",
                           .quantity_change = line.quantity_received,
                           .unit_cost = dispatch_cost(db, transfer, line.product_id),
                           .reference_module = std::string(kReferenceModule),
                           .reference_id = transfer_id,
                           .reason = reason},
                          &user);
  }
  db.execute(kMarkReceived, user.id, format_utc(utc_now()), transfer_id);
  return reread(db, transfer);
}

std::vector<StockTransferItem> transfer_items(db::Session& db, std::int64_t transfer_id) {
  std::vector<StockTransferItem> items;
  auto row = db.query(
      fmt::format("SELECT {} FROM stock_transfer_items WHERE transfer_id = ? ORDER BY id", kItemColumns), transfer_id);
  while (row.next()) items.push_back(item_from_row(row));
  return items;
}

std::vector<StockTransferItem> transfer_variance_items(db::Session& db, std::int64_t transfer_id) {
  auto items = transfer_items(db, transfer_id);
  // A line not yet received is no variance. With 10 sent, a missing quantity or a 10 is dropped,
  // and an 8 or a 12 stays.
  std::erase_if(items, [](const StockTransferItem& item) {
    return !item.quantity_received || *item.quantity_received == item.quantity_sent;
  });
  return items;
}

std::optional<StockTransfer> find_transfer(db::Session& db, std::int64_t business_id, std::int64_t transfer_id) {
  auto row = db.query(fmt::format("SELECT {} FROM stock_transfers WHERE id = ? AND business_id = ?", kTransferColumns),
                      transfer_id, business_id);
  if (!row.next()) return std::nullopt;
  return transfer_from_row(row);
}

std::vector<StockTransfer> list_transfers(db::Session& db, std::int64_t business_id,
                                          std::optional<std::int64_t> branch_id, std::int64_t limit) {
  std::vector<StockTransfer> transfers;
  // A null branch makes the first test true for every row and so lifts the filter; otherwise a
  // transfer is listed whether the branch sends or receives it. The id settles the order among
  // equal creation times.
  auto row = db.query(fmt::format("SELECT {} FROM stock_transfers WHERE business_id = ?1 AND (?2 IS NULL OR "
                                  "from_branch_id = ?2 OR to_branch_id = ?2) ORDER BY created_at DESC, id DESC "
                                  "LIMIT ?3",
                                  kTransferColumns),
                      business_id, branch_id, limit);
  while (row.next()) transfers.push_back(transfer_from_row(row));
  return transfers;
}

}  // namespace tavrio::inventory

#pragma once
// Branch transfers: stock moved from one branch of the business to another in two steps, so that goods on the
// road stay accounted for.
//
// A transfer is created numbered in "draft" with its lines; dispatch takes every line out of the sending branch as
// a "transfer_out" movement and leaves the transfer "in_transit", the goods then in neither branch's position;
// receipt confirms each line with what actually arrived, brings that into the receiving branch as a "transfer_in"
// movement at the unit cost the line left at, and makes the transfer "received" (final). What was sent is never
// rewritten: a short or excess receipt stays visible as the difference between the two quantities. Nothing here
// posts to the ledger of accounts: the goods stay in the business's inventory throughout.
//
// Every operation runs in the caller's write transaction and never commits; refusals are ValueErrors.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

inline constexpr const char* TRANSFER_DRAFT = "draft";
inline constexpr const char* TRANSFER_IN_TRANSIT = "in_transit";
inline constexpr const char* TRANSFER_RECEIVED = "received";

struct TransferLineInput {
  std::int64_t product_id = 0;
  std::int64_t quantity = 0;
};

struct TransferReceiveLineInput {
  std::int64_t product_id = 0;
  std::int64_t quantity_received = 0;
};

struct StockTransfer {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::string> transfer_number;
  std::int64_t from_branch_id = 0;
  std::int64_t to_branch_id = 0;
  std::string status;
  std::optional<std::int64_t> sent_by;
  std::optional<std::string> sent_at;
  std::optional<std::int64_t> received_by;
  std::optional<std::string> received_at;
  std::optional<std::string> notes;
  std::optional<std::int64_t> created_by;
  std::string created_at;
};

struct StockTransferItem {
  std::int64_t id = 0;
  std::int64_t transfer_id = 0;
  std::int64_t product_id = 0;
  std::int64_t quantity_sent = 0;
  std::optional<std::int64_t> quantity_received;
};

// A new "draft" transfer of the user's business, numbered at the sending branch ("stock_transfer"), with one line
// per product in the order first given: lines naming one product twice are merged into the first with their
// quantities summed. Refuses no lines ("create_transfer requires at least one line"), the same branch on both
// sides ("cannot transfer stock to the same branch") and the first line whose (summed) quantity is not positive
// ("transfer quantity must be positive (product_id {id})"), before any number is taken. Whether the branches and
// products are the business's is the caller's check; neither the stock at the sending branch nor the products'
// tracking flag is looked at.
StockTransfer create_transfer(db::Session& db, std::int64_t from_branch_id, std::int64_t to_branch_id,
                              const std::vector<TransferLineInput>& lines, const User& user);

// Sends a "draft" transfer: one "transfer_out" per line, in stored order, at the product's weighted-average cost of
// now; stock may go below zero. Refuses a transfer that is not the user's business's ("unknown transfer_id: {id}")
// and one not in draft ("transfer {id} is {status}, not draft — cannot dispatch").
StockTransfer dispatch_transfer(db::Session& db, std::int64_t transfer_id, const User& user);

// Receives an "in_transit" transfer: every product of the transfer must have a received line (a later line for a
// product replaces an earlier one), and every line is checked before anything is written. Each quantity is stored
// on its line and, when above 0, enters the receiving branch as a "transfer_in" at the unit cost of the line's
// "transfer_out", so the goods keep the value they left with; more than was sent is accepted in full. Refuses an
// unknown transfer, one not in transit ("transfer {id} is {status}, not in_transit — cannot receive"), missing
// products ("receive_transfer is missing line(s) for product_id(s): [3, 7]"), a product not on the transfer
// ("product_id {p} is not on transfer {id}") and a negative quantity ("quantity_received cannot be negative").
StockTransfer receive_transfer(db::Session& db, std::int64_t transfer_id,
                               const std::vector<TransferReceiveLineInput>& received_lines, const User& user);

// The transfer's lines, in stored order.
[[nodiscard]] std::vector<StockTransferItem> transfer_items(db::Session& db, std::int64_t transfer_id);

// The lines received with a quantity other than the one sent (0 among them); lines not yet received are not.
[[nodiscard]] std::vector<StockTransferItem> transfer_variance_items(db::Session& db, std::int64_t transfer_id);

// The business's transfer, or nothing (another business's among them).
[[nodiscard]] std::optional<StockTransfer> find_transfer(db::Session& db, std::int64_t business_id,
                                                         std::int64_t transfer_id);

// The business's transfers, newest created first, at most `limit`; with a branch, only those sent from or to it.
[[nodiscard]] std::vector<StockTransfer> list_transfers(db::Session& db, std::int64_t business_id,
                                                        std::optional<std::int64_t> branch_id, std::int64_t limit);

}  // namespace tavrio::inventory

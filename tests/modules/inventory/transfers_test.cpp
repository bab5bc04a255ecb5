// Branch transfers: creation with its refusals and merged lines, dispatch into transit, receipt with short and
// excess lines, and the value the goods carry across.
#include "app/modules/inventory/transfers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio {
namespace {

using inventory::TransferLineInput;
using inventory::TransferReceiveLineInput;
using ::testing::MatchesRegex;

// Exercises the transfer functions directly on the database, following goods from draft through
// dispatch to receipt. draft() and sent() bring a transfer to the state a test needs, always from
// the head office to the second branch and on the owner's behalf. Stock leaves one branch at
// dispatch and reaches the other only at receipt, in the quantity confirmed there. The tests then
// compare balances, movements and booked value, and refusal() turns a ValueError into text so that
// exact messages can be checked.
class Transfers : public testing::StockFixture {
 protected:
  // Adds a movement to whatever is already there; it does not set the balance. A test that wants
  // the average cost to move passes "purchase" as the type.
  void stock(std::int64_t product, std::int64_t branch, std::int64_t quantity, Money unit_cost,
             const std::string& type = "adjustment") {
    (void)move(product, branch, type, quantity, unit_cost);
  }
  std::int64_t at(std::int64_t product, std::int64_t branch) { return inventory::current_stock(*db_, product, branch); }
  // A query with no value gives -1, which no test expects, so it cannot pass for a real zero.
  std::int64_t count(const std::string& sql) { return db_->scalar_int64(sql).value_or(-1); }
  // Sums over all branches of the business, so goods on the road are missing from the total until
  // they are received.
  Money booked_total() {
    return db_->scalar_int64("SELECT COALESCE(SUM(booked_value), 0) FROM inventory WHERE business_id = ?",
                             business_id_)
        .value();
  }

  inventory::StockTransfer draft(const std::vector<TransferLineInput>& lines) {
    return inventory::create_transfer(*db_, head_office_id_, second_branch_id_, lines, owner_);
  }
  inventory::StockTransfer sent(const std::vector<TransferLineInput>& lines) {
    return inventory::dispatch_transfer(*db_, draft(lines).id, owner_);
  }
  // Only a ValueError counts as a refusal; another exception escapes and fails the test.
  std::string refusal(const std::function<void()>& work) {
    try {
      work();
    } catch (const ValueError& refused) {
      return refused.what();
    }
    // This text matches no expected message, so a call that wrongly succeeds shows up in the
    // comparison.
    return "(not refused)";
  }
};

TEST_F(Transfers, RefusalsComeBeforeANumberIsTaken) {
  const auto cement = add_product("Cement");
  const auto nails = add_product("Nails");
  const auto positive = [](std::int64_t id) {
    return "transfer quantity must be positive (product_id " + std::to_string(id) + ")";
  };
  // In the last case the two lines would cancel out to zero. In the third, the message names the
  // product of the bad line and not the first one.
  const struct {
    std::int64_t to;
    std::vector<TransferLineInput> lines;
    std::string message;
  } cases[] = {
      {second_branch_id_, {}, "create_transfer requires at least one line"},
      {head_office_id_, {{cement, 5}}, "cannot transfer stock to the same branch"},
      {second_branch_id_, {{cement, 2}, {nails, 0}}, positive(nails)},
      {second_branch_id_, {{nails, -1}}, positive(nails)},
      {second_branch_id_, {{cement, 5}, {cement, -5}}, positive(cement)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { (void)inventory::create_transfer(*db_, head_office_id_, c.to, c.lines, owner_); }),
              c.message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_transfers"), 0);
  const auto created = draft({{cement, 5}});
  // The suffix 0001 shows that the five refusals above used up no number.
  EXPECT_THAT(created.transfer_number.value_or(""), MatchesRegex("TRF-HQ-[0-9]{4}-0001"));
  EXPECT_EQ(created.status, "draft");
  EXPECT_EQ(created.created_by, owner_id_);
}

TEST_F(Transfers, OneProductOnTwoLinesBecomesOneLineWithTheSum) {
  const auto cement = add_product("Cement");
  const auto nails = add_product("Nails");
  // Nails add up to 2 + 4 = 6 and keep the place of their first line, ahead of cement.
  const auto created = draft({{nails, 2}, {cement, 3}, {nails, 4}});
  const auto items = inventory::transfer_items(*db_, created.id);
  // The size is asserted because the lines below index into the list.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].product_id, nails);
  EXPECT_EQ(items[0].quantity_sent, 6);
  EXPECT_FALSE(items[0].quantity_received);
  EXPECT_EQ(items[1].product_id, cement);
  EXPECT_EQ(items[1].quantity_sent, 3);
}

TEST_F(Transfers, DispatchTakesTheGoodsOutOfBothPositionsOnceOnly) {
  const auto cement = add_product("Cement", 100);
  // Only 4 are on hand and 10 are sent, which leaves -6 at the head office.
  stock(cement, head_office_id_, 4, 100);
  const auto transfer = sent({{cement, 10}});
  EXPECT_EQ(transfer.status, "in_transit");
  EXPECT_EQ(transfer.sent_by, owner_id_);
  EXPECT_TRUE(transfer.sent_at);
  EXPECT_EQ(at(cement, head_office_id_), -6) << "stock may go below zero";
  EXPECT_EQ(at(cement, second_branch_id_), 0) << "on the road, in neither branch";
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'transfer_out' AND quantity_change = "
                  "-10 AND unit_cost = 100 AND reference_module = 'inventory'"),
            1);

  const auto id = std::to_string(transfer.id);
  EXPECT_EQ(refusal([&] { (void)inventory::dispatch_transfer(*db_, transfer.id, owner_); }),
            "transfer " + id + " is in_transit, not draft — cannot dispatch");
  // This one stays a draft, so it serves both for the early receipt and for the other owner's
  // attempt, where its state would have allowed a dispatch.
  const auto unsent = draft({{cement, 1}});
  EXPECT_EQ(refusal([&] { (void)inventory::receive_transfer(*db_, unsent.id, {{cement, 1}}, owner_); }),
            "transfer " + std::to_string(unsent.id) + " is draft, not in_transit — cannot receive");
  const auto theirs = user(other_owner_id_);
  EXPECT_EQ(refusal([&] { (void)inventory::dispatch_transfer(*db_, unsent.id, theirs); }),
            "unknown transfer_id: " + std::to_string(unsent.id))
      << "another business's transfer does not exist for them";
}

TEST_F(Transfers, AReceiptDifferentFromWhatWasSentStaysFlaggedAndPostsNothing) {
  // Sent is 10 in each case: 8 falls short, 0 is a total loss, 12 is an excess and 10 matches.
  // Only the match is free of variance, and receiving 0 writes no movement at all.
  const struct {
    std::int64_t received;
    std::int64_t movements_in;
    bool variance;
  } cases[] = {{8, 1, true}, {0, 0, true}, {12, 1, true}, {10, 1, false}};
  for (const auto& c : cases) {
    // A fresh product for each case keeps its balance and movement count apart from the others.
    const auto product = add_product("Cement " + std::to_string(c.received), 50);
    const auto transfer = sent({{product, 10}});
    const auto received = inventory::receive_transfer(*db_, transfer.id, {{product, c.received}}, owner_);
    EXPECT_EQ(received.status, "received");
    EXPECT_EQ(received.received_by, owner_id_);
    EXPECT_EQ(at(product, second_branch_id_), c.received);
    EXPECT_EQ(db_->scalar_int64("SELECT COUNT(*) FROM stock_movements WHERE movement_type = 'transfer_in' AND "
                                "product_id = ?",
                                product),
              c.movements_in)
        << c.received;
    const auto variances = inventory::transfer_variance_items(*db_, transfer.id);
    EXPECT_EQ(variances.size(), c.variance ? 1u : 0u) << c.received;
    const auto items = inventory::transfer_items(*db_, transfer.id);
    EXPECT_EQ(items.at(0).quantity_sent, 10) << "what was sent is never rewritten";
    EXPECT_EQ(items.at(0).quantity_received, c.received);
  }
  // Checked after all four receipts, so neither a shortage nor an excess has reached the journal.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);
}

TEST_F(Transfers, EveryLineMustBeConfirmedAndOnlyTheTransfersProducts) {
  const auto a = add_product("A");
  const auto b = add_product("B");
  const auto c = add_product("C");
  const auto stranger = add_product("Not on it");
  // The lines are deliberately out of id order, so that the order of the ids in the message below
  // can be told from the order on the transfer.
  const auto transfer = sent({{c, 1}, {a, 1}, {b, 1}});
  const auto id = std::to_string(transfer.id);
  const auto receive = [&](const std::vector<TransferReceiveLineInput>& lines) {
    return refusal([&] { (void)inventory::receive_transfer(*db_, transfer.id, lines, owner_); });
  };
  // The missing products are listed by ascending id, a before c, though c comes first on the
  // transfer.
  EXPECT_EQ(receive({{b, 1}}), "receive_transfer is missing line(s) for product_id(s): [" + std::to_string(a) + ", " +
                                   std::to_string(c) + "]");
  // Every real line is confirmed here, so the extra product alone causes the refusal.
  EXPECT_EQ(receive({{a, 1}, {b, 1}, {c, 1}, {stranger, 1}}),
            "product_id " + std::to_string(stranger) + " is not on transfer " + id);
  // Each refusal leaves the transfer in transit, which is why the same one can be tried again and
  // then received below.
  EXPECT_EQ(receive({{a, 1}, {b, -1}, {c, 1}}), "quantity_received cannot be negative");

  (void)inventory::receive_transfer(*db_, transfer.id, {{a, 5}, {b, 1}, {c, 1}, {a, 1}}, owner_);
  // The lines for a are 5 and then 1, and the result is 1. Creation would have added them up to 6.
  EXPECT_EQ(at(a, second_branch_id_), 1) << "a later line for a product replaces an earlier one";
  EXPECT_EQ(receive({{a, 1}, {b, 1}, {c, 1}}), "transfer " + id + " is received, not in_transit — cannot receive");
}

TEST_F(Transfers, GoodsArriveAtTheCostTheyLeftWithSoTheBookedValueHolds) {
  const auto cement = add_product("Cement", 100);
  stock(cement, head_office_id_, 10, 100);
  const auto before = booked_total();
  // The goods leave at 100 each, the average at this moment.
  const auto transfer = sent({{cement, 10}});
  // With the first ten on the road the head office holds none, so this purchase alone sets the
  // average at 300. Had the travelling goods been counted, it would be 200.
  stock(cement, head_office_id_, 10, 300, "purchase");
  ASSERT_EQ(inventory::weighted_average_cost(*db_, cement), 300) << "the purchase moved the average";
  (void)inventory::receive_transfer(*db_, transfer.id, {{cement, 10}}, owner_);

  EXPECT_EQ(count("SELECT COUNT(DISTINCT unit_cost) FROM stock_movements WHERE movement_type IN ('transfer_out', "
                  "'transfer_in')"),
            1);
  // The arrival takes the cost recorded at dispatch, not the current average of 300.
  EXPECT_EQ(count("SELECT unit_cost FROM stock_movements WHERE movement_type = 'transfer_in'"), 100);
  // The purchase adds 3,000. Receiving at 300 instead of 100 would have added another 2,000 from
  // nowhere.
  EXPECT_EQ(booked_total(), before + 10 * 300) << "only the purchase added value";
  EXPECT_EQ(inventory::weighted_average_cost(*db_, cement), 300) << "transfers never re-average";
}

}  // namespace
}  // namespace tavrio

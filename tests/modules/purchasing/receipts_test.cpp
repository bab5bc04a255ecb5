// Goods receipt and landed cost: stock enters at its landed unit cost with payable, accrual and rounding posted in
// the same step; the split of a charge over the lines; the refusals; actual bills against their estimates and the
// allocation report; and, over random receipts, the properties the ledger relies on.
#include "app/modules/purchasing/receipts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/modules/purchasing/landed_cost.hpp"
#include "tests/modules/purchasing/purchasing_fixture.hpp"

namespace tavrio {
namespace {

using accounting::SystemAccount;
using purchasing::ChargeInput;
using purchasing::LineBasis;
using testing::dec;
using testing::PostedLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for the receipt tests. A test builds an order, books goods against it, then reads stock,
// ledger lines and order status back from the same database, so a wrong figure shows up in what
// was stored and not just in a return value.
class GoodsReceipt : public testing::PurchasingFixture {
 protected:
  // Ordering by id gives the movements in the order they were written. Comparing the whole list
  // therefore checks how many movements a product has as well as what they cost.
  std::vector<Money> movement_costs(std::int64_t product) {
    std::vector<Money> costs;
    auto row = db_->query("SELECT unit_cost FROM stock_movements WHERE product_id = ? ORDER BY id", product);
    while (row.next()) costs.push_back(row.int64(0));
    return costs;
  }
  // Takes the first line without checking that it is alone. A receipt with no lines makes at(0)
  // throw, which fails the test instead of reading past the end.
  purchasing::GoodsReceivedItem only_line(std::int64_t grn_id) { return purchasing::receipt_items(*db_, grn_id).at(0); }
  // Turns a refusal into its message so that tests can compare the exact wording. A ValueError is
  // the one exception caught; another type passes through and fails the test as an unexpected
  // error.
  std::string refusal_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const ValueError& refusal) {
      return refusal.what();
    }
    // Reached when the action went through. The marker matches none of the expected messages, so a
    // missing refusal fails the comparison and says why.
    return "(no refusal)";
  }
};

// The cases share one database, but each has its own product and order, so stock, cost and
// postings read back per case do not mix.
TEST_F(GoodsReceipt, StockEntersAtItsLandedUnitCostAndTheReceiptPostsItsWholeLiability) {
  struct Case {
    const char* name;
    std::string accepted;
    std::vector<ChargeInput> charges;
    Money landed_unit_cost;
    // Stock moves in whole units while the receipt line keeps its fraction, so this can differ
    // from the accepted quantity: 2.5 accepted moves 3.
    std::int64_t units;
    // Compared as a list, so the order of the ledger lines counts too. The two numbers are the
    // debit and then the credit.
    std::vector<PostedLine> lines;
  };
  // Freight: 10 × 1,000 + 1,500 = 11,500, or 1,150 a unit with nothing left over. Duty: 3,000 +
  // 1,000 = 4,000 over 3 is cut to 1,333, so stock is worth 3,999 and the missing shilling is a
  // rounding debit. Fraction: 2.5 × 1,000 = 2,500 is owed, but 3 units enter at 1,000, so
  // inventory is 3,000 and the extra 500 is a rounding credit. In each case debits equal credits.
  const std::vector<Case> cases = {
      {"freight by value",
       "10",
       {{.kind = "freight", .amount = 1'500}},
       1'150,
       10,
       {{"inventory", 11'500, 0, "Goods received incl. estimated landed costs"},
        {"accounts_payable", 0, 10'000, "Payable to supplier"},
        {"landed_cost_accrual", 0, 1'500, "Estimated landed costs accrued"}}},
      {"a split that leaves a shilling short",
       "3",
       {{.kind = "duty", .amount = 1'000, .allocation_method = "quantity"}},
       1'333,
       3,
       {{"inventory", 3'999, 0, "Goods received incl. estimated landed costs"},
        {"rounding_difference", 1, 0, "Unit-cost rounding"},
        {"accounts_payable", 0, 3'000, "Payable to supplier"},
        {"landed_cost_accrual", 0, 1'000, "Estimated landed costs accrued"}}},
      {"a fraction moves whole units",
       "2.5",
       {},
       1'000,
       3,
       {{"inventory", 3'000, 0, "Goods received"},
        {"rounding_difference", 0, 500, "Unit-cost rounding"},
        {"accounts_payable", 0, 2'500, "Payable to supplier"}}},
  };
  for (const auto& c : cases) {
    const auto product = add_product(c.name);
    // Ordering 20 leaves room above the largest accepted quantity, 10, so the order stays open in
    // all three cases.
    const auto po = approved_order({{product, "20", 1'000}});
    const auto grn = receive(po.id, {c.accepted}, c.charges);
    EXPECT_EQ(only_line(grn.id).landed_unit_cost, c.landed_unit_cost) << c.name;
    EXPECT_EQ(stock(product), c.units) << c.name;
    // One element means exactly one movement per receipt line, even where the landed cost did not
    // divide evenly.
    EXPECT_THAT(movement_costs(product), ElementsAre(c.landed_unit_cost)) << c.name;
    // The product has this one movement behind it, so its cost price has no earlier stock to be
    // averaged with and must equal the landed unit cost.
    EXPECT_EQ(cost_price(product), c.landed_unit_cost) << c.name;
    EXPECT_EQ(posted("goods_received_note", grn.id), c.lines) << c.name;
    // The order line counts the accepted quantity with its fraction, 2.5, and not the 3 units that
    // moved into stock.
    EXPECT_EQ(items(po.id).at(0).quantity_received, dec(c.accepted)) << c.name;
    EXPECT_EQ(status_of(po.id), "partial") << c.name;
  }
  // Picks the entry of the first case, which is why both documents carry number 0001. Putting
  // other receipts before this loop would change the expected text.
  EXPECT_EQ(db_->scalar_text("SELECT description FROM journal_entries WHERE source_type = 'goods_received_note' "
                             "ORDER BY id LIMIT 1"),
            "Goods received GRN-HQ-2026-0001 against PO-HQ-2026-0001");
  EXPECT_EQ(db_->scalar_text("SELECT reason FROM stock_movements ORDER BY id LIMIT 1"),
            "GRN GRN-HQ-2026-0001 against PO-HQ-2026-0001");
}

// Going over on one line neither blocks the receipt nor closes the order while another line is
// still open.
TEST_F(GoodsReceipt, OverReceiptIsAllowedAndNotedAndFinishesTheOrder) {
  const auto cement = add_product("Cement");
  const auto nails = add_product("Nails");
  const auto po = approved_order({{cement, "10", 1'000}, {nails, "5", 100}});
  const auto first = receive(po.id, {"12", ""});
  // Cement stands at 12 of 10, but none of the 5 nails have come, so the order is not finished
  // yet.
  EXPECT_EQ(status_of(po.id), "partial");
  EXPECT_EQ(first.notes, "product " + std::to_string(cement) +
                             ": received 12 against 10 ordered (over-receipt) — allowed, not blocked");
  (void)receive(po.id, {"", "5"});
  // With 12 of 10 cement and 5 of 5 nails, both lines have reached their ordered quantity, and the
  // excess cement does not stop the order from closing.
  EXPECT_EQ(status_of(po.id), "received");
  // A finished order takes no more goods, so over-receipt is possible while the order is open and
  // not afterwards.
  EXPECT_EQ(refusal_of([&] { (void)receive(po.id, {"1", ""}); }),
            "purchase order PO-HQ-2026-0001 is received; goods can only be received against an approved order");
}

// The refusals run against one database, and the counts at the end show that none of them left
// anything behind. A successful receipt added anywhere in this test would break those counts.
TEST_F(GoodsReceipt, ReceiptsAreRefusedAgainstOrdersNotApprovedAndForLinesOutOfRange) {
  const auto cement = add_product("Cement");
  const auto pending = order({{cement, "10", 1'000}});
  EXPECT_EQ(refusal_of([&] { (void)receive(pending.id, {"1"}); }),
            "purchase order PO-HQ-2026-0001 is pending_approval; goods can only be received against an approved "
            "order");
  // Approved first and then called off, so the refusal comes from the order's present status and
  // not from a missing approval.
  const auto cancelled = approved_order({{cement, "10", 1'000}});
  (void)purchasing::reject_po(*db_, cancelled.id, "Called off", owner_);
  // Only the status part is matched, which keeps this check independent of the order's number.
  EXPECT_THAT(refusal_of([&] { (void)receive(cancelled.id, {"1"}); }), ::testing::HasSubstr("is cancelled;"));

  const auto po = approved_order({{cement, "10", 1'000}});
  const auto line = items(po.id).at(0).id;
  // A real order line, but of the pending order. It lets the test tell a line of the wrong order
  // from a line that does not exist.
  const auto other_line = items(pending.id).at(0).id;
  // Calls receive_goods directly with a hand-built line, so that bad ids, quantities, costs and
  // charges reach its checks unchanged. The order is open and approved, which leaves the input as
  // the reason for a refusal.
  auto attempt = [&](purchasing::ReceivedLineInput input, std::vector<ChargeInput> charges = {}) {
    return refusal_of([&] { (void)purchasing::receive_goods(*db_, po.id, {input}, std::nullopt, owner_, charges); });
  };
  EXPECT_EQ(refusal_of([&] { (void)purchasing::receive_goods(*db_, po.id, {}, std::nullopt, owner_); }),
            "receive_goods requires at least one line");
  EXPECT_EQ(refusal_of([&] { (void)purchasing::receive_goods(*db_, 9'999, {{.po_item_id = line}}, {}, owner_); }),
            "unknown po_id: 9999");
  // The line id exists, so looking it up is not enough: it has to belong to the order being
  // received.
  EXPECT_EQ(attempt({.po_item_id = other_line, .quantity_received = dec("1")}),
            "po_item_id " + std::to_string(other_line) + " does not belong to PO " + std::to_string(po.id));
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("-1")}),
            "received and rejected quantities cannot be negative");
  // The two quantities are checked separately. Adding them first would give 0 here and let the
  // negative rejection through.
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("1"), .quantity_rejected = dec("-1")}),
            "received and rejected quantities cannot be negative");
  // Four decimals are refused and not rounded, so what is stored is what was entered.
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("2.0005")}), "quantities have at most three decimals");
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("1"), .unit_cost = -5}),
            "unit costs cannot be negative");
  // Charges are checked in the same call as the lines, so a bad charge refuses the whole receipt
  // although its goods line is valid.
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("1")}, {{.kind = "bribe", .amount = 1}}),
            "unsupported landed-cost kind: bribe");
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("1")},
                    {{.kind = "freight", .amount = 1, .allocation_method = "mood"}}),
            "unsupported allocation method: mood");
  EXPECT_EQ(attempt({.po_item_id = line, .quantity_received = dec("1")}, {{.kind = "freight", .amount = -1}}),
            "a landed-cost charge must be a whole, non-negative UGX amount");
  // Holds after every refusal above: no receipt row was kept, not even where the lines were good
  // and the charge was bad.
  EXPECT_EQ(count("goods_received_notes"), 0);
  // The number series has not been started either, so a refused receipt uses up no number and
  // leaves no gap.
  EXPECT_EQ(count("document_sequences WHERE key = 'grn'"), 0);
}

// A unit cost on the received line takes the place of the order's price for this receipt, 1,100
// against 1,000, without rewriting what was agreed on the order.
TEST_F(GoodsReceipt, AGivenUnitCostIsTheReceiptsAndTheOrderLineKeepsItsPrice) {
  const auto cement = add_product("Cement");
  const auto po = approved_order({{cement, "10", 1'000}});
  const auto grn = purchasing::receive_goods(
      *db_, po.id,
      {{.po_item_id = items(po.id).at(0).id, .quantity_received = dec("4"), .quantity_rejected = dec("1"),
        .unit_cost = 1'100, .batch_number = "B-7", .expiry_date = "2027-01-31", .rejection_reason = "Torn bag"}},
      "DN-55", owner_);
  const auto line = only_line(grn.id);
  EXPECT_EQ(line.unit_cost, 1'100);
  EXPECT_EQ(line.quantity_rejected, dec("1"));
  EXPECT_EQ(line.expiry_date, "2027-01-31");
  EXPECT_EQ(grn.delivery_note_ref, "DN-55");
  // The agreed price has to survive, because the price-variance report compares it with the
  // received cost.
  EXPECT_EQ(items(po.id).at(0).unit_cost, 1'000);
  // The rejected unit is recorded on the line but does not enter stock: 4 and not 5.
  EXPECT_EQ(stock(cement), 4);
}

// With nothing accepted there is no line to carry the freight, so the estimate is stored without
// allocations and no accrual is posted for it.
TEST_F(GoodsReceipt, AnAllRejectedReceiptRecordsItsEstimatesAndMovesAndPostsNothing) {
  const auto cement = add_product("Cement");
  const auto po = approved_order({{cement, "10", 1'000}});
  const auto grn = receive(po.id, {"0"}, {{.kind = "freight", .amount = 1'500}});
  EXPECT_EQ(count("landed_cost_charges WHERE status = 'estimated'"), 1);
  EXPECT_EQ(count("landed_cost_allocations"), 0);
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_THAT(posted("goods_received_note", grn.id), IsEmpty());
  // Zero accepted is no progress on the order, so it does not become partial.
  EXPECT_EQ(status_of(po.id), "approved");

  // Nothing was accrued, so the real bill is variance in full.
  const auto estimate = db_->scalar_int64("SELECT id FROM landed_cost_charges").value();
  // Although the bill matches the estimate to the shilling, the estimate was never accrued, and
  // the posting depends on the accrual.
  const auto actual = purchasing::record_actual(*db_, grn.id, {.estimate_id = estimate, .kind = "freight",
                                                               .amount = 1'500}, owner_);
  // The memo says "above estimate" because the difference is taken from the accrued amount: 1,500
  // − 0 = 1,500. The outer parentheses keep the commas of the braced list from being read as
  // separate macro arguments.
  EXPECT_EQ(posted("landed_cost_actual", actual.id),
            (std::vector<PostedLine>{{"purchase_price_variance", 1'500, 0, "freight above estimate"},
                                     {"accounts_payable", 0, 1'500, "freight bill"}}));
}

// Without an order the caller supplies supplier, branch and unit cost. The rounding works as on an
// order: 2.5 × 1,000 = 2,500 is owed, 3 units worth 3,000 enter stock, and 500 is credited to
// rounding.
TEST_F(GoodsReceipt, ADirectReceiptPostsTheWholeUnitsItMovedWithTheRounding) {
  const auto cement = add_product("Cement");
  const auto grn = purchasing::receive_goods_without_po(
      *db_, supplier_, head_office_id_, {{.product_id = cement, .quantity_received = dec("2.5"), .unit_cost = 1'000}},
      std::nullopt, owner_);
  EXPECT_EQ(grn.po_id, std::nullopt);
  EXPECT_EQ(stock(cement), 3);
  EXPECT_EQ(posted("goods_received_note", grn.id),
            (std::vector<PostedLine>{{"inventory", 3'000, 0, "Goods received (no PO)"},
                                     {"rounding_difference", 0, 500, "Unit-cost rounding"},
                                     {"accounts_payable", 0, 2'500, "Payable to supplier"}}));
  // The query needs no filter because this receipt made the one movement in the database. The
  // refused calls come after it.
  EXPECT_EQ(db_->scalar_text("SELECT reason FROM stock_movements"), "GRN GRN-HQ-2026-0001 (no PO)");
  EXPECT_THROW((void)purchasing::receive_goods_without_po(*db_, supplier_, head_office_id_, {}, std::nullopt, owner_),
               ValueError);
  EXPECT_THROW((void)purchasing::receive_goods_without_po(
                   *db_, supplier_, head_office_id_,
                   {{.product_id = cement, .quantity_received = dec("1"), .unit_cost = -1}}, std::nullopt, owner_),
               ValueError);
}

// ---- Splitting a charge

std::vector<LineBasis> equal_lines(std::size_t count) {
  std::vector<LineBasis> lines;
  for (std::size_t i = 0; i < count; ++i) {
    // The lines tie on quantity and on value, so shares differ only through the leftover
    // shillings. Ids rise from 1, which makes the winner of a tie predictable. No weight is set,
    // so these lines do not suit the weight method.
    lines.push_back({.grn_item_id = static_cast<std::int64_t>(i + 1), .product_id = 1, .quantity = dec("1"), .value = 10});
  }
  return lines;
}

// Drops the ids and keeps the shares. A std::map runs in key order, so the list follows the line
// ids and can be compared with a plain vector.
std::vector<Money> shares_of(const std::map<std::int64_t, Money>& shares) {
  std::vector<Money> list;
  for (const auto& [id, share] : shares) list.push_back(share);
  return list;
}

// Shares are first cut to whole shillings, then the remainder is handed out one shilling at a
// time. For 100 over 6 lines each gets 16, which makes 96, and the 4 left over go to the first
// four lines. For 2 over 4 lines everything is cut to 0 and two lines get 1.
TEST(LandedCostSplit, TheLargestRemaindersTakeTheShillingsLeftOver) {
  struct Case {
    Money amount;
    std::size_t lines;
    std::vector<Money> shares;
  };
  const std::vector<Case> cases = {{1'000, 3, {334, 333, 333}},
                                   {10, 3, {4, 3, 3}},
                                   {2, 4, {1, 1, 0, 0}},
                                   {100, 6, {17, 17, 17, 17, 16, 16}},
                                   {0, 3, {0, 0, 0}}};
  // A charge of 0 still gives one entry per line, each of them 0.
  for (const auto& c : cases) {
    EXPECT_EQ(shares_of(purchasing::allocate(c.amount, equal_lines(c.lines), "quantity")), c.shares) << c.amount;
  }
  // No lines gives an empty result and no refusal, even though 500 is left unplaced.
  EXPECT_TRUE(purchasing::allocate(500, {}, "value").empty());

  // Among equal fractions the larger basis wins first.
  auto lines = equal_lines(2);
  lines[1].quantity = dec("3");
  // The exact shares are 0.25 and 0.75. Both are cut to 0, and the one shilling goes to the second
  // line.
  EXPECT_EQ(shares_of(purchasing::allocate(1, lines, "quantity")), (std::vector<Money>{0, 1}));
}

// A weight split is refused as soon as one product lacks a weight, and the message names those
// products in ascending order although the lines hold 7 before 3. Product 9 has a weight and is
// not named.
TEST(LandedCostSplit, WeightNeedsAWeightOnEveryProductAndABasisMustExist) {
  std::vector<LineBasis> lines = {{.grn_item_id = 1, .product_id = 7, .quantity = dec("2"), .value = 0},
                                  {.grn_item_id = 2, .product_id = 3, .quantity = dec("1"), .value = 0},
                                  {.grn_item_id = 3, .product_id = 9, .quantity = dec("1"), .value = 0,
                                   .weight = dec("2.5")}};
  try {
    (void)purchasing::allocate(100, lines, "weight");
    // Reached only if allocate returned normally. Without it the test would pass when no refusal
    // came.
    ADD_FAILURE();
  } catch (const ValueError& refusal) {
    EXPECT_EQ(std::string(refusal.what()),
              "weight allocation needs a weight on every product; missing for product(s) [3, 7]");
  }
  // The values are all 0, so there is no total to divide by. The split is refused instead of
  // falling back to another method.
  try {
    (void)purchasing::allocate(100, lines, "value");
    ADD_FAILURE();
  } catch (const ValueError& refusal) {
    EXPECT_EQ(std::string(refusal.what()), "cannot allocate by value: the lines have no value");
  }
  lines[0].weight = dec("1");
  lines[1].weight = dec("1");
  // Weight counts per unit, so the bases are 2 × 1, 1 × 1 and 1 × 2.5, in total 5.5. The exact
  // shares 36.36, 18.18 and 45.45 are cut to 99 together, and the third line has the largest
  // fraction and takes the last shilling.
  EXPECT_EQ(shares_of(purchasing::allocate(100, lines, "weight")), (std::vector<Money>{36, 18, 46}));
}

TEST(LandedCostSplit, RandomSharesAreNeverNegativeWithinAShillingOfExactAndSumToTheCharge) {
  // A fixed seed makes a failing round repeatable with the same standard library. The
  // distributions may give other values under another one.
  std::mt19937_64 random(41);
  for (int round = 0; round < 500; ++round) {
    const auto count = std::uniform_int_distribution<std::size_t>(1, 8)(random);
    std::vector<LineBasis> lines;
    for (std::size_t i = 0; i < count; ++i) {
      // Quantities are drawn in thousandths, the finest step a receipt accepts, and multiplied by
      // 1,000 to get millionths: 2,500 becomes 2.5. The lower bound of 1, here and for value and
      // weight, keeps every basis above zero.
      const auto thousandths = std::uniform_int_distribution<std::int64_t>(1, 50'000)(random);
      lines.push_back({.grn_item_id = static_cast<std::int64_t>(i + 1),
                       .product_id = static_cast<std::int64_t>(i + 1),
                       .quantity = Decimal::from_millionths(thousandths * 1'000),
                       .value = std::uniform_int_distribution<Money>(1, 5'000'000)(random),
                       .weight = Decimal::from_millionths(std::uniform_int_distribution<std::int64_t>(1, 90'000)(random) *
                                                          1'000)});
    }
    const auto amount = std::uniform_int_distribution<Money>(0, 10'000'000)(random);
    // The remainder takes the rounds through three methods in turn, so each gets about a third of
    // the 500 rounds.
    const auto method = purchasing::METHODS[static_cast<std::size_t>(round % 3)];
    const auto shares = purchasing::allocate(amount, lines, method);
    Money sum = 0;
    for (const auto& [id, share] : shares) sum += share;
    // The sum must match exactly, because a lost or extra shilling would leave the ledger entry
    // out of balance.
    ASSERT_EQ(sum, amount);
    // Within one shilling of exact: |share × total − amount × basis| < total.
    std::vector<long double> bases;
    // Rebuilds each line's basis independently of allocate. The millionths scale does not matter,
    // since only basis / total is used. Amount × basis can reach about 4.5 × 10^22 in the weight
    // case, beyond a 64-bit integer, hence long double.
    for (const auto& line : lines) {
      const long double quantity = static_cast<long double>(line.quantity.millionths());
      bases.push_back(method == "quantity" ? quantity
                      : method == "value"  ? static_cast<long double>(line.value)
                                           : quantity * static_cast<long double>(line.weight->millionths()));
    }
    const auto total = std::accumulate(bases.begin(), bases.end(), 0.0L);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // at() throws for a missing id, so a line whose share is 0 must still have its entry.
      const auto share = shares.at(lines[i].grn_item_id);
      ASSERT_GE(share, 0);
      ASSERT_LT(std::abs(static_cast<long double>(share) - static_cast<long double>(amount) * bases[i] / total), 1.0L);
    }
  }
}

// The same four products are received twelve times at changing costs, fractions and freight, so
// rounding has many chances to add up. The ledger and the stock value must still agree to the
// shilling.
TEST_F(GoodsReceipt, AfterAnyMixOfReceiptsTheBookedValueEqualsTheInventoryBalance) {
  std::mt19937_64 random(7);
  std::vector<std::int64_t> products;
  for (int i = 0; i < 4; ++i) products.push_back(add_product("Product " + std::to_string(i)));
  for (int round = 0; round < 12; ++round) {
    std::vector<Line> lines;
    std::vector<std::string> received;
    for (const auto product : products) {
      const auto cost = std::uniform_int_distribution<Money>(1, 5'000)(random);
      lines.push_back({product, "20", cost});
      // Gives a quantity from 0.000 to 9.000 with three decimals: 2500 / 1000.0 prints as 2.500000
      // and is cut to 2.500. Five characters are enough only while there is a single digit before
      // the point.
      received.push_back(std::to_string(std::uniform_int_distribution<int>(0, 9'000)(random) / 1000.0).substr(0, 5));
    }
    const auto po = approved_order(lines);
    const auto method = purchasing::METHODS[static_cast<std::size_t>(round % 2)];
    const auto amount = std::uniform_int_distribution<Money>(0, 3'000)(random);
    (void)receive(po.id, received, {{.kind = "freight", .amount = amount, .allocation_method = std::string(method)}});
  }
  // SUM over no rows is NULL, and COALESCE turns that into 0 so that value() has something to
  // return.
  const auto booked =
      db_->scalar_int64("SELECT COALESCE(SUM(booked_value), 0) FROM inventory WHERE branch_id = ?", head_office_id_)
          .value();
  EXPECT_EQ(booked, balance(SystemAccount::INVENTORY));
}

// ---- Actual bills

class LandedCostActuals : public GoodsReceipt {
 protected:
  // The base must be set up first, since the products and the order need its database. The receipt
  // accrues 1,500 freight and 400 duty, so cement lands at (10,000 + 1,900) / 10 = 1,190.
  void SetUp() override {
    GoodsReceipt::SetUp();
    cement_ = add_product("Cement");
    const auto po = approved_order({{cement_, "10", 1'000}});
    grn_ = receive(po.id, {"10"}, {{.kind = "freight", .amount = 1'500, .reference = "EST-1"},
                                   {.kind = "duty", .amount = 400, .allocation_method = "quantity"}})
               .id;
    // Looking a charge up by kind works here because there is one row of each kind. Actual bills
    // are stored in the same table, so the ids are read before a test adds any.
    freight_ = db_->scalar_int64("SELECT id FROM landed_cost_charges WHERE kind = 'freight'").value();
    duty_ = db_->scalar_int64("SELECT id FROM landed_cost_charges WHERE kind = 'duty'").value();
  }
  // Records a bill on the fixture's receipt. Without an estimate it stands for a cost nobody
  // foresaw. The input is passed on unchecked, so tests can provoke refusals with it.
  purchasing::LandedCostCharge actual(std::optional<std::int64_t> estimate, const std::string& kind, Money amount,
                                      std::optional<std::string> reference = std::nullopt) {
    return purchasing::record_actual(
        *db_, grn_, {.estimate_id = estimate, .kind = kind, .amount = amount, .reference = reference}, owner_);
  }
  std::int64_t cement_ = 0;
  std::int64_t grn_ = 0;
  std::int64_t freight_ = 0;
  std::int64_t duty_ = 0;
};

// Four bills are booked in turn: above the estimate, at zero, without an estimate, and at zero
// without an estimate.
TEST_F(LandedCostActuals, AnActualClearsItsAccrualAndTheDifferenceGoesToVariance) {
  const auto cost_before = cost_price(cement_);
  const auto above = actual(freight_, "freight", 1'800, "INV-9");
  // The accrual is cleared by the estimated 1,500, the supplier is owed the billed 1,800, and the
  // 300 between them is variance.
  EXPECT_EQ(posted("landed_cost_actual", above.id),
            (std::vector<PostedLine>{{"landed_cost_accrual", 1'500, 0, "Clear accrued freight"},
                                     {"purchase_price_variance", 300, 0, "freight above estimate"},
                                     {"accounts_payable", 0, 1'800, "freight bill INV-9"}}));
  EXPECT_TRUE(above.journal_entry_id);
  // A bill of 0 closes an estimate that came to nothing: the 400 accrued is released to variance,
  // and no payable line of 0 is written.
  const auto none = actual(duty_, "duty", 0);
  EXPECT_EQ(posted("landed_cost_actual", none.id),
            (std::vector<PostedLine>{{"landed_cost_accrual", 400, 0, "Clear accrued duty"},
                                     {"purchase_price_variance", 0, 400, "duty below estimate"}}));
  const auto alone = actual(std::nullopt, "handling", 500);
  EXPECT_EQ(posted("landed_cost_actual", alone.id),
            (std::vector<PostedLine>{{"purchase_price_variance", 500, 0, "handling above estimate"},
                                     {"accounts_payable", 0, 500, "handling bill"}}));
  const auto nothing = actual(std::nullopt, "other", 0);
  // No accrual to clear, nothing owed and no difference, so there is no journal entry and the
  // charge keeps an empty entry id.
  EXPECT_THAT(posted("landed_cost_actual", nothing.id), IsEmpty());
  EXPECT_FALSE(nothing.journal_entry_id);
  // The receipt accrued 1,900, and the two reconciled bills cleared 1,500 and 400.
  EXPECT_EQ(balance(SystemAccount::LANDED_COST_ACCRUAL), 0);
  // Late bills go to variance and do not revalue stock that has already entered at its estimated
  // cost.
  EXPECT_EQ(cost_price(cement_), cost_before);
  // Only estimates are spread over the receipt lines. An actual is not, or the landed cost of a
  // line would count the same charge twice.
  EXPECT_EQ(count("landed_cost_allocations a JOIN landed_cost_charges c ON c.id = a.charge_id "
                  "WHERE c.status = 'actual'"),
            0);
}

TEST_F(LandedCostActuals, AnEstimateIsReconciledOnceAndOnlyOnItsOwnReceipt) {
  const auto first = actual(freight_, "freight", 1'500);
  // A second bill would clear the same accrual again. The message names the estimate and the
  // actual that closed it.
  EXPECT_EQ(refusal_of([&] { (void)actual(freight_, "freight", 1'500); }),
            "estimate #" + std::to_string(freight_) + " has already been reconciled by actual #" +
                std::to_string(first.id));
  // This id is a charge on the same receipt, but it is itself an actual, so it cannot serve as an
  // estimate. An id that does not exist gets the same answer.
  EXPECT_EQ(refusal_of([&] { (void)actual(first.id, "freight", 1); }),
            "the estimate must be an estimated charge on the same receipt");
  EXPECT_EQ(refusal_of([&] { (void)actual(9'999, "freight", 1); }),
            "the estimate must be an estimated charge on the same receipt");
  EXPECT_EQ(refusal_of([&] { (void)purchasing::record_actual(*db_, 9'999, {.kind = "freight"}, owner_); }),
            "unknown grn_id: 9999");
  EXPECT_EQ(refusal_of([&] { (void)actual(std::nullopt, "freight", -1); }),
            "a landed-cost charge must be a whole, non-negative UGX amount");
}

// Freight has been billed, duty has not, and handling had no estimate, which gives one row of each
// sort.
TEST_F(LandedCostActuals, TheReportShowsEstimatesWithTheirActualsThenTheActualsAlone) {
  (void)actual(freight_, "clearing", 1'800, "INV-9");
  const auto alone = actual(std::nullopt, "handling", 500);
  const auto result = purchasing::report(*db_, grn_);
  ASSERT_EQ(result.charges.size(), 3u);
  // The bill was recorded as "clearing", yet the row keeps the kind of its estimate. The
  // reference, in contrast, is the bill's INV-9 and not EST-1.
  EXPECT_EQ(result.charges[0].kind, "freight");
  EXPECT_EQ(result.charges[0].actual, 1'800);
  EXPECT_EQ(result.charges[0].variance, 300);
  EXPECT_EQ(result.charges[0].reference, "INV-9");
  EXPECT_EQ(result.charges[1].charge_id, duty_);
  // No value means not billed yet, which is different from a bill of 0.
  EXPECT_EQ(result.charges[1].actual, std::nullopt);
  EXPECT_EQ(result.charges[1].variance, std::nullopt);
  EXPECT_EQ(result.charges[2].charge_id, alone.id);
  EXPECT_EQ(result.charges[2].estimated, 0);
  EXPECT_EQ(result.total_estimated, 1'900);
  EXPECT_EQ(result.total_actual, 2'300);
  // 300 for freight plus 500 for handling. It is not 2,300 − 1,900 = 400, because the unbilled
  // duty has no variance yet.
  EXPECT_EQ(result.total_variance, 800);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0].product_name, "Cement");
  EXPECT_EQ(result.lines[0].supplier_cost, 10'000);
  // The estimates alone, 1,500 + 400. The bills of 1,800 and 500 change neither this nor the unit
  // cost of 1,190.
  EXPECT_EQ(result.lines[0].landed_cost, 1'900);
  EXPECT_EQ(result.lines[0].landed_unit_cost, 1'190);
  EXPECT_EQ(result.lines[0].by_charge, (std::map<std::int64_t, Money>{{freight_, 1'500}, {duty_, 400}}));
}

}  // namespace
}  // namespace tavrio

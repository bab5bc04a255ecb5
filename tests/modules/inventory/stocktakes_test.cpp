// Manual adjustments and stock takes with their postings: the movement and the entry of an adjustment, the start,
// the counts, the variance report and the approval, directly and through the approval queue; and what the
// notification loop and the month-end checklist read of them.
#include "app/modules/inventory/stocktakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/approvals/rules.hpp"
#include "app/core/ports/stock_value.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/modules/accounting/ledger.hpp"
#include "app/modules/accounting/period_close.hpp"
#include "app/modules/accounting/tables.hpp"
#include "app/modules/inventory/adjustments.hpp"
#include "main/modules.hpp"
#include "tests/modules/inventory/stock_fixture.hpp"

namespace tavrio {
namespace {

using accounting::SystemAccount;
using inventory::adjust_stock;
using inventory::approve_stocktake;
using inventory::start_stocktake;
using inventory::stocktake_variance_report;
using inventory::submit_count;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One journal line as the tests compare them.
struct Line {
  std::int64_t account_id;
  Money debit;
  Money credit;
  std::string description;
  // The memberwise comparison lets ElementsAre check whole lines, so a wrong side or description
  // fails just as a wrong amount does.
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this through the namespace of Line, so it has to stay beside it. It makes a
// failed comparison print the fields.
void PrintTo(const Line& line, std::ostream* out) {
  *out << "{" << line.account_id << ", " << line.debit << ", " << line.credit << ", " << line.description << "}";
}

// The fixed day behind the expected numbers (2026), entry dates and the period 2026-07; changing
// it means changing those texts too.
constexpr auto kToday = std::chrono::year(2026) / std::chrono::July / 15;

// The tests call the functions directly on the fixture's one open session. The ledger is not part
// of the set-up: a test that expects entries calls keep_books first, and one that leaves it out
// shows what happens without books.
class StockTakes : public testing::StockFixture {
 protected:
  void SetUp() override {
    // The clock is fixed before the base set-up and released only after the base tear-down, so
    // whatever either of them reads from it is the fixed time.
    set_clock(clock_);
    StockFixture::SetUp();
  }
  void TearDown() override {
    StockFixture::TearDown();
    // Takes the test's clock out again, so that it does not stay in force for tests that run later
    // in the same process.
    set_clock(nullptr);
  }

  // The business's ledger with its default chart and role accounts.
  void keep_books() { accounting::seed_accounting(*db_, business_id_, kToday); }
  // Needs keep_books first, since the role accounts come from the seeded chart.
  std::int64_t account(SystemAccount role) { return accounting::resolve_system_account(*db_, business_id_, role); }

  // The text is pasted after FROM, so a caller can pass a table together with its WHERE clause.
  std::int64_t count(const std::string& from) { return db_->scalar_int64("SELECT COUNT(*) FROM " + from).value(); }
  std::int64_t entries() { return count("journal_entries WHERE source_module = 'inventory'"); }
  // Reads the lines of the entry with the highest id, in line_order, which the ElementsAre checks
  // rely on. Without any entry MAX gives NULL, no line matches it and the result is empty.
  std::vector<Line> lines_of_last_entry() {
    std::vector<Line> lines;
    auto row = db_->query(
        "SELECT account_id, debit, credit, COALESCE(description, '') FROM journal_lines WHERE entry_id = "
        "(SELECT MAX(id) FROM journal_entries) ORDER BY line_order");
    while (row.next()) lines.push_back({row.int64(0), row.int64(1), row.int64(2), row.text(3)});
    return lines;
  }
  std::int64_t stock(std::int64_t product, std::int64_t branch = 0) {
    // 0 stands for the head office, because a member such as head_office_id_ cannot be a default
    // argument in C++.
    return inventory::current_stock(*db_, product, branch == 0 ? head_office_id_ : branch);
  }
  // Moves the product's stock at the head office to the quantity.
  void stock_up(std::int64_t product, std::int64_t quantity) {
    (void)move(product, head_office_id_, "purchase", quantity - stock(product),
               inventory::weighted_average_cost(*db_, product));
  }
  std::string status_of(std::int64_t stocktake) {
    return db_->scalar_text("SELECT status FROM stock_takes WHERE id = ?", stocktake).value();
  }
  std::int64_t line_id(std::int64_t stocktake, std::int64_t product) {
    return db_
        ->scalar_int64("SELECT id FROM stock_take_items WHERE stocktake_id = ? AND product_id = ?", stocktake, product)
        .value();
  }

  // A rule asking a role of its own to sign off every stock take worth more than the threshold; the role's one
  // holder.
  User require_sign_off_above(Money threshold) {
    db_->execute("INSERT INTO roles (business_id, role_name) VALUES (?, 'Stock approvers')", business_id_);
    // The id has to be read before create_rule runs, since a further insert on the session would
    // change it.
    const auto approvers = db_->last_insert_rowid();
    (void)approvals::create_rule(*db_,
                                 {.entity_type = "stocktake",
                                  .condition_field = "amount",
                                  .operator_ = ">",
                                  .threshold_value = threshold,
                                  .approver_role_id = approvers},
                                 owner_);
    // The approver never signs in here; the tests hand the loaded user straight to the approval
    // engine, so the password hash need not be a real one.
    db_->execute("INSERT INTO users (business_id, first_name, last_name, username, password_hash, role_id) "
                 "VALUES (?, 'Peter', 'Okello', 'okello', 'not a hash', ?)",
                 business_id_, approvers);
    return load_user(*db_, db_->last_insert_rowid()).value();
  }

  // Shared with the code under test through set_clock, so moving this object on also moves the
  // time that the stock takes see. It starts at noon, which is the 12:00:00 in the expected texts.
  std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(std::chrono::sys_days{kToday} +
                                                                    std::chrono::hours(12));
};

// ---- Adjustments

TEST_F(StockTakes, AnAdjustmentPostsItsGainOrLossAtCostAndNothingWithoutAValue) {
  keep_books();
  const auto cement = add_product("Cement 50kg", 1'000);
  const auto free_sample = add_product("Free sample", 0);
  // stock_up only records a movement and posts nothing, so the entries counted below come from
  // adjust_stock alone.
  stock_up(cement, 9);
  stock_up(free_sample, 4);
  const auto inventory = account(SystemAccount::INVENTORY);
  const auto gain = account(SystemAccount::STOCK_GAIN);
  const auto loss = account(SystemAccount::STOCK_LOSS);

  // The quantity given is the new stock, not the change: 9 to 9 gives a change of 0, yet a
  // movement is still returned.
  const auto unchanged = adjust_stock(*db_, cement, head_office_id_, 9, "Counted", owner_);
  EXPECT_EQ(unchanged.quantity_change, 0);
  EXPECT_EQ(unchanged.movement_type, "adjustment");
  // 4 to 1 is a change of -3, but at cost 0 it is worth nothing and there is no amount to post.
  const auto free = adjust_stock(*db_, free_sample, head_office_id_, 1, "Gave away", owner_);
  EXPECT_EQ(free.quantity_change, -3);
  EXPECT_EQ(entries(), 0) << "a change of 0 and a product at cost 0 post nothing";

  const auto found = adjust_stock(*db_, cement, head_office_id_, 12, "Found in store", owner_);
  EXPECT_EQ(found.quantity_change, 3);
  EXPECT_EQ(found.balance_after, 12);
  EXPECT_EQ(found.unit_cost, 1'000);
  // 9 to 12 is 3 units at 1,000. A gain debits the inventory account and credits the gain account
  // with 3,000.
  EXPECT_THAT(lines_of_last_entry(), ElementsAre(Line{inventory, 3'000, 0, "Stock adjustment (gain)"},
                                                 Line{gain, 0, 3'000, "Stock adjustment (gain)"}));
  auto entry = db_->query(
      "SELECT source_module, source_type, source_id, entry_date, description, branch_id, created_by "
      "FROM journal_entries ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(entry.next());
  EXPECT_EQ(entry.text(0), "inventory");
  EXPECT_EQ(entry.text(1), "stock_movement");
  // The entry points back to its movement, so each posting can be traced to the change behind it.
  EXPECT_EQ(entry.int64(2), found.id);
  EXPECT_EQ(entry.text(3), "2026-07-15");
  EXPECT_EQ(entry.text(4), "Stock adjustment: Found in store");
  EXPECT_EQ(entry.int64(5), head_office_id_);

  (void)adjust_stock(*db_, cement, head_office_id_, 10, "Damaged", owner_);
  // 12 to 10 is worth 2,000 the other way round: the loss account is debited and the inventory
  // account credited.
  EXPECT_THAT(lines_of_last_entry(), ElementsAre(Line{loss, 2'000, 0, "Stock adjustment (loss)"},
                                                 Line{inventory, 0, 2'000, "Stock adjustment (loss)"}));
  // Counted before the next adjustment, so these are the gain and the loss alone.
  EXPECT_EQ(entries(), 2);

  // The target may lie below zero: from 10 to -1 the change is -11, and the balance is kept as -1.
  const auto below_zero = adjust_stock(*db_, cement, head_office_id_, -1, "Oversold", owner_);
  EXPECT_EQ(below_zero.balance_after, -1);
}

TEST_F(StockTakes, WithoutBooksTheMovementStaysAndAClosedPeriodRefusesTheWholeAdjustment) {
  const auto cement = add_product("Cement 50kg", 1'000);
  (void)adjust_stock(*db_, cement, head_office_id_, 5, "Opening count", owner_);
  EXPECT_EQ(stock(cement), 5);
  // With no chart seeded there is nowhere to post, and the adjustment goes through without an
  // entry instead of failing.
  EXPECT_EQ(count("journal_entries"), 0);

  keep_books();
  // Only the month of the fixed day is closed, the one the adjustment's entry would be dated in.
  db_->execute("UPDATE fiscal_periods SET status = 'closed' WHERE business_id = ? AND period_name = '2026-07'",
               business_id_);
  // adjust_stock works inside the caller's transaction, so the caller has to undo it when it
  // throws. The savepoint does that here, and the stock is back at 5.
  auto savepoint = db_->savepoint();
  EXPECT_THROW((void)adjust_stock(*db_, cement, head_office_id_, 8, "Found", owner_), accounting::PeriodClosed);
  savepoint.rollback();
  EXPECT_EQ(stock(cement), 5);
}

// ---- Starting

TEST_F(StockTakes, AStartHasALineForEveryActiveTrackedProductAndItsNumberAtTheBranch) {
  // Two products belong in the stock take and three do not, each for one reason: it is inactive,
  // its stock is not tracked, or it belongs to another business.
  const auto cement = add_product("Cement 50kg", 1'000);
  const auto nails = add_product("Roofing nails", 50);
  const auto retired = add_product("Old paint", 10);
  const auto service = add_product("Delivery", 0);
  const auto theirs = add_product("Mbale cement", 10, std::nullopt, other_business_id_);
  db_->execute("UPDATE products SET is_active = 0 WHERE id = ?", retired);
  db_->execute("UPDATE products SET track_stock = 0 WHERE id = ?", service);
  // Cement has its stock here, while the nails below get theirs at the second branch. The nails
  // therefore still need a line, with 0, as the system quantity is that of the branch being
  // counted.
  stock_up(cement, 7);
  (void)move(nails, second_branch_id_, "adjustment", 40, 50);

  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  EXPECT_EQ(stocktake.status, "counting");
  // The number is made of STK, the branch's code, the year and a count that runs within the
  // branch.
  EXPECT_EQ(stocktake.stocktake_number, "STK-HQ-2026-0001");
  EXPECT_EQ(stocktake.started_by, owner_id_);
  EXPECT_EQ(stocktake.started_at, "2026-07-15 12:00:00.000000");
  std::vector<std::pair<std::int64_t, std::int64_t>> lines;
  // Ordering by id gives the lines in the order they were written.
  auto row = db_->query("SELECT product_id, system_quantity FROM stock_take_items WHERE stocktake_id = ? ORDER BY id",
                        stocktake.id);
  while (row.next()) lines.emplace_back(row.int64(0), row.int64(1));
  EXPECT_THAT(lines, ElementsAre(std::pair{cement, 7}, std::pair{nails, 0}))
      << "not " << retired << ", " << service << " or " << theirs;
}

TEST_F(StockTakes, ASecondStartWaitsForTheFirstUnlessItIsStale) {
  // The business has no products in this test, so a stock take without lines can be started and
  // still blocks the next one.
  const auto first = start_stocktake(*db_, head_office_id_, owner_);
  const auto elsewhere = start_stocktake(*db_, second_branch_id_, owner_);
  EXPECT_EQ(elsewhere.stocktake_number, "STK-WDG-2026-0001") << "another branch's count does not matter";
  try {
    (void)start_stocktake(*db_, head_office_id_, owner_);
    FAIL() << "a second start was accepted";
  } catch (const ValueError& refusal) {
    // Both sides are C strings here, so EXPECT_STREQ is needed to compare the text rather than the
    // pointers. The start time is shown without its fraction of a second.
    EXPECT_STREQ(refusal.what(),
                 "a stock take (STK-HQ-2026-0001) is already in progress for this branch (started 2026-07-15 "
                 "12:00:00) — complete or wait for it to expire before starting another");
  }

  // Exactly 48 hours still count as in progress; the further hour below goes past the limit, so
  // the next start is accepted.
  clock_->set(clock_->now() + std::chrono::hours(48));
  EXPECT_THROW((void)start_stocktake(*db_, head_office_id_, owner_), ValueError) << "48 hours are not yet stale";
  clock_->set(clock_->now() + std::chrono::hours(1));
  const auto second = start_stocktake(*db_, head_office_id_, owner_);
  // The expired stock take keeps its number, so the new one gets 0002.
  EXPECT_EQ(second.stocktake_number, "STK-HQ-2026-0002");
  EXPECT_EQ(status_of(first.id), "expired");
  // Age alone changes no status: a stale stock take is only marked expired by the next start at
  // the same branch.
  EXPECT_EQ(status_of(elsewhere.id), "counting") << "as stale, but nothing started at its own branch";
}

// ---- Counting

TEST_F(StockTakes, ARecountReplacesTheCountAndEachCountIsAgainstTheStockThen) {
  const auto cement = add_product("Cement 50kg", 1'000);
  stock_up(cement, 10);
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);

  const auto first = submit_count(*db_, stocktake.id, cement, 7, owner_);
  EXPECT_EQ(first.counted_quantity, 7);
  // The variance is the count minus the stock: 7 - 10 = -3.
  EXPECT_EQ(first.variance, -3);
  EXPECT_FALSE(first.recount_done);

  (void)move(cement, head_office_id_, "sale", -2, 1'000);
  // The sale has lowered the stock to 8, so counting 9 now gives +1. Measured against the 10 of
  // the start it would be -1, and the sale would be taken for a loss.
  const auto recount = submit_count(*db_, stocktake.id, cement, 9, owner_);
  EXPECT_EQ(recount.counted_quantity, 9);
  EXPECT_EQ(recount.variance, 1) << "against the 8 in stock at the recount, not the 10 of the start";
  EXPECT_TRUE(recount.recount_done);
  // A recount overwrites the product's line, so the first count of 7 is gone.
  EXPECT_EQ(count("stock_take_items WHERE counted_quantity IS NOT NULL"), 1);
}

TEST_F(StockTakes, CountsAreRefusedWithTheirSentences) {
  const auto cement = add_product("Cement 50kg", 1'000);
  const auto retired = add_product("Old paint", 10);
  db_->execute("UPDATE products SET is_active = 0 WHERE id = ?", retired);
  const auto open = start_stocktake(*db_, head_office_id_, owner_);
  // The closed stock take is made at the second branch, because a second start at the head office
  // would be refused while the first is counting.
  const auto done = start_stocktake(*db_, second_branch_id_, owner_);
  db_->execute("UPDATE stock_takes SET status = 'expired' WHERE id = ?", done.id);
  const auto id = std::to_string(open.id);

  // Each case breaks one rule and is otherwise valid, so its sentence can only come from that
  // rule.
  const struct {
    std::int64_t stocktake;
    std::int64_t product;
    std::int64_t counted;
    std::string sentence;
  } cases[] = {
      {open.id + 100, cement, 1, "unknown stocktake_id: " + std::to_string(open.id + 100)},
      {done.id, cement, 1, "stock take " + std::to_string(done.id) + " is expired — counts can no longer be entered"},
      {open.id, cement, -1, "counted_quantity cannot be negative"},
      {open.id, retired, 1, "product_id " + std::to_string(retired) + " is not part of stock take " + id},
  };
  for (const auto& c : cases) {
    // Caught case by case, so one wrongly accepted count does not hide the results of the others.
    try {
      (void)submit_count(*db_, c.stocktake, c.product, c.counted, owner_);
      ADD_FAILURE() << "accepted: " << c.sentence;
    } catch (const ValueError& refusal) {
      EXPECT_EQ(refusal.what(), c.sentence);
    }
  }
  // No refusal may leave a count behind, not even the negative one on a valid line.
  EXPECT_EQ(count("stock_take_items WHERE counted_quantity IS NOT NULL"), 0);
}

// ---- Variance

TEST_F(StockTakes, AValueImpactAboveTheThresholdNeedsARecountUntilOneIsDone) {
  // Nothing is in stock, so each variance equals its count: 50 x 1,000 = 50,000, 51 x 1,000 =
  // 51,000 and 3 x 10 = 30. They are counted from the smallest value up, so the report has to sort
  // them itself.
  const auto at_threshold = add_product("Cement 50kg", 1'000);
  const auto above = add_product("Iron sheets", 1'000);
  const auto small = add_product("Nails", 10);
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, stocktake.id, small, 3, owner_);
  (void)submit_count(*db_, stocktake.id, at_threshold, 50, owner_);
  (void)submit_count(*db_, stocktake.id, above, 51, owner_);

  const auto rows = stocktake_variance_report(*db_, stocktake.id);
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].product_name, "Iron sheets") << "highest value first";
  EXPECT_EQ(rows[0].value_impact, 51'000);
  EXPECT_TRUE(rows[0].needs_recount);
  EXPECT_EQ(rows[1].product_name, "Cement 50kg");
  EXPECT_EQ(rows[1].value_impact, 50'000);
  // The limit is exclusive: 50,000 needs no recount, 51,000 does.
  EXPECT_FALSE(rows[1].needs_recount) << "equal to the threshold";
  EXPECT_EQ(rows[2].stocktake_item_id, line_id(stocktake.id, small));
  EXPECT_EQ(rows[2].expected_quantity, 0);
  EXPECT_EQ(rows[2].variance, 3);
  EXPECT_EQ(rows[2].unit_cost, 10);

  (void)submit_count(*db_, stocktake.id, above, 51, owner_);
  // The second count is again 51 and its value is still above the limit. The flag goes because a
  // recount was done, not because the figures changed.
  EXPECT_FALSE(stocktake_variance_report(*db_, stocktake.id)[0].needs_recount);
}

// ---- Approval

TEST_F(StockTakes, GainsAndLossesAskForTheirGrossValueAndPostOneEntryInPairs) {
  keep_books();
  const auto cement = add_product("Cement 50kg", 100);
  const auto nails = add_product("Roofing nails", 50);
  const auto untouched = add_product("Binding wire", 10);
  // With the counts below, cement goes from 5 to 8, a gain of 3 x 100 = 300, and nails from 10 to
  // 6, a loss of 4 x 50 = 200.
  stock_up(cement, 5);
  stock_up(nails, 10);
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, stocktake.id, cement, 8, owner_);
  (void)submit_count(*db_, stocktake.id, nails, 6, owner_);
  (void)submit_count(*db_, stocktake.id, untouched, 0, owner_);
  // 400 lies between the net variance of 100 and the gross one of 500, so the rule only matches if
  // gains and losses are added up without their signs.
  const auto approver = require_sign_off_above(400);

  // The exception comes after the request has been recorded, as the next line reads it. A caller
  // therefore has to keep its transaction for the request to last.
  EXPECT_THROW((void)approve_stocktake(*db_, stocktake.id, owner_), approvals::ApprovalRequired);
  const auto request = approvals::latest_request(*db_, "stocktake", stocktake.id).value();
  EXPECT_EQ(request.amount, 500);
  EXPECT_EQ(request.title, "Stock take STK-HQ-2026-0001 — variance UGX 500");
  EXPECT_EQ(request.link, "/inventory/stocktake/" + std::to_string(stocktake.id) + "/variance");
  EXPECT_EQ(status_of(stocktake.id), "counting");
  // The movements of stock_up exist already; the filter on reference_module leaves them out, so 0
  // means that the stock take has moved nothing yet.
  EXPECT_EQ(count("stock_movements WHERE reference_module = 'inventory'"), 0);

  (void)approvals::approve(*db_, request.id, approver);
  // Approving the request also completes the stock take, with no second call to approve_stocktake.
  EXPECT_EQ(status_of(stocktake.id), "approved");
  EXPECT_EQ(db_->scalar_text("SELECT completed_at FROM stock_takes WHERE id = ?", stocktake.id),
            "2026-07-15 12:00:00.000000");
  EXPECT_EQ(stock(cement), 8);
  EXPECT_EQ(stock(nails), 6);
  // Cement and nails move. Binding wire was counted as 0 against a stock of 0.
  EXPECT_EQ(count("stock_movements WHERE reference_module = 'inventory' AND reason = 'Stock take STK-HQ-2026-0001 "
                  "approval'"),
            2)
      << "a line without a difference moves nothing";
  const auto inventory = account(SystemAccount::INVENTORY);
  // The inventory account appears twice, with 300 and with 200, rather than once with the net 100,
  // so the gain and the loss both show in full on their own accounts.
  EXPECT_THAT(lines_of_last_entry(),
              ElementsAre(Line{inventory, 300, 0, "Stock take net gain"},
                          Line{account(SystemAccount::STOCK_GAIN), 0, 300, "Stock take net gain"},
                          Line{account(SystemAccount::STOCK_LOSS), 200, 0, "Stock take net loss"},
                          Line{inventory, 0, 200, "Stock take net loss"}));
  EXPECT_EQ(db_->scalar_text("SELECT source_type || ' ' || source_id || ' ' || description FROM journal_entries "
                             "ORDER BY id DESC LIMIT 1"),
            "stock_take " + std::to_string(stocktake.id) + " Stock take STK-HQ-2026-0001 net variance");

  try {
    (void)approve_stocktake(*db_, stocktake.id, owner_);
    FAIL() << "approved twice";
  } catch (const ValueError& refusal) {
    EXPECT_EQ(refusal.what(), "stock take " + std::to_string(stocktake.id) + " is approved — cannot approve");
  }
  // The refused second approval has posted nothing further.
  EXPECT_EQ(entries(), 1);
}

TEST_F(StockTakes, AnApprovalWithNothingToAdjustMovesNothingAndPostsNothing) {
  keep_books();
  const auto cement = add_product("Cement 50kg", 1'000);
  stock_up(cement, 10);
  // No line is counted here. An uncounted line is left alone and not read as a count of 0, which
  // would have written off all 10 units.
  const auto empty = start_stocktake(*db_, head_office_id_, owner_);
  EXPECT_EQ(approve_stocktake(*db_, empty.id, owner_).status, "approved");

  // The first stock take is approved and no longer counting, so the branch can start another one
  // on the same day.
  const auto counted = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, counted.id, cement, 10, owner_);
  (void)move(cement, head_office_id_, "sale", -2, 1'000);
  // The variance was 0 when the count of 10 was made, and the approval applies that variance.
  // Setting the stock to the counted 10 would put the 2 units sold since back on record.
  EXPECT_EQ(approve_stocktake(*db_, counted.id, owner_).status, "approved");
  EXPECT_EQ(stock(cement), 8) << "the sale took its units off the shelf and the record alike";
  EXPECT_EQ(count("stock_movements WHERE movement_type = 'adjustment'"), 0);
  EXPECT_EQ(entries(), 0);
}

TEST_F(StockTakes, TheQueuesDecisionCompletesTheStockTakeAsTheApprover) {
  keep_books();
  const auto cement = add_product("Cement 50kg", 1'000);
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, stocktake.id, cement, 3, owner_);
  // The count is worth 3 x 1,000 = 3,000, and anything above 0 needs a sign-off.
  const auto approver = require_sign_off_above(0);
  EXPECT_THROW((void)approve_stocktake(*db_, stocktake.id, owner_), approvals::ApprovalRequired);

  const auto request = approvals::latest_request(*db_, "stocktake", stocktake.id).value();
  (void)approvals::approve(*db_, request.id, approver);
  EXPECT_EQ(status_of(stocktake.id), "approved");
  EXPECT_EQ(stock(cement), 3);
  // The owner started, counted and asked, but the movement carries the approver, whose decision
  // moved the stock.
  EXPECT_EQ(db_->scalar_int64("SELECT user_id FROM stock_movements WHERE movement_type = 'adjustment'"), approver.id);
  EXPECT_EQ(entries(), 1);
}

TEST_F(StockTakes, ARecountWhileTheRequestWaitsFailsTheQueuesDecision) {
  const auto cement = add_product("Cement 50kg", 1'000);
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, stocktake.id, cement, 3, owner_);
  // The rule is made after the count and still applies, since rules are matched when the approval
  // is asked for.
  const auto approver = require_sign_off_above(0);
  EXPECT_THROW((void)approve_stocktake(*db_, stocktake.id, owner_), approvals::ApprovalRequired);
  // Taken before the recount, so this is the request for 3,000.
  const auto request = approvals::latest_request(*db_, "stocktake", stocktake.id).value();

  (void)submit_count(*db_, stocktake.id, cement, 4, owner_);
  // The approval given is for 3,000. When the decision goes on to complete the stock take, it
  // finds 4,000 and asks for approval again instead of posting an amount nobody signed off.
  EXPECT_THROW((void)approvals::approve(*db_, request.id, approver), approvals::ApprovalRequired)
      << "4,000 is a new amount, and the rule matches it";
  // The approvals screen rolls the whole decision back; here the test's transaction holds it.
  EXPECT_EQ(status_of(stocktake.id), "counting");
  // The failed decision has moved no stock either.
  EXPECT_EQ(count("stock_movements WHERE movement_type = 'adjustment'"), 0);
}

TEST_F(StockTakes, TheInventoryAccountFollowsTheStockValueThroughAdjustmentsAndAStockTake) {
  keep_books();
  // The two costs differ and are not round, so an amount taken from the wrong product or branch
  // would change the total.
  const auto cement = add_product("Cement 50kg", 1'300);
  const auto nails = add_product("Roofing nails", 70);
  (void)adjust_stock(*db_, cement, head_office_id_, 9, "Opening count", owner_);
  (void)adjust_stock(*db_, nails, second_branch_id_, 40, "Opening count", owner_);
  (void)adjust_stock(*db_, cement, head_office_id_, 4, "Damaged", owner_);
  // The books stand at 8,000 here: 9 x 1,300 and 40 x 70 gained, 5 x 1,300 written off. The counts
  // then add 2 x 1,300 = 2,600 for cement and 3 x 70 = 210 for nails, which makes 10,810.
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, stocktake.id, cement, 6, owner_);
  (void)submit_count(*db_, stocktake.id, nails, 3, owner_);
  (void)approve_stocktake(*db_, stocktake.id, owner_);

  // Debits less credits, as stock is an asset and grows on the debit side.
  const auto inventory_balance = db_->scalar_int64(
      "SELECT SUM(debit - credit) FROM journal_lines WHERE account_id = ?", account(SystemAccount::INVENTORY));
  // The value covers both branches: the 40 nails at the second one are not part of the stock take
  // but still count.
  EXPECT_EQ(stock_valuation_total(*db_, business_id_), 6 * 1'300 + 3 * 70 + 40 * 70);
  // The rule under test: after any mix of gains, losses and counts, the ledger's inventory account
  // equals the value of the stock on hand.
  EXPECT_EQ(inventory_balance, stock_valuation_total(*db_, business_id_));
}

// ---- Readers of other subsystems

TEST_F(StockTakes, TheVarianceNoticeNamesTheLinesToRecountOncePerStockTakeAndDay) {
  const auto cement = add_product("Cement 50kg", 1'000);
  const auto sheets = add_product("Iron sheets", 2'000);
  const auto nails = add_product("Nails", 10);
  // The sheets are then counted as 0, a loss of 40 x 2,000 = 80,000. Cement gains 60 x 1,000 =
  // 60,000, so both are over the recount limit, and the nails at 50 are not.
  stock_up(sheets, 40);
  const auto flagged = start_stocktake(*db_, head_office_id_, owner_);
  (void)submit_count(*db_, flagged.id, cement, 60, owner_);
  (void)submit_count(*db_, flagged.id, sheets, 0, owner_);
  (void)submit_count(*db_, flagged.id, nails, 5, owner_);
  // Its one count is worth 5 x 10 = 50, far below the limit, so this stock take has nothing to
  // report.
  const auto quiet = start_stocktake(*db_, second_branch_id_, owner_);
  (void)submit_count(*db_, quiet.id, nails, 5, owner_);

  // Looked up by its key in the module catalogue, so the test also fails if the generator is not
  // registered there.
  const auto& generate = module_catalogue().notification_generators().at("unusual_variance");
  EXPECT_EQ(generate(*db_, business_id_, kToday), 1) << "the stock take without a line to recount writes nothing";
  // A second run on the same day writes nothing new: the dedupe key is made of the business, the
  // stock take and the day.
  EXPECT_EQ(generate(*db_, business_id_, kToday), 0);
  auto row = db_->query(
      "SELECT json_extract(payload, '$.title'), json_extract(payload, '$.message'), dedupe_key FROM outbox_events");
  ASSERT_TRUE(row.next());
  EXPECT_EQ(row.text(0), "Stock take STK-HQ-2026-0001: 2 line(s) need a recount");
  // The worth adds 80,000 and 60,000 without their signs; netted they would give 20,000. The top
  // line is the one with the largest value, and its variance keeps its sign.
  EXPECT_EQ(row.text(1), "Unexplained variance worth UGX 140,000 at cost; top line Iron sheets (-40).");
  EXPECT_EQ(row.text(2),
            "stock_variance:" + std::to_string(business_id_) + ":" + std::to_string(flagged.id) + ":2026-07-15");
}

TEST_F(StockTakes, TheMonthEndChecklistWarnsOfAStockTakeLeftCounting) {
  keep_books();
  const auto stocktake = start_stocktake(*db_, head_office_id_, owner_);
  // Builds the checklist anew on each call, so the checks before and after the approval read the
  // state of that moment.
  const auto item = [&] {
    const auto period = accounting::load_fiscal_period(
        *db_, business_id_,
        db_->scalar_int64("SELECT id FROM fiscal_periods WHERE business_id = ? AND period_name = '2026-07'",
                          business_id_)
            .value());
    for (const auto& each : accounting::build_checklist(*db_, business_id_, period.value()).items) {
      if (each.key == "stocktakes_approved") return each;
    }
    // A missing item has to fail the test loudly; a default one could pass for a result.
    throw std::logic_error("no stocktakes_approved item");
  };
  EXPECT_FALSE(item().passed);
  EXPECT_EQ(item().count, 1);
  (void)approve_stocktake(*db_, stocktake.id, owner_);
  // The approval is enough to clear the warning, even though nothing was counted.
  EXPECT_TRUE(item().passed);
}

}  // namespace
}  // namespace tavrio

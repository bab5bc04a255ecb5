// Production orders: requirements and shortfalls, consumption, the completion's stock movements and journal entry,
// its refusals, quality checks, and the stock value that stays equal to the stock accounts.
#include "app/modules/manufacturing/production.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/ports/stock_value.hpp"
#include "tests/modules/manufacturing/manufacturing_fixture.hpp"

namespace tavrio {
namespace {

using testing::qty;

using accounting::SystemAccount;
using ::testing::ElementsAre;

// Account codes of the default chart.
const std::string kFinishedGoods = "1210";
const std::string kInventory = "1200";
const std::string kLabour = "5900";
const std::string kOverhead = "5910";
// Takes the difference between exact cost and whole-unit stock value, as a debit or a credit.
const std::string kRounding = "5950";

class Production : public testing::ManufacturingFixture {
 protected:
  // The message of the ValueError thrown by the work, or an empty text when it runs through, so a
  // missing refusal shows up as a mismatch. Other exception types are not caught and fail the
  // test.
  std::string refusal_of(const std::function<void()>& work) {
    try {
      work();
    } catch (const ValueError& refusal) {
      return refusal.what();
    }
    return "";
  }
  // A started order making one product from one component at the given cost price.
  struct Run {
    std::int64_t product;
    std::int64_t component;
    manufacturing::ProductionOrder order;
  };
  // Each call adds two new products, so several runs in one test do not share stock or costs. The
  // component is never bought, so using it takes its stock below zero. The order is planned for
  // one unit, whatever is completed later.
  Run run_of(Money component_cost, const std::string& per_run = "1", Money product_cost = 0) {
    const auto component = add_product("Component", component_cost);
    const auto product = add_product("Product", product_cost);
    const auto recipe = bom(product, {{component, per_run}});
    return {product, component, started_order(recipe)};
  }
  // Without an overhead the centre is stored with no percentage, not with 0.
  std::int64_t work_centre(Money cost_per_hour, const std::optional<std::string>& overhead) {
    const manufacturing::WorkCentreInput input{
        .name = "Bench",
        .cost_per_hour = cost_per_hour,
        .overhead_percent = overhead ? std::optional(qty(*overhead)) : std::nullopt};
    return manufacturing::create_work_centre(*db_, input, owner_).id;
  }
  // Takes the newest movement by id. -999 means that there is none, which keeps it apart from a
  // movement of 0, a value that a zero use really stores.
  std::int64_t last_movement(std::int64_t product, const std::string& type) {
    return db_->scalar_int64("SELECT quantity_change FROM stock_movements WHERE product_id = ? AND movement_type = ? "
                             "ORDER BY id DESC LIMIT 1",
                             product, type)
        .value_or(-999);
  }
};

// A needs 2 × 1.10 wastage × 10 ÷ 4 = 5.5 and has 5, so it is short by 0.5. B needs 1 × 10 ÷ 4 =
// 2.5 and has 50, so it is not listed. The requirement keeps its fraction although stock is
// counted in whole units.
TEST_F(Production, AShortComponentIsShownWithTheExactRequirement) {
  const auto a = add_product("A", 100);
  const auto b = add_product("B", 100);
  const auto recipe = bom(add_product("Made"), {{a, "2", "10"}, {b, "1"}}, "4");
  move(a, head_office_id_, "purchase", 5, 100);
  move(b, head_office_id_, "purchase", 50, 100);
  const auto order = manufacturing::create_production_order(*db_, recipe.product_id, recipe.id, qty("10"),
                                                            head_office_id_, owner_);
  // A missing number becomes an empty text, so the match fails instead of value() throwing.
  EXPECT_THAT(order.order_number.value_or(""), ::testing::StartsWith("MFG-"));
  const auto short_lines = manufacturing::check_component_availability(*db_, order.id);
  ASSERT_EQ(short_lines.size(), 1U);
  EXPECT_EQ(short_lines[0].component_name, "A");
  EXPECT_EQ(short_lines[0].quantity_needed, qty("5.5"));
  EXPECT_EQ(short_lines[0].quantity_available, 5);
  EXPECT_EQ(short_lines[0].shortfall, qty("0.5"));
}

TEST_F(Production, ConsumptionLeavesStockInWholeUnitsWhileTheLedgerStaysEqualToIt) {
  // Used 2.4 of a component at 1,000 and 3 made: finished goods take 2,400, the component's movement books 2,000
  // and the rounding account the 400 between them.
  const auto run = run_of(1'000);
  consume(run.order.id, {{run.component, "2.4"}});
  complete(run.order.id, "3");
  EXPECT_EQ(last_movement(run.component, "production_consumption"), -2);
  EXPECT_THAT(journal(run.order.id), ElementsAre(Line{kFinishedGoods, 2'400, 0}, Line{kRounding, 0, 400},
                                                 Line{kInventory, 0, 2'000}));

  // The other side of the rounding: 2.5 used is 2,500 of cost, but the movement takes out 3 units
  // worth 3,000. The rounding account is debited with the 500 that stock lost beyond the cost.
  const auto half = run_of(1'000);
  consume(half.order.id, {{half.component, "2.5"}});
  complete(half.order.id, "1");
  EXPECT_EQ(last_movement(half.component, "production_consumption"), -3);
  EXPECT_THAT(journal(half.order.id), ElementsAre(Line{kFinishedGoods, 2'500, 0}, Line{kRounding, 500, 0},
                                                  Line{kInventory, 0, 3'000}));
}

// Finished goods are debited with the units received times the rounded unit cost, so the ledger
// agrees with what stock is worth. 1,000 over 3 gives 333 and books 999, leaving 1 as a debit to
// rounding. 1,001 over 3 gives 334 and books 1,002, so rounding is credited with 1.
TEST_F(Production, TheUnitCostIsRoundedOnceAndItsRemainderPostedToRounding) {
  const struct {
    std::string used;  // of a component at 1 shilling a unit
    std::string output;
    Money unit_cost;
    // The whole units that enter stock. An output of 2.5 enters as 3, so at 400 each it books
    // 1,200 against a cost of 1,000 and credits rounding with 200.
    std::int64_t units_in;
    std::vector<Line> lines;
  } cases[] = {
      {"1000", "3", 333, 3, {{kFinishedGoods, 999, 0}, {kRounding, 1, 0}, {kInventory, 0, 1'000}}},
      {"1001", "3", 334, 3, {{kFinishedGoods, 1'002, 0}, {kRounding, 0, 1}, {kInventory, 0, 1'001}}},
      {"1000", "2.5", 400, 3, {{kFinishedGoods, 1'200, 0}, {kRounding, 0, 200}, {kInventory, 0, 1'000}}},
  };
  for (const auto& c : cases) {
    // A new product for each case, so its stock starts at 0 and equals the units received.
    const auto run = run_of(1);
    consume(run.order.id, {{run.component, c.used}});
    const auto output = complete(run.order.id, c.output);
    EXPECT_EQ(output.unit_cost, c.unit_cost) << c.used << " over " << c.output;
    // The output record keeps the exact quantity; the rounding to whole units applies to stock.
    EXPECT_EQ(output.quantity, qty(c.output));
    EXPECT_EQ(stock(run.product), c.units_in);
    EXPECT_EQ(journal(run.order.id), c.lines) << c.used << " over " << c.output;
    const auto order = manufacturing::find_order(*db_, business_id_, run.order.id).value();
    EXPECT_EQ(order.status, "completed");
    EXPECT_EQ(order.quantity_produced, qty(c.output));
  }
}

TEST_F(Production, LabourAndOverheadComeFromTheWorkCentreOnlyWithHours) {
  // The component costs nothing, which leaves labour and overhead as the whole cost and keeps an
  // inventory line out of the entry.
  const auto run = run_of(0);
  const auto centre = work_centre(3'333, "15");
  manufacturing::set_work_centre(*db_, run.order, centre, qty("2.5"), owner_);
  // Works before any consumption is recorded. Labour is 3,333 × 2.5 = 8,332.5, rounded to 8,333;
  // overhead is 15% of it, rounded to 1,250; together they make 9,583.
  const auto cost = manufacturing::calculate_production_cost(*db_, run.order.id);
  EXPECT_EQ(cost.labour_cost, 8'333);
  EXPECT_EQ(cost.overhead_cost, 1'250);
  EXPECT_EQ(cost.total_cost, 9'583);
  consume(run.order.id, {{run.component, "1"}});
  complete(run.order.id, "1");
  EXPECT_THAT(journal(run.order.id),
              ElementsAre(Line{kFinishedGoods, 9'583, 0}, Line{kLabour, 0, 8'333}, Line{kOverhead, 0, 1'250}));

  // A work centre without hours costs nothing; with every cost 0 the entry is one finished-goods line of 0.
  const auto idle = run_of(0);
  manufacturing::set_work_centre(*db_, idle.order, centre, std::nullopt, owner_);
  // A use of 0 still counts as recorded consumption, which completion insists on.
  consume(idle.order.id, {{idle.component, "0"}});
  complete(idle.order.id, "2");
  EXPECT_THAT(journal(idle.order.id), ElementsAre(Line{kFinishedGoods, 0, 0}));
  EXPECT_EQ(last_movement(idle.component, "production_consumption"), 0) << "a zero use still moves 0";
}

// Takes one order through draft, in progress and completed, and tries at each stage the steps that
// it does not allow. The same order completes normally near the end, which shows that the earlier
// refusals left it usable.
TEST_F(Production, RefusedStepsChangeNothing) {
  const auto component = add_product("Component", 10);
  const auto recipe = bom(add_product("Product"), {{component, "1"}});
  const auto draft = manufacturing::create_production_order(*db_, recipe.product_id, recipe.id, qty("1"),
                                                            head_office_id_, owner_);
  const auto id = std::to_string(draft.id);
  EXPECT_EQ(refusal_of([&] { complete(draft.id, "1"); }), "production order " + id + " is draft, not in_progress");
  EXPECT_EQ(refusal_of([&] { consume(draft.id, {{component, "1"}}); }),
            "production order " + id + " is draft, not in_progress");
  // Quality checks have a wider window than the other steps: a draft refuses them, but a completed
  // order still accepts them further down.
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::record_quality_check(*db_, draft.id, "Finish", "pass", std::nullopt, owner_);
            }),
            "production order " + id + " is draft; quality is checked once work has started");
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::create_production_order(*db_, recipe.product_id, recipe.id, qty("0"),
                                                           head_office_id_, owner_);
            }),
            "quantity must be positive");
  // The component exists and so does the bill, but the bill builds another product, so the pair is
  // refused.
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::create_production_order(*db_, component, recipe.id, qty("1"), head_office_id_,
                                                           owner_);
            }),
            "BOM " + std::to_string(recipe.id) + " does not exist or does not build product " +
                std::to_string(component));

  (void)manufacturing::start_production(*db_, draft.id, owner_);
  // Starting is not enough: without recorded consumption there would be no material use to cost.
  EXPECT_EQ(refusal_of([&] { complete(draft.id, "1"); }),
            "record_consumption() must be called before completing production");
  consume(draft.id, {{component, "1"}});
  // The order is now ready to complete, so each refusal below comes from the completion's own
  // values. A missing output and an output of 0 give the same message.
  const struct {
    std::optional<std::string> output;
    // A scrap reason of spaces counts as no reason, because the text is trimmed before it is
    // checked.
    manufacturing::CompletionDetails details;
    std::string refusal;
  } cases[] = {
      {std::nullopt, {}, "output_quantity must be positive"},
      {"0", {}, "output_quantity must be positive"},
      {"1", {.scrap_quantity = qty("-1")}, "scrap_quantity cannot be negative"},
      {"1", {.scrap_quantity = qty("2"), .scrap_reason = "   "}, "Say why the units were scrapped."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of([&] {
                (void)manufacturing::complete_production(
                    *db_, draft.id, c.output ? std::optional(qty(*c.output)) : std::nullopt, c.details, owner_);
              }),
              c.refusal);
  }
  // Recording consumption moves no stock and posts nothing by itself; both happen at completion.
  // The counts therefore stay 0 after the recording and the refused completions.
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 0);

  // The order was planned for 1, and 1 good unit plus 2 scrapped is accepted. The reason is stored
  // trimmed.
  const auto output = complete(draft.id, "1", {.scrap_quantity = qty("2"), .scrap_reason = " Cracked "});
  EXPECT_EQ(output.scrap_reason, "Cracked");
  EXPECT_EQ(stock(recipe.product_id), 1) << "scrap never enters stock";
  EXPECT_EQ(refusal_of([&] { complete(draft.id, "1"); }), "production order " + id + " is completed, not in_progress");
  // The repeated completion posted no second entry.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries"), 1);
  // Accepted on a completed order, with the check's name trimmed.
  EXPECT_EQ(manufacturing::record_quality_check(*db_, draft.id, " Finish ", "rework", "", owner_).check_type, "Finish");
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::record_quality_check(*db_, draft.id, "Finish", "maybe", std::nullopt, owner_);
            }),
            "result must be pass, fail or rework");
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::record_quality_check(*db_, draft.id, "  ", "pass", std::nullopt, owner_);
            }),
            "Say what was checked.");
}

// The second recording replaces the first, so the 3 is gone and 1.5 remains. The planned quantity
// comes from the bill, 2 for the one unit planned; glue is not on the bill, so it is kept with a
// plan of 0.
TEST_F(Production, ConsumptionIsReplacedByEachRecordingAndRefusesWhatIsNotTheBusinesss) {
  const auto run = run_of(10, "2");
  consume(run.order.id, {{run.component, "3"}});
  const auto extra = add_product("Glue", 5);
  consume(run.order.id, {{run.component, "1.5"}, {extra, "1"}});
  // Quantities are read as text to show the stored form, which has three decimals.
  auto row = db_->query("SELECT product_id, quantity_planned, quantity_used FROM production_consumption ORDER BY id");
  std::vector<std::string> rows;
  while (row.next()) rows.push_back(std::to_string(row.int64(0)) + ":" + row.text(1) + ":" + row.text(2));
  EXPECT_THAT(rows, ElementsAre(std::to_string(run.component) + ":2.000:1.500", std::to_string(extra) + ":0.000:1.000"));

  // Another business's product is answered in the same words as an id that does not exist, so the
  // message does not reveal it.
  const auto theirs = add_product("Their glue", 5, std::nullopt, other_business_id_);
  EXPECT_EQ(refusal_of([&] { consume(run.order.id, {{theirs, "1"}}); }), "unknown product_id: " + std::to_string(theirs));
  // A missing quantity is refused with the message for a negative one; it is not taken as 0.
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::record_consumption(*db_, run.order.id, {{run.component, std::nullopt}}, owner_);
            }),
            "quantity_used cannot be negative");
}

// The product starts with a cost of 0. Ten components at 700 over ten units give a unit cost of
// 700, and the average becomes exactly that, with no share of the old 0. Making ten on an order
// planned for one is allowed.
TEST_F(Production, AProductWithoutACostIsAveragedToItsFirstProductionCost) {
  const auto run = run_of(700);
  consume(run.order.id, {{run.component, "10"}});
  complete(run.order.id, "10");
  EXPECT_EQ(inventory::weighted_average_cost(*db_, run.product), 700);
}

// The rule that the rounding lines exist for. In the first case the component falls by 2 × 1,000
// and the product gains 3 × 800, so stock is worth 400; the accounts hold -2,000 and 2,400, which
// is also 400. The other cases mix fractions that round up and down, a free component and an
// output below one unit.
TEST_F(Production, TheStockValueStaysEqualToTheStockAccountsWhateverIsCompleted) {
  // Stock may go below zero: the components are used without being bought first.
  const struct {
    Money cost;
    std::string used;
    std::string output;
  } completions[] = {{1'000, "2.4", "3"}, {333, "0.4", "0.7"},     {7, "1001", "3"},   {1'250, "2.5", "2.5"},
                     {0, "3", "1"},       {999, "7.777", "1.001"}, {41, "12.5", "0.5"}};
  for (const auto& c : completions) {
    // Nothing is reset between cases, so each check covers the stock and entries of all the
    // completions so far, and an error in one would carry into the next.
    const auto run = run_of(c.cost);
    consume(run.order.id, {{run.component, c.used}});
    complete(run.order.id, c.output);
    EXPECT_EQ(stock_valuation_total(*db_, business_id_),
              balance(SystemAccount::INVENTORY) + balance(SystemAccount::FINISHED_GOODS_INVENTORY))
        << c.used << " at " << c.cost << " over " << c.output;
  }
}

}  // namespace
}  // namespace tavrio

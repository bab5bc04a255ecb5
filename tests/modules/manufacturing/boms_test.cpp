// Bills of materials: the refusals of a new bill, versions, the nesting bound and the cost roll-up.
#include "app/modules/manufacturing/boms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "tests/modules/manufacturing/manufacturing_fixture.hpp"

namespace tavrio {
namespace {

using testing::qty;

using manufacturing::bom_cost_rollup;
using ::testing::HasSubstr;

// Builds recipes through the fixture and checks which bills are accepted, how versions follow each
// other and what a finished unit costs. A component is costed by its own active bill if it has one
// and by its cost price otherwise, so costs climb from the bottom of the tree to the top. The same
// nesting is bounded in depth and may not loop back to the product being made. chain() builds deep
// trees, and refusal_of() returns the message of a refused call.
class Boms : public testing::ManufacturingFixture {
 protected:
  // A chain of `bills` recipes, each the only component of the one above; answers the products, top first.
  std::vector<std::int64_t> chain(std::size_t bills) {
    std::vector<std::int64_t> products;
    // There is one product more than there are bills. Only the last has a cost, 7, and each
    // quantity is 1, so a roll-up from any level gives 7.
    for (std::size_t i = 0; i <= bills; ++i) {
      products.push_back(add_product("Level " + std::to_string(i), i == bills ? 7 : 0));
    }
    // Bills are made from the bottom up, so each is checked with everything below it in place.
    // Testing before the decrement lets the unsigned index stop at 0 without wrapping.
    for (std::size_t i = bills; i-- > 0;) (void)bom(products[i], {{products[i + 1], "1"}});
    return products;
  }
  std::string refusal_of(const std::function<void()>& work) {
    try {
      work();
    } catch (const ValueError& refusal) {
      return refusal.what();
    }
    // An empty string means the call went through, and it matches none of the expected messages.
    return "";
  }
};

TEST_F(Boms, RollUpDividesTheExactTotalOnceAndCostsSubAssembliesByTheirOwnBill) {
  const auto a = add_product("Component A", 1'000);
  const auto b = add_product("Component B", 500);
  const auto made = add_product("Made of A and B");
  // The third value of a part is a percentage added to its quantity: 2 x 1.10 x 1,000 + 500 =
  // 2,700, and an output of 4 makes 675 each.
  EXPECT_EQ(bom_cost_rollup(*db_, bom(made, {{a, "2", "10"}, {b, "1"}}, "4").id), 675);

  const auto odd = add_product("Odd", 2'501);
  // 2,501 / 2 = 1,250.5, and the half is rounded up.
  EXPECT_EQ(bom_cost_rollup(*db_, bom(add_product("Half of odd"), {{odd, "1"}}, "2").id), 1'251) << "1,250.5 up";

  // A sub-assembly enters its parent at its own rolled-up unit cost, not its cost price.
  const auto sub = add_product("Sub-assembly", 99'999);
  (void)bom(sub, {{a, "3"}});
  // The sub-assembly costs 3 x 1,000 = 3,000, and two make 6,000. Its own cost price would have
  // given 199,998.
  EXPECT_EQ(bom_cost_rollup(*db_, bom(add_product("Top"), {{sub, "2"}}).id), 6'000);

  // A component whose only bill is inactive is costed at its cost price.
  const auto old = add_product("Old recipe", 40);
  // Written in SQL because the bill must be inactive from the start.
  db_->execute("INSERT INTO bills_of_materials (business_id, product_id, version, output_quantity, is_active) "
               "VALUES (?, ?, '1', '1.000', 0)",
               business_id_, old);
  db_->execute("INSERT INTO bom_items (bom_id, component_product_id, quantity) VALUES (?, ?, '9.000')",
               db_->last_insert_rowid(), a);
  // 1.5 x 40 = 60. Following the inactive bill would cost 9,000 a unit and give 13,500.
  EXPECT_EQ(bom_cost_rollup(*db_, bom(add_product("Uses old"), {{old, "1.5"}}).id), 60);
}

TEST_F(Boms, ASubAssemblySharedByTwoBranchesOfTheTreeIsNoCycle) {
  const auto bolt = add_product("Bolt", 10);
  const auto bracket = add_product("Bracket");
  (void)bom(bracket, {{bolt, "4"}});
  const auto left = add_product("Left arm");
  const auto right = add_product("Right arm");
  (void)bom(left, {{bracket, "1"}});
  (void)bom(right, {{bracket, "2"}});
  const auto frame = bom(add_product("Frame"), {{left, "1"}, {right, "1"}, {bracket, "1"}});
  // One bracket costs 4 x 10 = 40. It enters once through the left arm, twice through the right
  // and once directly, so meeting it again must neither be refused nor skipped.
  EXPECT_EQ(bom_cost_rollup(*db_, frame.id), 40 + 80 + 40);
  manufacturing::BomCostCache cache(*db_, business_id_);
  // The cache must not change the result, even though the bracket is met three times.
  EXPECT_EQ(bom_cost_rollup(*db_, frame.id, &cache), 160);
  // The longest path counts: frame to arm to bracket. The bolt has no bill and adds no level.
  EXPECT_EQ(cache.known(frame.id)->levels_below, 2);
}

TEST_F(Boms, TenLevelsBelowABillAreAcceptedAndAnEleventhRefused) {
  // Twelve products, numbered 0 to 11, of which the last has no bill yet.
  const auto products = chain(11);  // the top bill and ten levels of sub-assemblies below it
  EXPECT_EQ(bom_cost_rollup(*db_, manufacturing::active_bom(*db_, business_id_, products[0])->id), 7);

  const auto above = add_product("One level too many");
  // The new bill would have eleven levels of bills below it.
  EXPECT_EQ(refusal_of([&] { (void)bom(above, {{products[0], "1"}}); }), "BOM depth exceeds the maximum of 10 levels");
  EXPECT_FALSE(manufacturing::active_bom(*db_, business_id_, above));

  // A bill for the deepest component is shallow itself, yet it deepens the chain above it past the bound.
  (void)bom(products[11], {{add_product("Ore", 1), "1"}});
  // Creating the lower bill is accepted, so the roll-up has to check the depth again: the top now
  // has eleven levels below it.
  EXPECT_EQ(refusal_of([&] {
              (void)bom_cost_rollup(*db_, manufacturing::active_bom(*db_, business_id_, products[0])->id);
            }),
            "BOM depth exceeds the maximum of 10 levels");
}

TEST_F(Boms, AProductIsKeptOutOfItsOwnRecipeAtAnyDepth) {
  const auto bread = add_product("Bread");
  const auto dough = add_product("Dough");
  const auto flour = add_product("Flour");
  EXPECT_EQ(refusal_of([&] { (void)bom(bread, {{flour, "1"}, {bread, "1"}}); }),
            "cyclic BOM: product " + std::to_string(bread) + " cannot be its own component");
  (void)bom(bread, {{dough, "1"}});
  (void)bom(dough, {{flour, "2"}});
  // Bread already contains dough and dough contains flour, so bread inside flour would close the
  // loop two levels down.
  EXPECT_EQ(refusal_of([&] {
              (void)manufacturing::new_bom_version(*db_, flour, components({{bread, "1"}}), qty("1"), owner_);
            }),
            "cyclic BOM: product " + std::to_string(flour) + " would contain itself as a component");
}

TEST_F(Boms, ANewBillIsRefusedWhatItCannotHold) {
  const auto table = add_product("Table");
  const auto wood = add_product("Wood");
  const auto theirs = add_product("Their wood", 0, std::nullopt, other_business_id_);
  // Each case tries the same table, which works because a refused bill leaves nothing behind.
  const struct {
    std::vector<Part> parts;
    std::string output;
    std::string refusal;
  } cases[] = {
      {{}, "1", "a BOM needs at least one component"},
      {{{wood, "1"}}, "0", "output_quantity must be positive"},
      {{{wood, "1"}}, "-2", "output_quantity must be positive"},
      {{{theirs, "1"}}, "1", "unknown product_id: " + std::to_string(theirs)},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of([&] { (void)bom(table, c.parts, c.output); }), c.refusal);
  EXPECT_EQ(count("SELECT COUNT(*) FROM bills_of_materials"), 0);
  // Here the product to be made is the foreign one, while the component is the owner's own.
  EXPECT_THAT(refusal_of([&] {
                (void)manufacturing::create_bom(*db_, theirs, components({{wood, "1"}}), qty("1"), owner_);
              }),
              HasSubstr("unknown product_id"));
}

TEST_F(Boms, VersionsCountOnlyWholeNumbersAndANewVersionReplacesTheActiveBill) {
  const auto chair = add_product("Chair");
  const auto leg = add_product("Leg", 100);
  const auto first = manufacturing::new_bom_version(*db_, chair, components({{leg, "4"}}), qty("1"), owner_);
  EXPECT_EQ(first.version, "1") << "a product without a bill starts at version 1";
  EXPECT_THAT(refusal_of([&] { (void)bom(chair, {{leg, "3"}}); }),
              HasSubstr("already has an active BOM \u2014 use new_bom_version() to change it"));

  // The highest whole number is 3, so 4 comes next. Inactive bills count, "draft" is passed over,
  // and the rows are out of order so that the last one inserted does not give the answer.
  db_->execute("INSERT INTO bills_of_materials (business_id, product_id, version, is_active) VALUES (?, ?, '3', 0), "
               "(?, ?, 'draft', 0), (?, ?, '2', 0)",
               business_id_, chair, business_id_, chair, business_id_, chair);
  EXPECT_EQ(manufacturing::_next_bom_version(*db_, chair), 4);
  // The order is placed before the bill is replaced, so that it refers to the version about to be
  // retired.
  const auto order = manufacturing::create_production_order(*db_, chair, first.id, qty("1"), head_office_id_, owner_);
  const auto second = manufacturing::new_bom_version(*db_, chair, components({{leg, "3"}}), qty("1"), owner_);
  EXPECT_EQ(second.version, "4");
  EXPECT_EQ(manufacturing::active_bom(*db_, business_id_, chair)->id, second.id);
  // The old bill is only switched off and can still be found by its id, which the order relies on.
  EXPECT_FALSE(manufacturing::find_bom(*db_, business_id_, first.id)->is_active);
  EXPECT_EQ(manufacturing::find_order(*db_, business_id_, order.id)->bom_id, first.id) << "the order keeps its version";
}

}  // namespace
}  // namespace tavrio

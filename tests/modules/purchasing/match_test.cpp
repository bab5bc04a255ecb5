// The three-way match per order line, exact and without tolerance, and the supplier-bill badge, which must count
// exactly the orders the match flags.
#include "app/modules/purchasing/match.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "tests/modules/purchasing/billing_fixture.hpp"

namespace tavrio {
namespace {

using testing::dec;

// Each expectation is reached by two routes: the per-line flags of the match itself, and a
// separate count for the badge. The helpers reduce both to values that can be compared directly,
// so a change to one rule without the other shows up as unequal numbers.
class ThreeWayMatch : public testing::BillingFixture {
 protected:
  struct Flags {
    bool quantity;
    bool value;
    bool operator==(const Flags&) const = default;
  };
  std::vector<Flags> flags_of(const purchasing::MatchResult& result) {
    std::vector<Flags> flags;
    for (const auto& line : result.lines) flags.push_back({line.quantity_discrepancy, line.value_discrepancy});
    return flags;
  }
  std::int64_t badge(std::optional<std::int64_t> branch = std::nullopt) {
    return purchasing::count_bills_to_match(*db_, {.business_id = business_id_, .user_id = owner_id_, .role_id = std::nullopt, .branch_id = branch}, WATCH_COUNT_CAP);
  }
  // Counts the orders whose result is not matched. It goes through the full match of each received
  // order, which makes it the yardstick for badge().
  std::int64_t flagged_orders() {
    std::int64_t flagged = 0;
    for (const auto& result : purchasing::received_orders_matched(*db_, business_id_)) flagged += result.matched ? 0 : 1;
    return flagged;
  }
};

TEST_F(ThreeWayMatch, EachLineComparesOrderedReceivedAndBilledExactly) {
  struct Case {
    const char* name;
    std::vector<Line> order;
    // Each inner list is one goods receipt, and a Received names its order line by position,
    // starting at 0.
    std::vector<std::vector<Received>> receipts;
    std::vector<Billed> billed;  // on the first receipt
    bool matched;
    std::vector<Flags> flags;
  };
  const auto cement = add_product("Match cement");
  // Two receipts of 1.25 at 333 agree in quantity but not in value, hence {false, true}. A bill
  // for 10 against two lines of 5 flags both lines on both counts, because the billed quantity is
  // not split between them. A bill for 9.999 at 1,000 is worth 9,999 against 10,000, so one
  // thousandth is enough to flag both.
  const std::vector<Case> cases = {
      {"ordered, received and billed alike", {{cement, "10", 1'000}}, {{{0, "10"}}}, {{cement, "10", 1'000}}, true,
       {{false, false}}},
      {"no invoice yet", {{cement, "10", 1'000}}, {{{0, "10"}}}, {}, false, {{true, true}}},
      {"two receipts of 1.25 at 333 against 2.5", {{cement, "2.5", 333}}, {{{0, "1.25"}}, {{0, "1.25"}}},
       {{cement, "2.5", 333}}, false, {{false, true}}},
      {"one product on two lines billed in one", {{cement, "5", 100}, {cement, "5", 100}}, {{{0, "5"}, {1, "5"}}},
       {{cement, "10", 100}}, false, {{true, true}, {true, true}}},
      {"a thousandth short", {{cement, "10", 1'000}}, {{{0, "10"}}}, {{cement, "9.999", 1'000}}, false,
       {{true, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto po = approved_order(c.order);
    std::optional<std::int64_t> first_receipt;
    for (const auto& received : c.receipts) {
      const auto grn = receive_at(po.id, received);
      if (!first_receipt) first_receipt = grn.id;
    }
    // The whole bill hangs on the first receipt, even where the goods came in two. With no billed
    // lines no invoice is raised, and the match must then flag quantity and value.
    if (!c.billed.empty()) (void)bill(*first_receipt, c.billed, 0);
    const auto result = purchasing::three_way_match(*db_, po.id);
    EXPECT_EQ(result.matched, c.matched);
    EXPECT_EQ(flags_of(result), c.flags);
  }
  EXPECT_THROW((void)purchasing::three_way_match(*db_, 9'999), ValueError);
}

TEST_F(ThreeWayMatch, TheValuesAreRoundedPerReceiptLineBeforeTheyAreSummed) {
  const auto po = approved_order({{cement_, "2.5", 333}});
  const auto grn = receive_at(po.id, {{0, "1.25"}});
  (void)receive_at(po.id, {{0, "1.25"}});
  (void)bill(grn.id, {{cement_, "2.5", 333}}, 0);
  const auto line = purchasing::three_way_match(*db_, po.id).lines.at(0);
  // 2.5 x 333 is 832.5, rounded up to 833. Each receipt of 1.25 is worth 416.25, rounded to 416,
  // and two of them make 832. Rounding after the sum would give 833 and hide the difference.
  EXPECT_EQ(line.value_ordered, 833);
  EXPECT_EQ(line.value_received, 832);
  EXPECT_EQ(line.value_billed, 833);
  EXPECT_EQ(line.quantity_received, dec("2.5"));
}

TEST_F(ThreeWayMatch, TheBadgeCountsExactlyTheOrdersTheMatchFlags) {
  EXPECT_EQ(badge(), 0);
  const auto matched = approved_order({{cement_, "10", 1'000}});
  (void)bill(receive_at(matched.id, {{0, "10"}}).id, {{cement_, "10", 1'000}}, 0);
  EXPECT_EQ(badge(), 0);
  const auto unbilled = approved_order({{cement_, "10", 1'000}});
  (void)receive_at(unbilled.id, {{0, "10"}});
  // Only the value differs on this order, so a badge that compared quantities alone would miss it.
  const auto short_value = approved_order({{nails_, "2.5", 333}});
  const auto grn = receive_at(short_value.id, {{0, "1.25"}});
  (void)receive_at(short_value.id, {{0, "1.25"}});
  (void)bill(grn.id, {{nails_, "2.5", 333}}, 0);
  (void)approved_order({{cement_, "1", 1}});  // nothing received: neither counted nor listed
  // The two are the unbilled order and the one whose value is 1 short.
  EXPECT_EQ(badge(), 2);
  EXPECT_EQ(badge(), flagged_orders());
  EXPECT_EQ(badge(second_branch_id_), 0);
  EXPECT_EQ(purchasing::count_bills_to_match(*db_, {.business_id = other_business_id_, .user_id = 0, .role_id = std::nullopt, .branch_id = std::nullopt}, WATCH_COUNT_CAP), 0);
}

TEST_F(ThreeWayMatch, OverRandomReceiptsAndBillsTheBadgeAgreesWithTheMatch) {
  std::mt19937_64 random(5);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // The whole part runs from 0 to 4 and the fraction always has three digits, so a quantity lies
  // between 0.100 and 4.999 and is never zero.
  const auto quantity = [&] { return std::to_string(pick(1, 4000) / 1000) + "." + std::to_string(pick(100, 999)); };
  for (int round = 0; round < 30; ++round) {
    const auto ordered = quantity();
    const Money cost = pick(1, 999);
    const auto po = approved_order({{cement_, ordered, cost}, {nails_, quantity(), pick(1, 999)}});
    // Half the draws receive exactly the ordered cement. Independent draws of three decimals would
    // hardly ever agree.
    const auto grn = receive_at(po.id, {{0, pick(0, 1) == 0 ? ordered : quantity()}, {1, quantity()}});
    // About one round in three stays without a bill. The nails are never billed.
    if (pick(0, 2) != 0) (void)bill(grn.id, {{cement_, pick(0, 1) == 0 ? ordered : quantity(), cost}}, 0);
  }
  EXPECT_EQ(badge(), flagged_orders());
}

}  // namespace
}  // namespace tavrio

// The sale's arithmetic: line amounts in both VAT modes, cart totals, and change trimmed off the tenders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/modules/sales/amounts.hpp"

namespace tavrio::sales {
namespace {

using ::testing::ElementsAre;

// Calls the sale's money functions directly on plain values, with no database or fixture, and
// compares whole results. The tests go from one line's amounts to the sums over a cart, then to
// what is kept of the tenders once change is taken off, and last to the limits on size. Quantities
// and rates go through dec, whose text must parse because its value is taken at once, while money
// is written as whole numbers.
Decimal dec(const std::string& text) { return Decimal::parse(text).value(); }

// The rate is a percentage, not a fraction: 25 at this rate carries 25 × 18 / 100 = 4.5 of VAT.
const Decimal kEighteen = dec("18");

TEST(SaleLineAmounts, FollowTheVatModeOfTheBusinessAndTheProduct) {
  struct Case {
    std::string name;
    std::string quantity;
    Money price;
    Money discount;
    bool vat_applicable;
    bool inclusive;
    // In order: the subtotal, the VAT and the total. In each case subtotal + VAT − discount =
    // total, as in 2,558 + 442 − 100 = 2,900.
    LineAmounts expected;
  };
  // Inclusive VAT is taken out of the discounted price: 3 × 1,000 − 100 = 2,900, of which 2,900 ×
  // 18 / 118 = 442.37, so 442. The subtotal is then the undiscounted 3,000 less 442.
  const std::vector<Case> cases = {
      {"exclusive, VAT 1,079.46 rounds down", "3", 1'999, 0, true, false, {5'997, 1'079, 7'076}},
      {"inclusive, the VAT inside the shelf price", "1", 5'000, 0, true, true, {4'237, 763, 5'000}},
      {"inclusive with a line discount", "3", 1'000, 100, true, true, {2'558, 442, 2'900}},
      {"inclusive business, product without VAT", "2", 1'000, 150, false, true, {2'000, 0, 1'850}},
      {"a fractional quantity rounds the extended price half up", "0.5", 3, 0, false, false, {2, 0, 2}},
      {"exclusive VAT of exactly a half rounds up", "1", 25, 0, true, false, {25, 5, 30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_amounts(dec(c.quantity), c.price, c.discount, c.vat_applicable, kEighteen, c.inclusive), c.expected)
        << c.name;
  }
  // Inclusive mode needs a rate: at 0 % the exclusive rule prices the line.
  EXPECT_EQ(line_amounts(dec("2"), 1'000, 150, true, Decimal{}, true), (LineAmounts{2'000, 0, 1'850}));
}

TEST(SaleTotals, AreTheSumsOfTheLinesAndTheVatIsNeverWorkedOutOnTheTotal) {
  // Three lines of 1 × 5 at 18 % carry 0.9 VAT each, rounded to 1 per line: VAT 3, not round(2.7) on the total.
  const std::vector<PricedLine> lines(3, PricedLine{.quantity = dec("1"), .unit_price = 5});
  EXPECT_EQ(calculate_totals(lines, kEighteen), (SaleTotals{.subtotal = 15, .vat = 3, .discount = 0, .total = 18}));

  // The second line has no VAT, so it adds 2,000 to the subtotal and 1,850 to the total: 2,558 +
  // 2,000 = 4,558 and 2,900 + 1,850 = 4,750.
  const std::vector<PricedLine> inclusive = {{dec("3"), 1'000, 100, true}, {dec("2"), 1'000, 150, false}};
  EXPECT_EQ(calculate_totals(inclusive, kEighteen, true),
            (SaleTotals{.subtotal = 4'558, .vat = 442, .discount = 250, .total = 4'750}));
}

TEST(ChangeTrimming, CutsTheLastTenderFirstAndDropsWhatIsLeftWithNothing) {
  const auto kept = [](std::vector<SalePaymentInput> tenders, Money total) { return trim_change(tenders, total); };
  EXPECT_THAT(kept({{"cash", 20'000}}, 14'160), ElementsAre(KeptTender{"cash", 14'160, std::nullopt, 0}));
  // 20,000 is tendered for 14,160, so the change of 5,840 comes off the last tender, 10,000 −
  // 5,840 = 4,160, and the cash before it stays whole.
  EXPECT_THAT(kept({{"cash", 10'000}, {"momo", 10'000, "MP1"}}, 14'160),
              ElementsAre(KeptTender{"cash", 10'000, std::nullopt, 0}, KeptTender{"momo", 4'160, "MP1", 0}));
  // The change of 3,000 uses up the whole mobile-money tender, which disappears together with its
  // fee of 200 instead of staying as a zero row.
  EXPECT_THAT(kept({{"cash", 10'000}, {"momo", 3'000, std::nullopt, 200}}, 10'000),
              ElementsAre(KeptTender{"cash", 10'000, std::nullopt, 0}));
  EXPECT_THAT(kept({{"cash", 5'000}}, 14'160), ElementsAre(KeptTender{"cash", 5'000, std::nullopt, 0}))
      << "short of the total: nothing to trim";
  EXPECT_THAT(kept({}, 14'160), ElementsAre());
}

TEST(ChangeTrimming, KeepsAFeeWithinWhatItsTenderKeeps) {
  // 1,000 of a 5,000 mobile-money tender is kept: its fee of 1,500 cannot exceed that.
  EXPECT_THAT(trim_change(std::vector<SalePaymentInput>{{"cash", 9'000}, {"momo", 5'000, std::nullopt, 1'500}}, 10'000),
              ElementsAre(KeptTender{"cash", 9'000, std::nullopt, 0}, KeptTender{"momo", 1'000, std::nullopt, 1'000}));
  // A negative fee is raised to 0, so a kept fee lies between 0 and the amount its tender keeps.
  EXPECT_THAT(trim_change(std::vector<SalePaymentInput>{{"card", 4'000, std::nullopt, -50}}, 4'000),
              ElementsAre(KeptTender{"card", 4'000, std::nullopt, 0}));
}

TEST(TenderCeiling, IsAHundredTimesTheTotalAndNeverBelowTenBillionHoweverLargeTheTenders) {
  constexpr Money kMost = std::numeric_limits<Money>::max();
  EXPECT_EQ(largest_tender(0), 10'000'000'000);
  // 100 × 100,000,000 is exactly the floor of 10,000,000,000, so one unit more in the total is the
  // first to lift the ceiling.
  EXPECT_EQ(largest_tender(100'000'000), 10'000'000'000);
  EXPECT_EQ(largest_tender(100'000'001), 10'000'000'100);
  EXPECT_EQ(largest_tender(kMost / 10), kMost) << "saturates rather than overflows";
  struct Case {
    std::string what;
    std::vector<SalePaymentInput> tenders;
    Money total;
    bool within;
  };
  // The limit applies to the sum of the tenders: two of 6,000,000,000 each fit alone but fail
  // together. The 64-bit case must come out as false even though the ceiling itself is saturated
  // there, so the sum may not wrap round.
  const std::vector<Case> cases = {
      {"exactly the floor", {{"cash", 10'000'000'000}}, 14'160, true},
      {"a shilling over it", {{"cash", 10'000'000'001}}, 14'160, false},
      {"two tenders over it together", {{"cash", 6'000'000'000}, {"momo", 6'000'000'000}}, 14'160, false},
      {"tenders whose sum is beyond 64 bits", {{"cash", kMost}, {"bank", kMost}}, kMost, false},
      {"100 times a large total", {{"bank", 23'600'000'000}}, 236'000'000, true},
      {"no tender", {}, 14'160, true},
  };
  for (const auto& [what, tenders, total, within] : cases) {
    EXPECT_EQ(tendered_within_reach(tenders, total), within) << what;
  }
}

TEST(SaleArithmetic, RefusesAmountsBeyondSixtyFourBits) {
  // 2 × 5,000,000,000,000,000,000 is past the signed 64-bit maximum of about 9.22 × 10^18. The two
  // tenders below each fit, and only their sum overflows.
  EXPECT_THROW((void)line_amounts(dec("2"), 5'000'000'000'000'000'000, 0, false, kEighteen, false),
               std::overflow_error);
  const std::vector<SalePaymentInput> tenders = {{"cash", 9'000'000'000'000'000'000},
                                                 {"bank", 9'000'000'000'000'000'000}};
  EXPECT_THROW((void)trim_change(tenders, 1), std::overflow_error);
}

}  // namespace
}  // namespace tavrio::sales

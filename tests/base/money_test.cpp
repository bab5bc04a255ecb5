/*
 * Pins down arithmetic on whole amounts of money held in 64 bits: division, percentages, rates,
 * checked sums, and text in both directions. The rounding tables run every case twice, once with
 * the default mode, which sends halves away from zero, and once with HalfEven, which sends them to
 * the even neighbour. The ends of the range recur throughout, because a step on the way to a
 * result can overflow there although the result itself fits.
 */
#include "app/base/money.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/decimal.hpp"

namespace tavrio {
namespace {

constexpr Money kMax = std::numeric_limits<Money>::max();
constexpr Money kMin = std::numeric_limits<Money>::min();

Decimal decimal(std::string_view text) { return Decimal::parse(text).value(); }

struct DivisionCase {
  Money numerator;
  std::int64_t denominator;
  Money half_up;
  Money half_even;
};

TEST(MoneyDivideRounded, RoundsToTheNearestShillingAndSettlesHalvesByMode) {
  // The modes differ only on exact halves with an even lower neighbour: 5 / 2 is 2.5 and gives 3
  // or 2, while 7 / 2 is 3.5 and gives 4 both ways. Signs mirror this, so -5 / 2 gives -3 or -2,
  // and a negative denominator counts like a negative numerator.
  const std::vector<DivisionCase> cases = {
      {6, 3, 2, 2},       {0, 7, 0, 0},       {7, 3, 2, 2},       {8, 3, 3, 3},          {-7, 3, -2, -2},
      {-8, 3, -3, -3},    {1, 2, 1, 0},       {-1, 2, -1, 0},     {5, 2, 3, 2},          {7, 2, 4, 4},
      {-5, 2, -3, -2},    {-7, 2, -4, -4},    {5, -2, -3, -2},    {-5, -2, 3, 2},        {10, 4, 3, 2},
      {1001, 1000, 1, 1}, {1500, 1000, 2, 2}, {2500, 1000, 3, 2}, {-2500, 1000, -3, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + " / " + std::to_string(c.denominator));
    EXPECT_EQ(divide_rounded(c.numerator, c.denominator), c.half_up);
    EXPECT_EQ(divide_rounded(c.numerator, c.denominator, Rounding::HalfEven), c.half_even);
  }
}

TEST(MoneyDivideRounded, IsExactAtTheEndsOfTheRange) {
  // Adding half the denominator before dividing, or doubling the remainder to compare it, would
  // overflow on these values. kMax / 2 ends in 903.5, and since 903 is odd both modes give 904.
  const std::vector<DivisionCase> cases = {
      {kMax, 2, 4'611'686'018'427'387'904, 4'611'686'018'427'387'904},
      {kMin, 2, -4'611'686'018'427'387'904, -4'611'686'018'427'387'904},
      {kMin, 3, -3'074'457'345'618'258'603, -3'074'457'345'618'258'603},
      {kMax, kMax, 1, 1},
      {kMin, kMax, -1, -1},
      {kMax, kMin, -1, -1},
      {kMax, -1, -kMax, -kMax},
      {kMin, 1, kMin, kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.numerator) + " / " + std::to_string(c.denominator));
    EXPECT_EQ(divide_rounded(c.numerator, c.denominator), c.half_up);
    EXPECT_EQ(divide_rounded(c.numerator, c.denominator, Rounding::HalfEven), c.half_even);
  }
}

TEST(MoneyDivideRounded, RefusesAZeroDenominatorAndTheOneQuotientOutOfRange) {
  EXPECT_THROW((void)divide_rounded(1, 0), std::invalid_argument);
  // The quotient would be one more than kMax, the only one that two 64-bit numbers can push out of
  // range.
  EXPECT_THROW((void)divide_rounded(kMin, -1), std::overflow_error);
}

struct PercentCase {
  Money amount;
  // Text, so that the decimal is exact. The apply_rate cases put the factor itself here, not a
  // percentage.
  const char* percent;
  Money half_up;
  Money half_even;
};

TEST(MoneyPercentOf, RoundsOnceFromTheExactProduct) {
  // 18 % of 25 is 450 / 100 = 4.5, hence 5 or 4. 100 % of kMax fits, but the product before
  // dividing does not fit into 64 bits.
  const std::vector<PercentCase> cases = {
      {100, "18", 18, 18},       {1001, "18", 180, 180},    {1003, "18", 181, 181},
      {25, "18", 5, 4},          {75, "18", 14, 14},        {-25, "18", -5, -4},
      {1000, "18.5", 185, 185},  {3, "16.666667", 1, 1},    {0, "18", 0, 0},
      {kMax, "100", kMax, kMax}, {kMin, "100", kMin, kMin}, {kMax, "0.000001", 92'233'720'369, 92'233'720'369},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.percent) + " % of " + std::to_string(c.amount));
    EXPECT_EQ(percent_of(c.amount, decimal(c.percent)), c.half_up);
    EXPECT_EQ(percent_of(c.amount, decimal(c.percent), Rounding::HalfEven), c.half_even);
  }
}

TEST(MoneyPercentOf, RefusesAResultOutOfRange) {
  EXPECT_THROW((void)percent_of(kMax, decimal("200")), std::overflow_error);
}

TEST(MoneyApplyRate, RoundsOnceFromTheExactProduct) {
  // 1999 x 2.5 is 4997.5, and 4998 is both the upper and the even neighbour.
  const std::vector<PercentCase> cases = {
      {5, "0.5", 3, 2},
      {-5, "0.5", -3, -2},
      {1999, "2.5", 4998, 4998},
      {3, "0.333333", 1, 1},
      {100, "3750.25", 375025, 375025},
      {7, "1", 7, 7},
      {kMax, "1", kMax, kMax},
      {kMax, "-1", -kMax, -kMax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.amount) + " x " + c.percent);
    EXPECT_EQ(apply_rate(c.amount, decimal(c.percent)), c.half_up);
    EXPECT_EQ(apply_rate(c.amount, decimal(c.percent), Rounding::HalfEven), c.half_even);
  }
  EXPECT_THROW((void)apply_rate(kMin, decimal("-1")), std::overflow_error);
}

TEST(MoneyCheckedArithmetic, ThrowsInsteadOfWrapping) {
  EXPECT_EQ(checked_add(kMax, kMin), -1);
  EXPECT_EQ(checked_sub(kMin, kMin), 0);
  EXPECT_EQ(checked_mul(-3, 4), -12);
  EXPECT_THROW((void)checked_add(kMax, 1), std::overflow_error);
  EXPECT_THROW((void)checked_add(kMin, -1), std::overflow_error);
  EXPECT_THROW((void)checked_sub(kMin, 1), std::overflow_error);
  // Subtracting by adding the negated value would go wrong here, as kMin has no positive
  // counterpart.
  EXPECT_THROW((void)checked_sub(0, kMin), std::overflow_error);
  EXPECT_THROW((void)checked_mul(kMax, 2), std::overflow_error);
  EXPECT_THROW((void)checked_mul(kMin, -1), std::overflow_error);
}

TEST(MoneyFormat, GroupsThousandsWithCommas) {
  // The sign is no digit of a group, so -999 gets no comma. The digits of kMin cannot be had by
  // negating it first.
  const std::vector<std::pair<Money, std::string>> cases = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-999, "-999"},
      {100000, "100,000"},
      {-1234567, "-1,234,567"},
      {kMax, "9,223,372,036,854,775,807"},
      {kMin, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(format_money(amount), text);
}

TEST(MoneyParse, ReadsWholeShillingsAsTyped) {
  // Commas are optional, and a fraction is accepted if it holds only zeros.
  const std::vector<std::pair<std::string, Money>> cases = {
      {"1234", 1234},
      {"1,234", 1234},
      {"1,234,567", 1234567},
      {"-50", -50},
      {"  42\t", 42},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"12.00", 12},
      {"12.0", 12},
      {"9,223,372,036,854,775,807", kMax},
      {"-9223372036854775808", kMin},
  };
  for (const auto& [text, amount] : cases) EXPECT_EQ(parse_money(text), amount) << '"' << text << '"';
}

TEST(MoneyParse, RefusesFractionsGarbageAndOverflow) {
  // Commas, once used, must part groups of exactly three digits, and a point needs digits after
  // it. The 19-digit entries lie one beyond each end of the range.
  const std::vector<std::string> refused = {
      "",
      " ",
      "-",
      "12.50",
      "0.01",
      "12.",
      "abc",
      "12abc",
      "1e5",
      "+5",
      "- 5",
      "1 000",
      "1,00",
      "12,3456",
      ",123",
      "1,,234",
      "1,234,",
      "0x10",
      "1.2.3",
      "9223372036854775808",
      "-9223372036854775809",
      "99999999999999999999999",
  };
  for (const auto& text : refused) EXPECT_EQ(parse_money(text), std::nullopt) << '"' << text << '"';
}

TEST(MoneyParse, ReadsBackEveryFormattedAmount) {
  // What format_money writes has to be valid input for parse_money, commas and both extremes
  // included.
  for (const Money amount : {Money{0}, Money{-1}, Money{999}, Money{1000}, Money{-1234567}, kMax, kMin}) {
    EXPECT_EQ(parse_money(format_money(amount)), amount);
  }
}

}  // namespace
}  // namespace tavrio

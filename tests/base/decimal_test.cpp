/*
 * Pins down Decimal, a number held as a signed 64-bit count of millionths. The tests cover reading
 * and writing text, then arithmetic, rounding to money and ordering, with the expected results
 * written as text and turned into values by decimal(). Results that need more than six places are
 * rounded by a chosen mode, half up unless another is given, while results that do not fit throw
 * instead of wrapping.
 */
#include "app/base/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/base/errors.hpp"

namespace tavrio {

// Failure messages show the value rather than its bytes.
void PrintTo(const Decimal& value, std::ostream* out) { *out << value.to_string(); }

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// value() throws when the text does not parse, so a mistyped case fails its test instead of
// comparing a wrong number.
Decimal decimal(std::string_view text) { return Decimal::parse(text).value(); }

struct ParseCase {
  std::string text;
  std::int64_t millionths;
  std::string canonical;
};

TEST(DecimalParse, ReadsUpToSixPlacesAndWritesTheShortestText) {
  // One unit is 1,000,000 millionths, so 18.5 is held as 18,500,000. The last two rows are the
  // ends of the 64-bit range; the negative end is one millionth further from zero, so it cannot be
  // read as a positive number and then negated.
  const std::vector<ParseCase> cases = {
      {"18", 18'000'000, "18"},
      {"18.5", 18'500'000, "18.5"},
      {"18.50", 18'500'000, "18.5"},
      {"-3.25", -3'250'000, "-3.25"},
      {"-0.000001", -1, "-0.000001"},
      {"0.000001", 1, "0.000001"},
      {".5", 500'000, "0.5"},
      {"-.5", -500'000, "-0.5"},
      {"-0", 0, "0"},
      {"0.000000", 0, "0"},
      {"10", 10'000'000, "10"},
      {"007.100", 7'100'000, "7.1"},
      {" 1,000.25\t", 1'000'250'000, "1000.25"},
      {"99999999.999999", 99'999'999'999'999, "99999999.999999"},
      {"9223372036854.775807", kMax, "9223372036854.775807"},
      {"-9223372036854.775808", kMin, "-9223372036854.775808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE('"' + c.text + '"');
    const auto value = Decimal::parse(c.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->millionths(), c.millionths);
    EXPECT_EQ(value->to_string(), c.canonical);
    EXPECT_EQ(Decimal::parse(value->to_string()), value);
  }
}

TEST(DecimalParse, RefusesRatherThanGuesses) {
  // Seven decimal places are refused, not rounded, and a comma is no decimal sign: "1,000.25" is
  // read elsewhere, but "1,00" is not. The two long fractions near the end lie one millionth
  // outside the range, and the last row fits 64 bits only until it is scaled to millionths.
  const std::vector<std::string> refused = {
      "",
      " ",
      "-",
      ".",
      "5.",
      "1.2345678",
      "0.0000001",
      "1e5",
      "1.2.3",
      "abc",
      "12a",
      "+5",
      "- 5",
      "--5",
      "1 000",
      "1,00",
      ",5",
      "0x10",
      "١٢",
      "NaN",
      "inf",
      "9223372036854.775808",
      "-9223372036854.775809",
      "100000000000000",
  };
  for (const auto& text : refused) EXPECT_EQ(Decimal::parse(text), std::nullopt) << '"' << text << '"';
}

TEST(DecimalParse, OrThrowRefusesWithASentenceForThePerson) {
  EXPECT_EQ(Decimal::parse_or_throw("18.5"), decimal("18.5"));
  // Caught by hand because the sentence matters as well as the type; FAIL() ends the test if
  // nothing is thrown.
  try {
    (void)Decimal::parse_or_throw("abc");
    FAIL() << "expected a refusal";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Enter a number with at most six decimal places.");
  }
  try {
    (void)Decimal::parse_or_throw("1.2345678", "Enter a valid number for the rate.");
    FAIL() << "expected a refusal";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Enter a valid number for the rate.");
  }
}

TEST(DecimalConstruction, FromUnitsAndMillionths) {
  EXPECT_TRUE(Decimal().is_zero());
  EXPECT_EQ(Decimal::from_units(18), decimal("18"));
  EXPECT_EQ(Decimal::from_units(-3).millionths(), -3'000'000);
  EXPECT_EQ(Decimal::from_millionths(1), decimal("0.000001"));
  // The division drops the remainder, so adding one gives 9223372036855, the first whole number
  // whose millionths do not fit.
  EXPECT_THROW((void)Decimal::from_units(kMax / Decimal::kScale + 1), std::overflow_error);
}

struct FixedCase {
  std::string value;
  int places;
  std::string text;
};

TEST(DecimalToFixed, WritesExactlyTheAskedPlacesRoundingHalfUp) {
  // Half up means away from zero here, so -2.5 becomes -3. At five places -0.000004 rounds to
  // nothing and loses its sign, while -0.000005 is a tie and becomes -0.00001. The largest value
  // rounds to 9223372036855, which no Decimal can hold, so the rounded number cannot pass through
  // one on its way to text.
  const std::vector<FixedCase> cases = {
      {"1", 6, "1.000000"},
      {"18", 2, "18.00"},
      {"2.5", 0, "3"},
      {"-2.5", 0, "-3"},
      {"1.23456", 4, "1.2346"},
      {"0.999999", 2, "1.00"},
      {"0.000004", 5, "0.00000"},
      {"-0.000004", 5, "0.00000"},
      {"-0.000005", 5, "-0.00001"},
      {"-3.25", 1, "-3.3"},
      {"0", 0, "0"},
      {"9223372036854.775807", 0, "9223372036855"},
      {"-9223372036854.775808", 6, "-9223372036854.775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal(c.value).to_fixed(c.places), c.text) << c.value << " @ " << c.places;
  EXPECT_THROW((void)decimal("1").to_fixed(-1), std::invalid_argument);
  EXPECT_THROW((void)decimal("1").to_fixed(7), std::invalid_argument);
}

struct ArithmeticCase {
  std::string a;
  std::string b;
  std::string half_up;
  std::string half_even;
};

TEST(DecimalMultiply, RoundsToSixPlacesByMode) {
  // 0.000001 x 0.5 is half a millionth, a tie: half up gives one millionth and half even gives 0.
  // 0.000003 x 0.5 is 1.5 millionths, where both modes give 2, the even neighbour. In the last row
  // the product of the two counts is about 10^20, beyond 64 bits before it is scaled back, though
  // the result fits.
  const std::vector<ArithmeticCase> cases = {
      {"1.5", "1.5", "2.25", "2.25"},
      {"0.000001", "0.5", "0.000001", "0"},
      {"-0.000001", "0.5", "-0.000001", "0"},
      {"0.000003", "0.5", "0.000002", "0.000002"},
      {"0.333333", "3", "0.999999", "0.999999"},
      {"-2", "-0.25", "0.5", "0.5"},
      {"99999999.999999", "1", "99999999.999999", "99999999.999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " x " + c.b);
    EXPECT_EQ(decimal(c.a) * decimal(c.b), decimal(c.half_up));
    EXPECT_EQ(decimal(c.a).multiply(decimal(c.b), Rounding::HalfEven), decimal(c.half_even));
  }
  EXPECT_THROW((void)(decimal("10000000") * decimal("10000000")), std::overflow_error);
}

TEST(DecimalDivide, RoundsToSixPlacesByMode) {
  // -2 / 3 goes to the nearest millionth, not toward zero, and 0.000003 / -2 is a tie at -1.5
  // millionths that both modes take to -2.
  const std::vector<ArithmeticCase> cases = {
      {"1", "3", "0.333333", "0.333333"},      {"2", "3", "0.666667", "0.666667"},
      {"-2", "3", "-0.666667", "-0.666667"},   {"18", "100", "0.18", "0.18"},
      {"0.000001", "2", "0.000001", "0"},      {"0.000003", "-2", "-0.000002", "-0.000002"},
      {"1", "0.000001", "1000000", "1000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(decimal(c.a).divide(decimal(c.b)), decimal(c.half_up));
    EXPECT_EQ(decimal(c.a).divide(decimal(c.b), Rounding::HalfEven), decimal(c.half_even));
  }
  EXPECT_THROW((void)decimal("1").divide(Decimal()), std::invalid_argument);
  // The quotient, 90,000,000,000,000, is about ten times the largest value.
  EXPECT_THROW((void)decimal("9000000000000").divide(decimal("0.1")), std::overflow_error);
}

TEST(DecimalRoundToMoney, RoundsToWholeShillingsByMode) {
  // Half even takes 2.5 down to 2 but 3.5 up to 4, and 2.499999 is no tie. The last result fits
  // Money, which counts whole units, although it would overflow as a Decimal.
  const std::vector<std::tuple<std::string, Money, Money>> cases = {
      {"2.5", 3, 2},
      {"-2.5", -3, -2},
      {"3.5", 4, 4},
      {"2.499999", 2, 2},
      {"-0.5", -1, 0},
      {"7", 7, 7},
      {"9223372036854.775807", 9'223'372'036'855, 9'223'372'036'855},
  };
  for (const auto& [value, half_up, half_even] : cases) {
    EXPECT_EQ(decimal(value).round_to_money(), half_up) << value;
    EXPECT_EQ(decimal(value).round_to_money(Rounding::HalfEven), half_even) << value;
  }
}

TEST(DecimalAddSubtract, AreExactAndRefuseOverflow) {
  EXPECT_EQ(decimal("0.1") + decimal("0.2"), decimal("0.3"));
  EXPECT_EQ(decimal("1") - decimal("1.000001"), decimal("-0.000001"));
  // One millionth past either end has to be caught beforehand, since signed overflow is undefined
  // in C++.
  EXPECT_THROW((void)(Decimal::from_millionths(kMax) + Decimal::from_millionths(1)), std::overflow_error);
  EXPECT_THROW((void)(Decimal::from_millionths(kMin) - Decimal::from_millionths(1)), std::overflow_error);
}

TEST(DecimalOrdering, FollowsTheNumbersNotTheText) {
  // As text, "-0.5" would sort before "-1"; as numbers they stand the other way round.
  const std::vector<Decimal> ascending = {decimal("-9223372036854.775808"),
                                          decimal("-1"),
                                          decimal("-0.5"),
                                          Decimal(),
                                          decimal("0.000001"),
                                          decimal("1"),
                                          decimal("10")};
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    EXPECT_LT(ascending[i - 1], ascending[i]);
    EXPECT_GT(ascending[i], ascending[i - 1]);
  }
  // Trailing zeros are not kept, so they cannot make equal numbers differ.
  EXPECT_EQ(decimal("18.5"), decimal("18.500000"));
  EXPECT_NE(decimal("18.5"), decimal("18.500001"));
}

}  // namespace
}  // namespace tavrio

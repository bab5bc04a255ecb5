/*
 * Checks that parse_int64 accepts decimal digits with an optional leading minus and nothing else,
 * unlike parse_money, which also takes commas, outer blanks and "12.0".
 */
#include "app/base/number_text.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavrio {
namespace {

TEST(NumberText, WholeNumbersAsCodeWritesThem) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  // The range is checked too: 9223372036854775808 is one above the maximum and gives nullopt
  // instead of wrapping.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+5", std::nullopt},
      {"1,000", std::nullopt},
      {"12.5", std::nullopt},
      {"12.0", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int64(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tavrio

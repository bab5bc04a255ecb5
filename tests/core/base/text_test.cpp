#include "app/core/base/text.hpp"

#include <gtest/gtest.h>

namespace tavrio {
namespace {

TEST(Text, TrimRemovesOnlyTheGivenCharactersAtEitherEnd) {
  struct Case {
    std::string_view text;
    std::string_view characters;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  a b \t\r\n", kWhiteSpace, "a b"},
      {"\v\fword", kWhiteSpace, "word"},
      {" \t \n ", kWhiteSpace, ""},
      {"", kWhiteSpace, ""},
      {" \tvalue\n", kBlanks, "value\n"},
      {"  1 000  ", " ", "1 000"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text, c.characters), c.trimmed) << '"' << c.text << '"';
}

TEST(Text, CaseChangesTouchAsciiLettersOnly) {
  // The bytes of a multi-byte character are left as they are, so UTF-8 text stays whole.
  EXPECT_EQ(ascii_lower("HTTPS Ménage ÉÀ"), "https ménage ÉÀ");
  EXPECT_EQ(ascii_upper("debug ménage"), "DEBUG MéNAGE");
  EXPECT_EQ(ascii_lower('Z'), 'z');
  EXPECT_EQ(ascii_upper('@'), '@');
}

TEST(Text, TrimmedOrNothingGivesNothingForBlankText) {
  EXPECT_EQ(trimmed_or_nothing("  Cement 50kg \t"), "Cement 50kg");
  EXPECT_EQ(trimmed_or_nothing(" \t\r\n"), std::nullopt);
  EXPECT_EQ(trimmed_or_nothing(""), std::nullopt);
}

TEST(Text, BooleanWordsInAnyCase) {
  for (const auto* word : {"true", "TRUE", "1", "yes", " Yes ", "on", "On"}) {
    EXPECT_EQ(parse_boolean_word(word), true) << word;
  }
  for (const auto* word : {"false", "False", "0", "no", "NO", "off", "\toff"}) {
    EXPECT_EQ(parse_boolean_word(word), false) << word;
  }
  for (const auto* word : {"", "2", "y", "ticked", "true1", "o n"}) {
    EXPECT_EQ(parse_boolean_word(word), std::nullopt) << word;
  }
}

}  // namespace
}  // namespace tavrio

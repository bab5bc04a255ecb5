#include "app/base/text.hpp"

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

TEST(Text, Utf8PrefixCutsBetweenCharactersOnly) {
  struct Case {
    std::string_view text;
    std::size_t max_characters;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"Kato", 2, "Ka"},
      {"Kato", 4, "Kato"},
      {"Kato", 10, "Kato"},
      {"", 3, ""},
      {"Kato", 0, ""},
      {"ménage", 2, "mé"},       // é is two bytes
      {"ጤና ይስጥልኝ", 2, "ጤና"},  // three bytes each
      {"🙂🙂🙂", 1, "🙂"},       // four bytes
      {"a\x80\x80" "b", 1, "a\x80\x80"},  // stray continuation bytes go with the character before them
      {"\xff" "ab", 2, "\xff" "a"},        // any other byte begins a character, valid or not
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.max_characters), c.prefix) << c.text;
}

TEST(Text, ALikeContainsPatternTakesTheTextLiterally) {
  EXPECT_EQ(like_contains_pattern("soap"), "%soap%");
  EXPECT_EQ(like_contains_pattern("100%_a\\b"), "%100\\%\\_a\\\\b%");
  EXPECT_EQ(like_contains_pattern(""), "%%");
}

TEST(Text, TextOrNullGivesNothingForBlankText) {
  EXPECT_EQ(text_or_null("  Cement 50kg \t"), "Cement 50kg");
  EXPECT_EQ(text_or_null(" \t\r\n"), std::nullopt);
  EXPECT_EQ(text_or_null(""), std::nullopt);
}

TEST(Text, AQuotedLiteralShowsExactlyWhatWasTyped) {
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"x", "'x'"},
      {"", "''"},
      {"it's", "\"it's\""},                      // a single quote alone: double quotes
      {"it's \"ok\"", "'it\\'s \"ok\"'"},        // both: single quotes, the single one escaped
      {"C:\\stock", "'C:\\\\stock'"},               // backslashes are escaped
      {"a\nb\tc\rd", "'a\\nb\\tc\\rd'"},         // line breaks and tabs by name
      {"\x1b[2J\x7f", "'\\x1b[2J\\x7f'"},          // other control characters in hexadecimal
      {"ménage", "'ménage'"},                    // other characters as they are
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_literal(c.text), c.literal) << c.text;
}

TEST(Text, BooleanWordsInAnyCase) {
  for (const auto* word : {"true", "TRUE", "1", "yes", " Yes ", "on", "On"}) {
    EXPECT_EQ(truth_word(word), true) << word;
  }
  for (const auto* word : {"false", "False", "0", "no", "NO", "off", "\toff"}) {
    EXPECT_EQ(truth_word(word), false) << word;
  }
  for (const auto* word : {"", "2", "y", "ticked", "true1", "o n"}) {
    EXPECT_EQ(truth_word(word), std::nullopt) << word;
  }
}

}  // namespace
}  // namespace tavrio

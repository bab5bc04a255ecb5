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

}  // namespace
}  // namespace tavrio

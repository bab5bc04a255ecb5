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

TEST(Text, AUtf8PrefixCountsCharactersAndNeverCutsOneInTwo) {
  struct Case {
    std::string_view text;
    std::size_t count;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"Acme Traders", 3, "Acm"},
      {"Ac", 3, "Ac"},
      {"", 3, ""},
      {"Acme", 0, ""},
      {"\u00cb\u00eb\u00eb Supplies", 3, "\u00cb\u00eb\u00eb"},  // two bytes each
      {"\u20acab", 2, "\u20aca"},                                  // three bytes, then one
      {"\U0001F600\U0001F600", 1, "\U0001F600"},                  // four bytes
      {"a\x80\x80" "bc", 2, "a\x80\x80" "b"},                    // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.text, c.count), c.prefix) << '"' << c.text << '"';
}

}  // namespace
}  // namespace tavrio

/*
 * Checks how status codes become words for people and how a count is joined to its noun.
 */
#include "app/base/status_words.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tavrio {
namespace {

TEST(StatusWords, ACodeReadsAsItsWordsTheCallersOwnFirst) {
  struct Case {
    std::string_view code;
    std::string_view words;
  };
  // Codes without wording of their own lose their underscores and gain a capital:
  // quotation_required gives "Quotation required".
  const Case shared[] = {
      {"pending_approval", "Waiting for approval"},
      {"awaiting_approval", "Waiting for approval"},
      {"in_transit", "In transit"},
      {"partial", "Partly paid"},
      {"not_required", "Not needed"},
      {"draft", "Draft"},
      {"on_hold", "On hold"},
      {"quotation_required", "Quotation required"},
      {"", ""},
  };
  for (const auto& c : shared) EXPECT_EQ(status_words(c.code), c.words) << c.code;
  // The caller's table wins for the codes it lists; others fall back to the shared words.
  EXPECT_EQ(status_words("partial", {{"partial", "Partly received"}}), "Partly received");
  EXPECT_EQ(status_words("pending_approval", {{"partial", "Partly received"}}), "Waiting for approval");
}

TEST(StatusWords, ACountTakesTheSingularForOneOnly) {
  struct Case {
    long long count;
    std::string_view singular;
    std::string_view plural;
    std::string_view text;
  };
  // An empty plural means the singular plus "s"; irregular ones like "entries" are passed in. -1
  // takes the singular as 1 does, and 0 the plural.
  const Case cases[] = {
      {1, "line", "", "1 line"},   {0, "line", "", "0 lines"},         {2, "line", "", "2 lines"},
      {-1, "line", "", "-1 line"}, {1, "entry", "entries", "1 entry"}, {12, "entry", "entries", "12 entries"},
  };
  for (const auto& c : cases) EXPECT_EQ(counted(c.count, c.singular, c.plural), c.text) << c.count;
}

}  // namespace
}  // namespace tavrio

// The one rule every report's cells follow, and the page a form's "page" field gives.
#include "app/modules/reports/results_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrio::reports {
namespace {

using nlohmann::ordered_json;

TEST(ResultCells, EveryKindOfValueHasOneRendering) {
  auto long_list = ordered_json::array();
  for (int n = 1; n <= 21; ++n) long_list.push_back(n * 1000);
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {nullptr, "—"},
      {true, "Yes"},
      {false, "No"},
      {-1'250'000, "-1,250,000"},
      {0.5, "0.5"},
      {"2026-06-15", "2026-06-15"},
      {ordered_json{{"debit", 5000}, {"note", nullptr}}, "debit: 5,000, note: —"},
      {ordered_json::array({1, "a"}), "1; a"},
      {long_list, "1,000; 2,000; 3,000; 4,000; 5,000; 6,000; 7,000; 8,000; 9,000; 10,000; 11,000; 12,000; 13,000; "
                  "14,000; 15,000; 16,000; 17,000; 18,000; 19,000; 20,000; … and 1 more"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(cell_text(value), text) << value.dump();
}

TEST(ResultPages, AnythingButAWholeNumberOfAtLeastOneIsTheFirstPage) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 1}, {"0", 1}, {"-1", 1}, {"x", 1}, {"2.5", 1}, {" 2", 1}, {"99999999999999999999", 1}, {"2", 2}};
  for (const auto& [field, page] : cases) EXPECT_EQ(page_number(field), page) << field;
}

TEST(ResultPages, APageFarPastTheEndIsEmptyAndOnlyLooksBack) {
  const auto table = result_table(ordered_json::array({1, 2, 3}));
  const auto page = table_page(table, 9'000'000'000'000'000'000U);
  EXPECT_TRUE(page.at("rows").empty());
  EXPECT_TRUE(page.at("has_previous").get<bool>());
  EXPECT_FALSE(page.at("has_next").get<bool>());
}

}  // namespace
}  // namespace tavrio::reports

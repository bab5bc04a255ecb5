// The one rule every report's cells follow, and the page a form's "page" field gives.
#include "app/modules/reports/results_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrio::reports {
namespace {

using nlohmann::ordered_json;

// One function renders every cell, so a change here shows in all reports. The cases fix what is
// treated as a number, a date or plain text.
TEST(ResultCells, EveryKindOfValueHasOneRendering) {
  // 21 values, one more than a cell lists. The first 20 are written out and the rest becomes a
  // count.
  auto long_list = ordered_json::array();
  for (int n = 1; n <= 21; ++n) long_list.push_back(n * 1000);
  // Decimal text loses its trailing zeros, while "1.2.3" is no number and stays as it is. Times
  // are shifted three hours ahead, so 21:30 on the 27th reads 00:30 on the 28th; a date without a
  // time is not shifted.
  const std::vector<std::pair<ordered_json, std::string>> cases = {
      {nullptr, "—"},
      {true, "Yes"},
      {false, "No"},
      {-1'250'000, "-1,250,000"},
      {0.5, "0.5"},
      {"10.000", "10"},
      {"1250.500", "1,250.5"},
      {"-0.250", "-0.25"},
      {"1.2.3", "1.2.3"},
      {"2026-06-15", "15 Jun 2026"},
      {"2026-12-27 09:05:00", "27 Dec 2026 12:05"},
      {"2026-12-27 21:30:00.250000", "28 Dec 2026 00:30"},
      {"Cement", "Cement"},
      {ordered_json{{"debit", 5000}, {"note", nullptr}}, "Debit: 5,000, Note: —"},
      {ordered_json::array({1, "a"}), "1; a"},
      {long_list, "1,000; 2,000; 3,000; 4,000; 5,000; 6,000; 7,000; 8,000; 9,000; 10,000; 11,000; 12,000; 13,000; "
                  "14,000; 15,000; 16,000; 17,000; 18,000; 19,000; 20,000; … and 1 more"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(cell_text(value), text) << value.dump();
}

// The endings _name and _id are dropped, other underscores become spaces, and VAT keeps its
// capitals.
TEST(ResultHeaders, KeysReadAsWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"product_name", "Product"}, {"unit_cost", "Unit cost"},   {"branch_id", "Branch"},
      {"vat_amount", "VAT amount"}, {"total_value", "Total value"}, {"n", "N"},
      {"last_sale_at", "Last sale at"}};
  for (const auto& [key, header] : cases) EXPECT_EQ(column_header(key), header) << key;
}

// Covers how a result is split into columns, totals and footer lines.
TEST(ResultTables, TheRowsAResultCarriesAreTheTableWithItsTotalsUnderneath) {
  const ordered_json result = {
      {"rows", ordered_json::array({{{"product_id", 1}, {"product_name", "Cement"}, {"branch_id", 7},
                                     {"quantity", "10.000"}, {"value", 320'000}},
                                    {{"product_id", 2}, {"product_name", "Nails"}, {"branch_id", 8},
                                     {"quantity", "2.500"}, {"value", 5'000}}})},
      {"total_value", 325'000},
      {"buckets", ordered_json::array({{{"bucket", "0-30"}, {"value", 325'000}}})},
      {"row_limit", 500}};
  const auto table = result_table(result);
  // product_id is left out because product_name already tells the reader. branch_id stays, as the
  // rows carry no branch name.
  EXPECT_EQ(table.columns, (std::vector<std::string>{"product_name", "branch_id", "quantity", "value"}));
  // The map names branch 7 but not 8, so one cell shows a name and the other falls back to the id.
  const auto page = table_page(table, 1, {{7, "Head Office"}});
  EXPECT_EQ(page.at("columns"), nlohmann::json::array({"Product", "Branch", "Quantity", "Value"}));
  const auto& first = page.at("rows").at(0).at("cells");
  EXPECT_EQ(first.at(1).at("text"), "Head Office");
  EXPECT_EQ(page.at("rows").at(1).at("cells").at(1).at("text"), "8") << "a branch it does not know, as it is";
  EXPECT_EQ(first.at(2).at("text"), "10");
  EXPECT_TRUE(first.at(3).at("is_number").get<bool>());
  const auto& totals = page.at("totals").at("cells");
  EXPECT_EQ(totals.at(0).at("text"), "Total");
  // total_value finds its column by name: without the prefix it is value, so 325,000 stands under
  // that column and not in a footer line.
  EXPECT_EQ(totals.at(3).at("text"), "325,000");
  ASSERT_EQ(page.at("footer_lines").size(), 1U) << "the setting is not data";
  EXPECT_EQ(page.at("footer_lines").at(0).at("label"), "Buckets");
  EXPECT_TRUE(page.at("footer_lines").at(0).at("cell").at("is_table").get<bool>()) << "a nested list is a table";
}

// The whole field must be a number, so a leading space or a fraction gives page 1. The long figure
// exceeds 64 bits and also falls back instead of wrapping.
TEST(ResultPages, AnythingButAWholeNumberOfAtLeastOneIsTheFirstPage) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 1}, {"0", 1}, {"-1", 1}, {"x", 1}, {"2.5", 1}, {" 2", 1}, {"99999999999999999999", 1}, {"2", 2}};
  for (const auto& [field, page] : cases) EXPECT_EQ(page_number(field), page) << field;
}

// The page number fits in 64 bits, but multiplied by a page size of 100 it would not. A wrapped
// offset could land on real rows, so the page must be recognised as past the end first.
TEST(ResultPages, APageFarPastTheEndIsEmptyAndOnlyLooksBack) {
  const auto table = result_table(ordered_json::array({1, 2, 3}));
  const auto page = table_page(table, 9'000'000'000'000'000'000U);
  EXPECT_TRUE(page.at("rows").empty());
  EXPECT_TRUE(page.at("has_previous").get<bool>());
  EXPECT_FALSE(page.at("has_next").get<bool>());
}

}  // namespace
}  // namespace tavrio::reports

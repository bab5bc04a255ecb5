#pragma once
// How a report's result is shown: as a table of rows and columns, 100 rows to a page.
//
// A list gives one row per element (an object as it is, any other value as a row with the single column
// "Result"); an object gives one row per member with the columns "Metric" and "Value"; any other value one
// "Result" row. The columns are every member of every row, in the order they first appear.
//
// Every cell follows one rule whatever the report: whole numbers with thousands separators ("1,250,000"), other
// numbers as they are, text as it is (dates are "YYYY-MM-DD" text already), yes/no for a flag and "—" for nothing.
// A nested list is shown as its first 20 items followed by "… and N more", so that a page stays bounded; an object
// inside a cell reads "name: value, name: value".

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/reports/report_definition.hpp"

namespace tavrio::reports {

inline constexpr std::size_t PAGE_ROWS = 100;
inline constexpr std::size_t NESTED_ITEMS_SHOWN = 20;

struct ResultTable {
  std::vector<std::string> columns;
  std::vector<nlohmann::ordered_json> rows;  // objects of column name to value
};

[[nodiscard]] ResultTable result_table(const ReportResult& result);

// The page a form's "page" field asks for: 1 for anything but a whole number of at least 1.
[[nodiscard]] std::size_t page_number(std::string_view field);

// One page of the table for the results fragment: `columns`, `rows` (each a list of `cells`), `page`,
// `has_previous`, `has_next`, `previous_page`, `next_page`. A page past the end has no rows.
[[nodiscard]] nlohmann::json table_page(const ResultTable& table, std::size_t page);

// A cell's text by the rule above (a nested list as its items' texts, joined for the row's plain text).
[[nodiscard]] std::string cell_text(const nlohmann::ordered_json& value);

}  // namespace tavrio::reports

#pragma once
// How a report's result is shown: as a table of rows and columns people read, 100 rows to a page.
//
// A list gives one row per element (an object as it is, any other value as a row with the single column
// "Result"). An object that carries a list of rows (its "rows" or "lines", else its only list, of objects) gives
// the table of those rows, and its other members are the footer beside them: a "total_x" under the column "x",
// anything else as a labelled line. Settings a report echoes back ("row_limit") are not data and are left out.
// Any other object gives one row per member, with the columns "Item" and "Value"; any other value one "Result"
// row. The columns are every member of every row, in the order they first appear, less the ids that have a name
// beside them ("product_id" beside "product_name"); a branch id shows as the branch's name.
//
// Headers are words: "product_name" reads "Product", "unit_cost" "Unit cost", "vat_amount" "VAT amount".
// Every cell follows one rule whatever the report: whole numbers with thousands separators ("1,250,000"),
// decimal quantities without trailing zeros ("10.000" reads "10"), both right-aligned; dates as "27 Dec 2026",
// times in the business's zone as "27 Dec 2026 14:05"; yes/no for a flag and "—" for nothing. A nested list of
// objects is its own small table, a nested list of values a list, each of at most 20 items followed by
// "… and N more", so that a page stays bounded; an object inside a cell reads "Name: value, Name: value".

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/reports/report_definition.hpp"

namespace tavrio::reports {

inline constexpr std::size_t PAGE_ROWS = 100;
inline constexpr std::size_t NESTED_ITEMS_SHOWN = 20;

// Branch id → the branch's name, for the cells that hold a branch id.
using BranchNames = std::map<std::int64_t, std::string>;

struct ResultTable {
  std::vector<std::string> columns;          // the keys shown, in order
  std::vector<nlohmann::ordered_json> rows;  // objects of key to value
  nlohmann::ordered_json footer = nlohmann::ordered_json::object();  // the totals and figures beside the rows
};

[[nodiscard]] ResultTable result_table(const ReportResult& result);

// The page a form's "page" field asks for: 1 for anything but a whole number of at least 1.
[[nodiscard]] std::size_t page_number(std::string_view field);

// One page of the table for the results fragment: `columns` (their headers), `rows` (each a list of `cells`),
// `totals` (a row of cells under the columns, or nothing), `footer_lines` (label and cell), `page`,
// `has_previous`, `has_next`, `previous_page`, `next_page`. A page past the end has no rows; the footer shows
// on every page.
[[nodiscard]] nlohmann::json table_page(const ResultTable& table, std::size_t page, const BranchNames& branches = {});

// A column's header: "product_name" → "Product", "unit_cost" → "Unit cost", "branch_id" → "Branch".
[[nodiscard]] std::string column_header(std::string_view key);

// A cell's text by the rule above (a nested list as its items' texts, joined for the row's plain text).
[[nodiscard]] std::string cell_text(const nlohmann::ordered_json& value);

}  // namespace tavrio::reports

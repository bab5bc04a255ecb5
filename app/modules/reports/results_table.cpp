#include "app/modules/reports/results_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/base/money.hpp"
#include "app/base/number_text.hpp"

namespace tavrio::reports {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kNothing = "—";

ordered_json metric_row(const std::string& metric, const ordered_json& value) {
  return {{"Metric", metric}, {"Value", value}};
}

ordered_json single_value_row(const ordered_json& value) { return {{"Result", value}}; }

std::vector<ordered_json> rows_of(const ReportResult& result) {
  std::vector<ordered_json> rows;
  if (result.is_object()) {
    for (const auto& [name, value] : result.items()) rows.push_back(metric_row(name, value));
  } else if (result.is_array()) {
    for (const auto& element : result) rows.push_back(element.is_object() ? element : single_value_row(element));
  } else {
    rows.push_back(single_value_row(result));
  }
  return rows;
}

std::vector<std::string> columns_of(const std::vector<ordered_json>& rows) {
  std::vector<std::string> columns;
  for (const auto& row : rows) {
    for (const auto& [name, value] : row.items()) {
      if (std::ranges::find(columns, name) == columns.end()) columns.push_back(name);
    }
  }
  return columns;
}

std::string items_text(const ordered_json& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size() && i < NESTED_ITEMS_SHOWN; ++i) {
    if (i > 0) text += "; ";
    text += cell_text(list[i]);
  }
  if (list.size() > NESTED_ITEMS_SHOWN) text += fmt::format("; … and {} more", list.size() - NESTED_ITEMS_SHOWN);
  return text;
}

std::string object_text(const ordered_json& object) {
  std::string text;
  for (const auto& [name, value] : object.items()) {
    if (!text.empty()) text += ", ";
    text += name + ": " + cell_text(value);
  }
  return text;
}

// A cell: its text, or for a nested list the texts of its first items and what is left unshown.
json cell_view(const ordered_json& value) {
  if (!value.is_array()) return {{"text", cell_text(value)}, {"is_list", false}};
  auto items = json::array();
  for (std::size_t i = 0; i < value.size() && i < NESTED_ITEMS_SHOWN; ++i) items.push_back(cell_text(value[i]));
  const auto unshown = value.size() - std::min(value.size(), NESTED_ITEMS_SHOWN);
  const bool has_items = !items.empty();
  return {{"is_list", true},
          {"has_items", has_items},
          {"items", std::move(items)},
          {"more", unshown > 0 ? json(fmt::format("… and {} more", unshown)) : json(nullptr)}};
}

json row_view(const ordered_json& row, const std::vector<std::string>& columns) {
  auto cells = json::array();
  for (const auto& column : columns) {
    const auto found = row.find(column);
    cells.push_back(cell_view(found == row.end() ? ordered_json(nullptr) : *found));
  }
  return {{"cells", std::move(cells)}};
}

}  // namespace

std::string cell_text(const ordered_json& value) {
  if (value.is_null()) return std::string(kNothing);
  if (value.is_boolean()) return value.get<bool>() ? "Yes" : "No";
  if (value.is_number_integer()) return format_money(value.get<std::int64_t>());
  if (value.is_number()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) return items_text(value);
  return object_text(value);
}

ResultTable result_table(const ReportResult& result) {
  auto rows = rows_of(result);
  auto columns = columns_of(rows);
  return {std::move(columns), std::move(rows)};
}

std::size_t page_number(std::string_view field) {
  const auto number = parse_int64(field);
  return number && *number >= 1 ? static_cast<std::size_t>(*number) : 1;
}

json table_page(const ResultTable& table, std::size_t page) {
  auto columns = json::array();
  for (const auto& column : table.columns) columns.push_back(column);
  auto rows = json::array();
  const auto pages_before = page - 1;
  const auto first = pages_before > table.rows.size() / PAGE_ROWS
                         ? table.rows.size()
                         : std::min(pages_before * PAGE_ROWS, table.rows.size());
  const auto end = std::min(first + PAGE_ROWS, table.rows.size());
  for (auto i = first; i < end; ++i) rows.push_back(row_view(table.rows[i], table.columns));
  const bool has_next = end < table.rows.size();
  return {{"columns", std::move(columns)}, {"rows", std::move(rows)},        {"page", page},
          {"has_previous", page > 1},      {"has_next", has_next},           {"previous_page", page - 1},
          {"next_page", page + 1},         {"row_count", table.rows.size()}, {"column_count", table.columns.size()}};
}

}  // namespace tavrio::reports

/*
 * Turns the JSON a report returns into rows, columns and a footer, then into the view of a single
 * page. result_table settles the shape first: it picks the rows, sets aside the footer and derives
 * the columns from the finished rows. table_page then cuts out the page and draws its cells
 * through cell_view, which ends in cell_text for plain values. cell_text, items_text and
 * object_text call one another, so nested values follow the same formatting. Nothing is kept
 * between calls; the branch names are passed down from table_page.
 */
#include "app/modules/reports/results_table.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/money.hpp"
#include "app/base/number_text.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/shell/shown_time.hpp"

namespace tavrio::reports {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kNothing = "—";
// Tried in this order: an object with both lists gives the table of "rows", and "lines" goes to
// the footer.
constexpr std::array<std::string_view, 2> kRowListKeys = {"rows", "lines"};
// What a report echoes back about how it ran, not what it found.
constexpr std::array<std::string_view, 1> kSettingKeys = {"row_limit"};
// Words that read as capitals.
constexpr std::array<std::string_view, 7> kCapitalWords = {"vat", "sku", "id", "paye", "nssf", "lst", "fx"};
constexpr std::string_view kTotalPrefix = "total_";

bool is_one_of(std::string_view key, const auto& keys) { return std::ranges::find(keys, key) != keys.end(); }

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

bool is_row_list(const ordered_json& value) {
  // The check for emptiness is needed because all_of holds for an empty list, which has no objects
  // to take columns from.
  return value.is_array() && !value.empty() && std::ranges::all_of(value, [](const auto& e) { return e.is_object(); });
}

ordered_json metric_row(const std::string& metric, const ordered_json& value) {
  return {{"Item", column_header(metric)}, {"Value", value}};
}

ordered_json single_value_row(const ordered_json& value) { return {{"Result", value}}; }

// The member of an object that holds its rows: "rows" or "lines" when present, else its one list when that is a
// list of objects. An object of several lists (a day's summary) is a list of figures, each list a small table.
std::optional<std::string> row_list_key(const ordered_json& object) {
  for (const auto key : kRowListKeys) {
    const auto found = object.find(key);
    // An empty list is accepted here, so a report with "rows": [] shows an empty table with its
    // footer and not a list of figures.
    if (found != object.end() && found->is_array()) return std::string(key);
  }
  std::optional<std::string> only_list;
  for (const auto& [name, value] : object.items()) {
    if (!value.is_array()) continue;
    // A second list, or a first one that is empty or holds plain values, ends the search: the
    // object is then shown member by member.
    if (only_list || !is_row_list(value)) return std::nullopt;
    only_list = name;
  }
  return only_list;
}

std::vector<ordered_json> rows_of_list(const ordered_json& list) {
  std::vector<ordered_json> rows;
  // Elements are judged one by one, so a mixed list keeps its objects as they are and wraps only
  // the other values.
  for (const auto& element : list) rows.push_back(element.is_object() ? element : single_value_row(element));
  return rows;
}

std::vector<std::string> keys_of(const std::vector<ordered_json>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows) {
    for (const auto& [name, value] : row.items()) {
      // The linear search keeps the order of first appearance, which a set would lose. A key found
      // in a single row still makes a column for the whole table.
      if (std::ranges::find(keys, name) == keys.end()) keys.push_back(name);
    }
  }
  return keys;
}

// "product_id" beside "product_name" (or "product", "product_number", "product_code"), and a bare "id" beside
// anything else, say nothing a person needs.
bool has_name_beside(std::string_view key, const std::vector<std::string>& keys) {
  // An "id" that is the only key stays, or the table would have no column at all.
  if (key == "id") return keys.size() > 1;
  if (!ends_with(key, "_id")) return false;
  const auto stem = std::string(key.substr(0, key.size() - 3));
  return std::ranges::any_of(std::array{stem, stem + "_name", stem + "_number", stem + "_code"}, [&](const auto& k) {
    return std::ranges::find(keys, k) != keys.end();
  });
}

std::vector<std::string> shown_columns(const std::vector<ordered_json>& rows) {
  const auto keys = keys_of(rows);
  std::vector<std::string> shown;
  for (const auto& key : keys) {
    // Compared with the keys of the whole table, not of one row: "product_id" is dropped even for
    // a row that lacks "product_name".
    if (!has_name_beside(key, keys)) shown.push_back(key);
  }
  return shown;
}

bool is_branch_key(std::string_view key) { return key == "branch_id" || ends_with(key, "_branch_id"); }

std::string capitalised(std::string word) {
  // Expects the word in lower case, as the list of capital words is; column_header lowers it
  // before the call.
  if (is_one_of(word, kCapitalWords)) return ascii_upper(word);
  if (!word.empty()) word[0] = ascii_upper(word[0]);
  return word;
}

// "2026-12-27" and the stored instants ("2026-12-27T09:05:00Z", "2026-12-27 09:05:00"), read as dates or times.
std::optional<std::string> calendar_text(std::string_view text) {
  // Text of ten characters is either a date or no calendar text; it never reaches the parsing of
  // instants.
  if (text.size() == 10) {
    const auto day = parse_date(text);
    return day ? std::optional(shown_date(*day)) : std::nullopt;
  }
  // Sixteen characters is the shortest instant with minutes ("2026-12-27 09:05"). The two hyphens
  // rule out other long text before it is parsed.
  if (text.size() < 16 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto instant = parse_iso(text);
  if (!instant) return std::nullopt;
  // The zone is applied before the day is taken, since the date itself may change: 22:30 UTC on 27
  // Dec is 01:30 on 28 Dec in a zone three hours ahead.
  const auto local = local_time_of(*instant, settings().BUSINESS_TZ);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::hh_mm_ss clock_time(local - day);
  return fmt::format("{} {:02}:{:02}", shown_date(std::chrono::year_month_day(day)), clock_time.hours().count(),
                     clock_time.minutes().count());
}

// "10.000" → "10", "2.500" → "2.5", "1250.5" → "1,250.5"; nothing for text that is not such a number.
std::optional<std::string> decimal_text(std::string_view text) {
  const auto point = text.find('.');
  // Needs a point with something on both sides, so "1250", ".5" and "5." are no decimals, and a
  // code of digits alone stays as it was written.
  if (point == std::string_view::npos || point == 0 || point + 1 == text.size()) return std::nullopt;
  const auto whole = parse_int64(text.substr(0, point));
  const auto fraction = text.substr(point + 1);
  if (!whole || !std::ranges::all_of(fraction, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // For a fraction of zeros alone find_last_not_of gives npos, and npos + 1 wraps to 0: "10.000"
  // keeps no digits and loses its point too.
  const auto kept = fraction.substr(0, fraction.find_last_not_of('0') + 1);
  // The whole part of "-0.500" parses to 0 and loses its sign, so the sign is put back from the
  // text: "-0.5".
  auto shown = text.starts_with("-0") ? std::string("-0") : format_money(*whole);
  if (!kept.empty()) shown.append(".").append(kept);
  return shown;
}

bool is_numeric(const ordered_json& value) {
  // Decimals arrive as strings, so text such as "10.000" counts as a number and is aligned like
  // one.
  return value.is_number() || (value.is_string() && decimal_text(value.get<std::string>()).has_value());
}

std::string items_text(const ordered_json& list) {
  std::string text;
  for (std::size_t i = 0; i < list.size() && i < NESTED_ITEMS_SHOWN; ++i) {
    if (i > 0) text += "; ";
    // Goes back through cell_text, so the limit on items applies again at each level of nesting.
    text += cell_text(list[i]);
  }
  if (list.size() > NESTED_ITEMS_SHOWN) text += fmt::format("; … and {} more", list.size() - NESTED_ITEMS_SHOWN);
  return text;
}

std::string object_text(const ordered_json& object) {
  std::string text;
  for (const auto& [name, value] : object.items()) {
    if (!text.empty()) text += ", ";
    text += column_header(name) + ": " + cell_text(value);
  }
  return text;
}

// The pointer leads into the caller's map and is valid only as long as that map. Null means the
// cell falls back to its plain text: an unknown branch 7 reads "7", a missing one "—".
const std::string* branch_name(const std::string& key, const ordered_json& value, const BranchNames& branches) {
  if (!is_branch_key(key) || !value.is_number_integer()) return nullptr;
  const auto found = branches.find(value.get<std::int64_t>());
  return found != branches.end() ? &found->second : nullptr;
}

// A plain cell: a known branch by its name, anything else by the rule above (numbers to the right).
json plain_cell(const std::string& key, const ordered_json& value, const BranchNames& branches) {
  if (const auto* name = branch_name(key, value, branches)) return {{"text", *name}, {"is_number", false}};
  return {{"text", cell_text(value)}, {"is_number", is_numeric(value)}};
}

json unshown_note(std::size_t size) {
  // Taking the smaller value first keeps the unsigned subtraction from wrapping: 23 items leave 3,
  // while 20 or fewer leave 0 and give no note.
  const auto unshown = size - std::min(size, NESTED_ITEMS_SHOWN);
  return unshown > 0 ? json(fmt::format("… and {} more", unshown)) : json(nullptr);
}

json headers_of(const std::vector<std::string>& columns) {
  auto headers = json::array();
  for (const auto& column : columns) headers.push_back(column_header(column));
  return headers;
}

json cell_view(const std::string& key, const ordered_json& value, const BranchNames& branches);

// A nested list of objects: its own small table of its first rows.
json nested_table(const ordered_json& list, const BranchNames& branches) {
  std::vector<ordered_json> rows(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(list.size(), NESTED_ITEMS_SHOWN)));
  // Derived from the copied rows only, so a key that first appears in the 21st object gets no
  // column.
  const auto columns = shown_columns(rows);
  auto shown_rows = json::array();
  for (const auto& row : rows) {
    auto cells = json::array();
    for (const auto& column : columns) {
      const auto found = row.find(column);
      const auto value = found == row.end() ? ordered_json(nullptr) : *found;
      // Uses plain_cell and not cell_view, so tables nest one level deep; a list inside this table
      // becomes joined text.
      cells.push_back(plain_cell(column, value, branches));
    }
    shown_rows.push_back({{"cells", std::move(cells)}});
  }
  return {{"columns", headers_of(columns)}, {"rows", std::move(shown_rows)}};
}

// Gives one of three shapes, told apart by "is_table" and "is_list": a small table, a list of
// texts, or a plain cell with "text" and "is_number". An empty array is no row list, so it comes
// out as a list with "has_items" false.
json cell_view(const std::string& key, const ordered_json& value, const BranchNames& branches) {
  if (is_row_list(value)) {
    return {{"is_table", true}, {"table", nested_table(value, branches)}, {"more", unshown_note(value.size())}};
  }
  if (!value.is_array()) {
    auto cell = plain_cell(key, value, branches);
    cell["is_list"] = false;
    return cell;
  }
  auto items = json::array();
  for (std::size_t i = 0; i < value.size() && i < NESTED_ITEMS_SHOWN; ++i) items.push_back(cell_text(value[i]));
  // Taken before items is moved into the result.
  const bool has_items = !items.empty();
  return {{"is_list", true}, {"has_items", has_items}, {"items", std::move(items)}, {"more", unshown_note(value.size())}};
}

json row_view(const ordered_json& row, const std::vector<std::string>& columns, const BranchNames& branches) {
  auto cells = json::array();
  for (const auto& column : columns) {
    const auto found = row.find(column);
    // A row without the column gets a null, shown as "—", so its cells stay lined up with the
    // headers.
    cells.push_back(cell_view(column, found == row.end() ? ordered_json(nullptr) : *found, branches));
  }
  return {{"cells", std::move(cells)}};
}

// The column a footer member totals ("total_value" under "value"), if the table has it.
std::optional<std::size_t> totalled_column(const std::string& key, const std::vector<std::string>& columns) {
  if (!key.starts_with(kTotalPrefix)) return std::nullopt;
  // "total_value" is looked up as "value" among the shown columns; when that column was left out
  // or never existed, the total becomes a labelled line.
  const auto found = std::ranges::find(columns, key.substr(kTotalPrefix.size()));
  if (found == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(found - columns.begin());
}

// The totals under their columns (the first column reading "Total" when it holds none), and the other footer
// members as labelled lines.
void add_footer(json& page, const ResultTable& table, const BranchNames& branches) {
  auto totals = json::array();
  auto lines = json::array();
  bool has_totals = false;
  // One blank cell per column, so that a total can be placed by its column's index.
  for (std::size_t i = 0; i < table.columns.size(); ++i) totals.push_back({{"text", ""}, {"is_number", false}});
  for (const auto& [key, value] : table.footer.items()) {
    const auto column = totalled_column(key, table.columns);
    // Lists and objects go to the labelled lines even when a column matches. This also means that
    // the cells in totals have a "text" member, which the check of the first cell below relies on.
    if (column && !value.is_structured()) {
      totals[*column] = cell_view(key, value, branches);
      has_totals = true;
    } else {
      lines.push_back({{"label", column_header(key)}, {"cell", cell_view(key, value, branches)}});
    }
  }
  // A total needs a matching column, so has_totals also guarantees that totals[0] exists.
  if (has_totals && totals[0].at("text") == "") totals[0] = {{"text", "Total"}, {"is_number", false}, {"is_label", true}};
  page["totals"] = has_totals ? json{{"cells", std::move(totals)}} : json(nullptr);
  // One less than the number of columns, but at least 1: five columns give 4, one or none gives 1.
  page["footer_span"] = std::max<std::size_t>(table.columns.size(), 2) - 1;
  page["footer_lines"] = std::move(lines);
  // Reads the lines from the page because the local array has been moved from.
  page["has_footer"] = has_totals || !page["footer_lines"].empty();
}

}  // namespace

std::string column_header(std::string_view key) {
  auto stem = std::string(key);
  for (const auto tail : {std::string_view("_name"), std::string_view("_id")}) {
    // Only one tail is removed, and never the whole key: "branch_id" becomes "branch", while a
    // bare "id" stays and reads "ID".
    if (stem.size() > tail.size() && ends_with(stem, tail)) {
      stem.resize(stem.size() - tail.size());
      break;
    }
  }
  std::string header;
  std::size_t start = 0;
  while (start <= stem.size()) {
    const auto end = std::min(stem.find('_', start), stem.size());
    auto word = ascii_lower(std::string_view(stem).substr(start, end - start));
    // Empty words come from leading, trailing or doubled underscores and are skipped, so they
    // leave no extra spaces.
    if (!word.empty()) {
      if (!header.empty()) header += ' ';
      header += header.empty() || is_one_of(word, kCapitalWords) ? capitalised(std::move(word)) : word;
    }
    start = end + 1;
  }
  return header;
}

std::string cell_text(const ordered_json& value) {
  if (value.is_null()) return std::string(kNothing);
  if (value.is_boolean()) return value.get<bool>() ? "Yes" : "No";
  // Must come before the general number test, which holds for integers too; fractions are written
  // as JSON writes them, without separators.
  if (value.is_number_integer()) return format_money(value.get<std::int64_t>());
  if (value.is_number()) return value.dump();
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto calendar = calendar_text(text)) return *calendar;
    if (auto decimal = decimal_text(text)) return *decimal;
    return text;
  }
  if (value.is_array()) return items_text(value);
  return object_text(value);
}

ResultTable result_table(const ReportResult& result) {
  ResultTable table;
  if (result.is_array()) {
    table.rows = rows_of_list(result);
  } else if (result.is_object()) {
    // With a row list the other members become the footer; without one the members themselves are
    // the rows and the footer stays empty.
    if (const auto key = row_list_key(result)) {
      table.rows = rows_of_list(result.at(*key));
      for (const auto& [name, value] : result.items()) {
        if (name != *key && !is_one_of(name, kSettingKeys)) table.footer[name] = value;
      }
    } else {
      for (const auto& [name, value] : result.items()) {
        if (!is_one_of(name, kSettingKeys)) table.rows.push_back(metric_row(name, value));
      }
    }
  } else {
    table.rows.push_back(single_value_row(result));
  }
  // Comes last because the columns depend on the complete set of rows. They are the same on every
  // page, whichever rows that page holds.
  table.columns = shown_columns(table.rows);
  return table;
}

std::size_t page_number(std::string_view field) {
  const auto number = parse_int64(field);
  // The lower bound matters to table_page, which subtracts 1 from the unsigned page.
  return number && *number >= 1 ? static_cast<std::size_t>(*number) : 1;
}

json table_page(const ResultTable& table, std::size_t page, const BranchNames& branches) {
  auto rows = json::array();
  // Expects a page of at least 1, as page_number gives; 0 would wrap to a huge number.
  const auto pages_before = page - 1;
  // Comparing by division first avoids overflow when a huge page is multiplied. With 250 rows,
  // page 3 has 2 pages before it and shows rows 200 to 249; page 4 has 3, more than 250 / 100 = 2,
  // and starts at the end with no rows.
  const auto first = pages_before > table.rows.size() / PAGE_ROWS
                         ? table.rows.size()
                         : std::min(pages_before * PAGE_ROWS, table.rows.size());
  const auto end = std::min(first + PAGE_ROWS, table.rows.size());
  for (auto i = first; i < end; ++i) rows.push_back(row_view(table.rows[i], table.columns, branches));
  // Compares with the row count, so 200 rows end at page 2 and offer no empty third page.
  const bool has_next = end < table.rows.size();
  json view = {{"columns", headers_of(table.columns)}, {"rows", std::move(rows)},
               {"page", page},                         {"has_previous", page > 1},
               {"has_next", has_next},                 {"previous_page", page - 1},
               {"next_page", page + 1},                {"row_count", table.rows.size()},
               {"column_count", std::max<std::size_t>(table.columns.size(), 1)}};
  add_footer(view, table, branches);
  return view;
}

}  // namespace tavrio::reports

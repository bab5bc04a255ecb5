/*
 * Builds one row as text: std::visit picks the conversion by the type each field holds, and only
 * texts go through the apostrophe and quoting steps.
 */
#include "app/base/csv.hpp"

#include <string_view>

namespace tavrio {

namespace {

constexpr std::string_view kFormulaStarts = "=+-@\t\r";
constexpr std::string_view kNeedsQuotes = ",\"\r\n";

std::string shown_text(const std::string& text) {
  // The apostrophe is added before the quoting test, so it ends up inside the quotes.
  std::string field = !text.empty() && kFormulaStarts.find(text.front()) != std::string_view::npos ? "'" + text : text;
  if (field.find_first_of(kNeedsQuotes) == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

struct FieldText {
  std::string operator()(std::monostate) const { return {}; }
  // Skips the formula check: the number -5 stays bare, while the text "-5" gains an apostrophe.
  std::string operator()(std::int64_t number) const { return std::to_string(number); }
  std::string operator()(const std::string& text) const { return shown_text(text); }
};

}  // namespace

std::string csv_row(const std::vector<CsvField>& fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += std::visit(FieldText{}, fields[i]);
  }
  return row + "\r\n";
}

}  // namespace tavrio

#pragma once
// Writing CSV files that people open in a spreadsheet: comma-separated fields, CRLF after every row, UTF-8.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavrio {

// One field: nothing (an empty field), a whole number, or a text.
using CsvField = std::variant<std::monostate, std::int64_t, std::string>;

// The row's text, ending in CRLF. A text that a spreadsheet would take for a formula (one beginning with "=", "+",
// "-", "@", a tab or a carriage return) is written with a leading apostrophe, so that it is shown, not run; then a
// field holding a comma, a double quote or a line break is enclosed in double quotes with inner quotes doubled.
// Numbers are written bare.
[[nodiscard]] std::string csv_row(const std::vector<CsvField>& fields);

}  // namespace tavrio

#pragma once
// Small text helpers shared across the system. Case changes are ASCII only and never depend on the locale, so a
// code or a keyword compares the same on every computer.

#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

// The white space of the C locale: space, tab, and the line and page breaks.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// Space and tab only, as between the words of a header or a number.
inline constexpr std::string_view kBlanks = " \t";

// The text without the given characters at either end.
[[nodiscard]] std::string_view trim(std::string_view text, std::string_view characters = kWhiteSpace);
// The text without white space at either end, as a string of its own.
[[nodiscard]] std::string trimmed(std::string_view text);
// The same, or nothing when that leaves it empty: a form's optional field as a column stores it (NULL for blank).
[[nodiscard]] std::optional<std::string> trimmed_or_null(std::string_view text);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] char ascii_upper(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

}  // namespace tavrio

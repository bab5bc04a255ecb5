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
// The text trimmed of white space, or nothing when that leaves it empty (a column stored as NULL).
[[nodiscard]] std::optional<std::string> trimmed_or_nothing(std::string_view text);

// A yes-or-no word in any case, blanks around it ignored: true/false, 1/0, yes/no, on/off; nothing for any other
// text.
[[nodiscard]] std::optional<bool> parse_boolean_word(std::string_view text);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] char ascii_upper(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

}  // namespace tavrio

#pragma once
// Small text helpers shared across the system. Case changes are ASCII only and never depend on the locale, so a
// code or a keyword compares the same on every computer.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrio {

// The white space of the C locale: space, tab, and the line and page breaks.
inline constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
// Space and tab only, as between the words of a header or a number.
inline constexpr std::string_view kBlanks = " \t";

// The text without the given characters at either end.
[[nodiscard]] std::string_view trim(std::string_view text, std::string_view characters = kWhiteSpace);

// The first `count` characters (UTF-8 code points) of the text, or all of it when it is shorter; never cut
// inside a character. A stray continuation byte stays with the character before it.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t count);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] char ascii_upper(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

}  // namespace tavrio

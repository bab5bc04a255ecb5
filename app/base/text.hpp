#pragma once
// Small text helpers shared across the system. Case changes are ASCII only and never depend on the locale, so a
// code or a keyword compares the same on every computer.

#include <cstddef>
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

// The trimmed text, or nothing (a NULL column) when that is empty.
[[nodiscard]] std::optional<std::string> text_or_null(std::string_view text);

// A yes-or-no word: true, 1, yes and on, or false, 0, no and off, in any case and with white space around;
// nothing for any other text.
[[nodiscard]] std::optional<bool> truth_word(std::string_view text);

// The text as a quoted literal, for a message that must show exactly what was typed: in single quotes, or in
// double quotes when it holds a single quote and no double quote; the quote used, backslashes and the control
// characters are escaped ("\n", "\t", "\r", else "\x1b"); other characters are kept as they are.
//   quoted_literal("x") is 'x', quoted_literal("it's") is "it's"
[[nodiscard]] std::string quoted_literal(std::string_view text);

[[nodiscard]] char ascii_lower(char c);
[[nodiscard]] char ascii_upper(char c);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);

// "%text%" for `LIKE ? ESCAPE '\'`: a literal contains, the text's own "%", "_" and "\" escaped. LIKE folds
// ASCII letters only, as ascii_lower does.
[[nodiscard]] std::string like_contains_pattern(std::string_view text);

// The text as one FTS5 string for MATCH: in double quotes, its own quotes doubled, so that no character of it
// (a quote, "*", "NEAR(", a column name and a colon) is read as query syntax.
[[nodiscard]] std::string fts_phrase(std::string_view text);

// The text cut to at most `max_characters` UTF-8 characters, never inside one. Characters are counted by their
// first bytes: a stray continuation byte goes with the character before it, any other byte begins one.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_characters);
// The number of UTF-8 characters, counted the same way.
[[nodiscard]] std::size_t utf8_length(std::string_view text);

}  // namespace tavrio

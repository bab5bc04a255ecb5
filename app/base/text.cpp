/*
 * Trims, folds, quotes, escapes and measures text one byte at a time. trim and utf8_prefix return
 * views into the caller's text, which must outlive them; the other functions that return text
 * build strings of their own. Trimming underlies text_or_null and truth_word, so both treat text
 * of white space alone as empty.
 */
#include "app/base/text.hpp"

#include <algorithm>
#include <array>

namespace tavrio {

std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // Text made up wholly of the given characters has no first position to cut from, so it ends here
  // as an empty view.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::optional<std::string> text_or_null(std::string_view text) {
  const auto value = trim(text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<bool> truth_word(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kTrue{"TRUE", "1", "YES", "ON"};
  static constexpr std::array<std::string_view, 4> kFalse{"FALSE", "0", "NO", "OFF"};
  // The tables hold upper case only, so the word must be folded before the search: " yes " becomes
  // "YES".
  const auto word = ascii_upper(trim(text));
  if (std::ranges::find(kTrue, word) != kTrue.end()) return true;
  if (std::ranges::find(kFalse, word) != kFalse.end()) return false;
  return std::nullopt;
}

// The range test leaves bytes from 0x80 up alone, so the UTF-8 sequences of accented letters
// survive folding.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_upper(c); });
  return out;
}

std::string quoted_literal(std::string_view text) {
  // Text holding both kinds of quote falls back to single quotes, and its single quotes are then
  // escaped.
  const bool double_quoted = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = double_quoted ? '"' : '\'';
  std::string literal(1, quote);
  for (const char c : text) {
    // Unsigned, so that each half of the byte is an index from 0 to 15 below: 0x1b gives "1" and
    // "b".
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (c == '\n') {
      literal += "\\n";
    } else if (c == '\t') {
      literal += "\\t";
    } else if (c == '\r') {
      literal += "\\r";
    } else if (byte < 0x20U || byte == 0x7FU) {
      constexpr std::string_view kHexDigits = "0123456789abcdef";
      literal += "\\x";
      literal += kHexDigits[byte >> 4U];
      literal += kHexDigits[byte & 0x0FU];
    } else {
      literal += c;
    }
  }
  literal += quote;
  return literal;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_characters) {
  constexpr unsigned kContinuationMask = 0xC0U;
  constexpr unsigned kContinuationBits = 0x80U;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & kContinuationMask) == kContinuationBits) continue;
    // The limit is tested at the next first byte, so the last character kept has all its
    // continuation bytes: "éa" cut to 1 ends before byte 2.
    if (characters == max_characters) return text.substr(0, at);
    ++characters;
  }
  return text;
}

std::size_t utf8_length(std::string_view text) {
  constexpr unsigned kContinuationMask = 0xC0U;
  constexpr unsigned kContinuationBits = 0x80U;
  return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) {
    return (static_cast<unsigned char>(c) & kContinuationMask) != kContinuationBits;
  }));
}

std::string like_contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    // The backslash is escaped too, being the escape character itself: "5%" becomes "%5\%%".
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

std::string fts_phrase(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace tavrio

/*
 * Trims text and changes the case of ASCII letters only, whatever the locale, so the bytes of
 * multi-byte UTF-8 characters stay unchanged.
 */
#include "app/core/base/text.hpp"

#include <algorithm>

namespace tavrio {

// The result points into `text` and must not outlive it.
std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  // For "  ab " trimmed of spaces, first is 2 and last is 3, giving length 2.
  return text.substr(first, last - first + 1);
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::optional<std::string> trimmed_or_null(std::string_view text) {
  auto value = trimmed(text);
  // Text that is empty or all trimmed away becomes no value.
  if (value.empty()) return std::nullopt;
  return value;
}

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

}  // namespace tavrio

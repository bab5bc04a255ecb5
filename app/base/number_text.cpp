/*
 * Splits typed text into sign, whole part and fraction, rejecting it at the first piece that
 * breaks the form. The sign comes off first, then the point divides the rest, and only the whole
 * part may hold commas. A separate strict reader takes plain integers and shares none of these
 * steps.
 */
#include "app/base/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "app/base/rounding.hpp"
#include "app/base/text.hpp"

namespace tavrio {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Without commas any run of digits will do; with them the first group holds one to three characters and every
// later group exactly three.
bool grouped_in_threes(std::string_view whole) {
  std::size_t group_start = 0;
  for (;;) {
    const auto comma = whole.find(',', group_start);
    // The last group: "1,234" leaves 5 - 2 = 3 characters and passes, "12,34" leaves two and
    // fails. Only sizes are checked here; read_whole_part checks the digits.
    if (comma == std::string_view::npos) return group_start == 0 || whole.size() - group_start == 3;
    const auto group_size = comma - group_start;
    const bool fits = group_start == 0 ? group_size >= 1 && group_size <= 3 : group_size == 3;
    if (!fits) return false;
    group_start = comma + 1;
  }
}

std::optional<std::uint64_t> read_whole_part(std::string_view whole) {
  if (!grouped_in_threes(whole)) return std::nullopt;
  WideInt value = 0;
  for (const char c : whole) {
    if (c == ',') continue;
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so value stays small enough for the next multiplication by ten
    // however long the text is.
    if (value > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::optional<NumberText> read_number_text(std::string_view text) {
  text = trim(text, kBlanks);
  NumberText number;
  if (text.starts_with('-')) {
    number.negative = true;
    text.remove_prefix(1);
  }
  const auto point = text.find('.');
  // Without a point, find gives npos and substr takes the whole text.
  const auto whole = text.substr(0, point);
  if (point != std::string_view::npos) {
    number.fraction = text.substr(point + 1);
    if (number.fraction.empty() || !all_digits(number.fraction)) return std::nullopt;
  }
  // ".5" returns with whole left at 0, while an empty text or a lone "-" is refused.
  if (whole.empty()) {
    if (number.fraction.empty()) return std::nullopt;
    return number;
  }
  const auto whole_value = read_whole_part(whole);
  if (!whole_value) return std::nullopt;
  number.whole = *whole_value;
  return number;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops quietly at the first character it cannot use, so "12a" is caught only by stop
  // differing from end.
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace tavrio

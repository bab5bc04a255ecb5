#pragma once
// The one way the system reads a number a person typed, shared by money amounts and Decimal values.
//
// The form is: optional spaces or tabs, an optional "-", the whole part (plain digits, or digits grouped in threes
// by commas: "1,234,567"), optionally a "." followed by at least one digit, optional spaces or tabs. The whole
// part may be left out when a fraction follows (".5"). A plus sign, an exponent, a trailing point ("5.") or any
// other character makes the text not a number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrio {

struct NumberText {
  bool negative = false;
  std::uint64_t whole = 0;    // the whole part with its commas dropped
  std::string_view fraction;  // the digits after the point, as typed; empty when there is no point
};

// Nothing when the text does not have the form above or its whole part does not fit in 64 unsigned bits.
// The fraction views the text passed in.
[[nodiscard]] std::optional<NumberText> read_number_text(std::string_view text);

// A whole number as code and URLs write it: the whole text is an optional "-" and plain digits, fitting in 64
// bits; nothing otherwise (blanks, a plus sign, commas and fractions included).
[[nodiscard]] std::optional<std::int64_t> parse_int64(std::string_view text);

}  // namespace tavrio

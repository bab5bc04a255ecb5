#pragma once
// How a quotient that falls between two whole numbers is settled, and the 128-bit arithmetic that settles it
// exactly: the product of any two 64-bit values fits, so money and Decimal arithmetic never rounds twice.

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tavrio {

enum class Rounding {
  HalfUp,    // halves away from zero: 2.5 -> 3, -2.5 -> -3
  HalfEven,  // halves to the even neighbour: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2
};

// Wide enough to hold the product of any two 64-bit values without loss.
__extension__ using WideInt = __int128;

[[nodiscard]] constexpr WideInt magnitude_of(WideInt value) noexcept { return value < 0 ? -value : value; }

// numerator ÷ denominator rounded to the nearest whole number, a tie settled by `mode`. Throws
// std::invalid_argument for a zero denominator. Neither operand may be the most negative WideInt; every caller
// passes values built from 64-bit operands, far inside that bound.
[[nodiscard]] constexpr WideInt divide_rounded_wide(WideInt numerator, WideInt denominator, Rounding mode) {
  if (denominator == 0) throw std::invalid_argument("division by zero");
  const WideInt quotient = numerator / denominator;
  const WideInt remainder = magnitude_of(numerator % denominator);
  const WideInt short_of_next = magnitude_of(denominator) - remainder;
  const bool tie = remainder == short_of_next;
  const bool away_from_zero = remainder > short_of_next || (tie && (mode == Rounding::HalfUp || quotient % 2 != 0));
  if (!away_from_zero) return quotient;
  const bool negative = (numerator < 0) != (denominator < 0);
  return negative ? quotient - 1 : quotient + 1;
}

[[nodiscard]] constexpr bool fits_int64(WideInt value) noexcept {
  return value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
}

// The value as 64 bits, or std::overflow_error carrying `what` when it does not fit.
[[nodiscard]] constexpr std::int64_t narrow_to_int64(WideInt value, const char* what) {
  if (!fits_int64(value)) throw std::overflow_error(what);
  return static_cast<std::int64_t>(value);
}

}  // namespace tavrio

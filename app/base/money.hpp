#pragma once
// Money is whole Uganda shillings in 64 bits: the shilling has no sub-unit in use, so an amount is never a
// fraction and never floating point. Anything that divides an amount rounds to a whole shilling per line, half
// up (away from zero) unless the caller asks for halves to the even neighbour.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/rounding.hpp"

namespace tavrio {

using Money = std::int64_t;

class Decimal;

// numerator ÷ denominator to a whole shilling, exact for every 64-bit numerator. Throws std::invalid_argument for
// a zero denominator and std::overflow_error for the one quotient out of range (the most negative amount ÷ -1).
[[nodiscard]] Money divide_rounded(Money numerator, std::int64_t denominator, Rounding mode = Rounding::HalfUp);

// amount × percent ÷ 100 to a whole shilling, rounded once from the exact product: 18 % of 1,001 is 180.18,
// so 180. Throws std::overflow_error when the result does not fit.
[[nodiscard]] Money percent_of(Money amount, const Decimal& percent, Rounding mode = Rounding::HalfUp);

// amount × rate to a whole shilling, rounded once from the exact product (a unit price times a fractional
// quantity, an amount at an exchange rate). Throws std::overflow_error when the result does not fit.
[[nodiscard]] Money apply_rate(Money amount, const Decimal& rate, Rounding mode = Rounding::HalfUp);

// Sums, differences and products that throw std::overflow_error instead of wrapping.
[[nodiscard]] Money checked_add(Money a, Money b);
[[nodiscard]] Money checked_sub(Money a, Money b);
[[nodiscard]] Money checked_mul(Money amount, std::int64_t factor);

// "1,234,567", "-50", "0": comma thousands separators, no currency.
[[nodiscard]] std::string format_money(Money amount);

// An amount as a person types it (the form of read_number_text): "1234", "1,234", " -50 ". A fraction is
// accepted only when it is all zeros ("12.00"), since there is nothing below a shilling to hold; "12.50",
// anything that is not a number and anything out of range give nothing.
[[nodiscard]] std::optional<Money> parse_money(std::string_view text);

}  // namespace tavrio

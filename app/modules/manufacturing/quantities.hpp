#pragma once
// The fixed-point values of the manufacturing tables and the exact arithmetic over them.
//
// Quantities (of a recipe, an order, stock used and made, labour hours) have three decimals and at most fourteen
// digits; percentages (wastage, overhead) two decimals and at most five digits. Both travel as Decimal, are stored
// as text with all their places ("5.500", "10.00"), and take part in arithmetic as whole thousandths and
// hundredths, so that a cost is one 128-bit fraction rounded once, at the end, to a whole shilling.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/base/rounding.hpp"

namespace tavrio::manufacturing {

inline constexpr std::int64_t THOUSANDTHS = 1'000;   // a quantity's scale
inline constexpr std::int64_t HUNDREDTHS = 100;      // a percentage's scale
inline constexpr std::int64_t PERCENT_SCALE = 100 * HUNDREDTHS;  // 100 % in hundredths of a percent

// A quantity as a person or a form gives it; nothing when it is not a number, has more than three decimals or
// does not fit fourteen digits.
[[nodiscard]] std::optional<Decimal> parse_quantity(std::string_view text);
// A percentage; nothing when it is not a number, has more than two decimals or does not fit five digits.
[[nodiscard]] std::optional<Decimal> parse_percent(std::string_view text);

// Whether a value fits the columns (the checks of the two parsers, for values built in code).
[[nodiscard]] bool is_quantity(const Decimal& value);
[[nodiscard]] bool is_percent(const Decimal& value);

// The stored texts: "5.500" and "10.00". A value the column cannot hold is the writer's mistake
// (std::invalid_argument).
[[nodiscard]] std::string quantity_text(const Decimal& quantity);
[[nodiscard]] std::string percent_text(const Decimal& percent);
[[nodiscard]] std::optional<std::string> percent_text(const std::optional<Decimal>& percent);

// A stored column read back; a text that is not a number is a damaged row (std::runtime_error).
[[nodiscard]] Decimal stored_decimal(std::string_view text);
[[nodiscard]] std::optional<Decimal> optional_stored_decimal(const std::optional<std::string>& text);

// The value as whole thousandths and hundredths (the places beyond are zero for every value above).
[[nodiscard]] std::int64_t thousandths(const Decimal& quantity);
[[nodiscard]] std::int64_t hundredths(const Decimal& percent);

// A quantity rounded half up to whole units, the way stock holds it: 2.4 is 2, 2.5 is 3, -2.5 is -3.
[[nodiscard]] std::int64_t whole_units(const Decimal& quantity);

// numerator ÷ denominator rounded once, half up, to a whole shilling. Throws std::overflow_error when it does not
// fit 64 bits and std::invalid_argument for a zero denominator.
[[nodiscard]] Money _money(WideInt numerator, WideInt denominator);

// Products and sums of the exact fractions, throwing std::overflow_error where 128 bits would not hold them.
[[nodiscard]] WideInt wide_product(WideInt a, WideInt b);
[[nodiscard]] WideInt wide_sum(WideInt a, WideInt b);

// part ÷ whole × 100 to one decimal, halves to the even neighbour ("80.0"); nothing when the whole is 0.
[[nodiscard]] std::optional<std::string> percent_of_whole(const Decimal& part, const Decimal& whole);

}  // namespace tavrio::manufacturing

/*
 * Computes each sum, product or quotient in WideInt and narrows it once at the end, so an
 * intermediate may exceed 64 bits as long as the result fits. Percentages and rates share one
 * multiply-then-divide helper that rounds a single time. Typed amounts are split by
 * read_number_text, then checked here for fraction and range.
 */
#include "app/base/money.hpp"

#include <algorithm>

#include "app/base/decimal.hpp"
#include "app/base/number_text.hpp"

namespace tavrio {
namespace {

constexpr const char* kOutOfRange = "money amount out of range";

Money to_money(WideInt value) { return narrow_to_int64(value, kOutOfRange); }

Money scale_by_millionths(Money amount, std::int64_t millionths, std::int64_t divisor, Rounding mode) {
  return to_money(divide_rounded_wide(WideInt{amount} * millionths, divisor, mode));
}

}  // namespace

Money divide_rounded(Money numerator, std::int64_t denominator, Rounding mode) {
  return to_money(divide_rounded_wide(numerator, denominator, mode));
}

Money percent_of(Money amount, const Decimal& percent, Rounding mode) {
  return scale_by_millionths(amount, percent.millionths(), 100 * Decimal::kScale, mode);
}

Money apply_rate(Money amount, const Decimal& rate, Rounding mode) {
  // A rate of 2.5 is 2,500,000 millionths, so an amount of 3 gives 7,500,000 / 1,000,000 = 7.5,
  // which half up makes 8.
  return scale_by_millionths(amount, rate.millionths(), Decimal::kScale, mode);
}

Money checked_add(Money a, Money b) { return to_money(WideInt{a} + b); }

Money checked_sub(Money a, Money b) { return to_money(WideInt{a} - b); }

Money checked_mul(Money amount, std::int64_t factor) { return to_money(WideInt{amount} * factor); }

std::string format_money(Money amount) {
  const auto digits = std::to_string(static_cast<std::uint64_t>(magnitude_of(amount)));
  std::string text = amount < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto left = digits.size() - i;
    // A comma goes in where a multiple of three digits is left: 1234567 gets one at i = 1 (six
    // left) and i = 4 (three left).
    if (i > 0 && left % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::optional<Money> parse_money(std::string_view text) {
  const auto number = read_number_text(text);
  if (!number) return std::nullopt;
  const auto& fraction = number->fraction;
  if (std::any_of(fraction.begin(), fraction.end(), [](char c) { return c != '0'; })) return std::nullopt;
  const WideInt whole = number->whole;
  // Negating in WideInt lets the most negative amount through, whose magnitude is one more than
  // the largest positive one.
  const WideInt value = number->negative ? -whole : whole;
  if (!fits_int64(value)) return std::nullopt;
  return static_cast<Money>(value);
}

}  // namespace tavrio

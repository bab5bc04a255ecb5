/*
 * Checks, writes and reads back fixed-point quantities and percentages, and does the 128-bit
 * arithmetic that turns them into money or shares. Typed text passes a parser and a fit check,
 * writing repeats the same check, and reading back asks just for a number. Callers build a
 * fraction with wide_product and wide_sum from thousandths or hundredths and hand it to _money, so
 * that rounding comes after the last exact step.
 */
#include "app/modules/manufacturing/quantities.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace tavrio::manufacturing {

namespace {

constexpr std::int64_t kMillionthsPerThousandth = Decimal::kScale / THOUSANDTHS;
constexpr std::int64_t kMillionthsPerHundredth = Decimal::kScale / HUNDREDTHS;
// Fourteen digits with three after the point: below 10^11 units. Five digits with two: below 1,000.
constexpr std::int64_t kQuantityLimit = 100'000'000'000LL * Decimal::kScale;
constexpr std::int64_t kPercentLimit = 1'000LL * Decimal::kScale;

// A value fits when it lies on the column's grid and strictly inside its limit on either side.
// With a step of 1,000 millionths, 5.5 (5,500,000) passes, while 5.0005 (5,000,500) leaves 500
// over and fails.
bool fits(const Decimal& value, std::int64_t step, std::int64_t limit) {
  const auto millionths = value.millionths();
  return millionths % step == 0 && millionths < limit && millionths > -limit;
}

std::optional<Decimal> parse_fitting(std::string_view text, bool (*check)(const Decimal&)) {
  const auto value = Decimal::parse(text);
  if (!value || !check(*value)) return std::nullopt;
  return value;
}

}  // namespace

bool is_quantity(const Decimal& value) { return fits(value, kMillionthsPerThousandth, kQuantityLimit); }
bool is_percent(const Decimal& value) { return fits(value, kMillionthsPerHundredth, kPercentLimit); }

std::optional<Decimal> parse_quantity(std::string_view text) { return parse_fitting(text, is_quantity); }
std::optional<Decimal> parse_percent(std::string_view text) { return parse_fitting(text, is_percent); }

std::string quantity_text(const Decimal& quantity) {
  if (!is_quantity(quantity)) throw std::invalid_argument("not a storable quantity: " + quantity.to_string());
  return quantity.to_fixed(3);
}

std::string percent_text(const Decimal& percent) {
  if (!is_percent(percent)) throw std::invalid_argument("not a storable percentage: " + percent.to_string());
  return percent.to_fixed(2);
}

std::optional<std::string> percent_text(const std::optional<Decimal>& percent) {
  return percent ? std::optional(percent_text(*percent)) : std::nullopt;
}

Decimal stored_decimal(std::string_view text) {
  const auto value = Decimal::parse(text);
  if (!value) throw std::runtime_error(fmt::format("a stored quantity is not a number: '{}'", text));
  return *value;
}

std::optional<Decimal> optional_stored_decimal(const std::optional<std::string>& text) {
  return text ? std::optional(stored_decimal(*text)) : std::nullopt;
}

// Division drops anything finer than the step, so call it on values that would pass is_quantity:
// 2.5 is 2,500,000 millionths and gives 2,500.
std::int64_t thousandths(const Decimal& quantity) { return quantity.millionths() / kMillionthsPerThousandth; }
std::int64_t hundredths(const Decimal& percent) { return percent.millionths() / kMillionthsPerHundredth; }

std::int64_t whole_units(const Decimal& quantity) { return quantity.round_to_money(Rounding::HalfUp); }

Money _money(WideInt numerator, WideInt denominator) {
  return narrow_to_int64(divide_rounded_wide(numerator, denominator, Rounding::HalfUp), "amount out of range");
}

WideInt wide_product(WideInt a, WideInt b) {
  // The builtin reports a result that does not fit, where plain signed overflow would be undefined
  // behaviour.
  WideInt product = 0;
  if (__builtin_mul_overflow(a, b, &product)) throw std::overflow_error("amount out of range");
  return product;
}

WideInt wide_sum(WideInt a, WideInt b) {
  WideInt sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("amount out of range");
  return sum;
}

std::optional<std::string> percent_of_whole(const Decimal& part, const Decimal& whole) {
  if (whole.is_zero()) return std::nullopt;
  // Tenths of a percent: part × 1,000 ÷ whole, both in millionths.
  const auto tenths = narrow_to_int64(
      divide_rounded_wide(wide_product(part.millionths(), 1'000), whole.millionths(), Rounding::HalfEven),
      "percentage out of range");
  // The sign is printed apart because integer division loses it for small values: -5 tenths would
  // give 0 before the point, where the text must read "-0.5".
  const auto size = tenths < 0 ? -tenths : tenths;
  return fmt::format("{}{}.{}", tenths < 0 ? "-" : "", size / 10, size % 10);
}

}  // namespace tavrio::manufacturing

/*
 * Does decimal arithmetic on whole counts of millionths. Products and scaled dividends are formed
 * in WideInt, rounded once, and brought back to 64 bits through from_wide, which refuses what does
 * not fit. Parsing makes its own range check and gives nothing instead.
 */
#include "app/base/decimal.hpp"

#include <stdexcept>

#include "app/base/errors.hpp"
#include "app/base/number_text.hpp"

namespace tavrio {
namespace {

constexpr const char* kOutOfRange = "decimal value out of range";

Decimal from_wide(WideInt millionths) { return Decimal::from_millionths(narrow_to_int64(millionths, kOutOfRange)); }

constexpr std::int64_t power_of_ten(int exponent) {
  std::int64_t power = 1;
  for (int i = 0; i < exponent; ++i) power *= 10;
  return power;
}

// The digits after the point (at most six) as millionths: "25" is 250000.
std::int64_t fraction_millionths(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  // parse refuses longer fractions before calling, so the exponent is never negative; an empty
  // fraction gives 0.
  return value * power_of_ten(Decimal::kPlaces - static_cast<int>(digits.size()));
}

// A whole number of 10^-places written with exactly `places` fraction digits: (-12345, 3) gives "-12.345".
std::string format_scaled(std::int64_t scaled, int places) {
  const auto magnitude = static_cast<std::uint64_t>(magnitude_of(scaled));
  const auto divisor = static_cast<std::uint64_t>(power_of_ten(places));
  // The sign is written apart from the digits, because the whole part of -0.5 is 0 and could not
  // carry it.
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / divisor);
  if (places == 0) return text;
  const auto fraction = std::to_string(magnitude % divisor);
  text += '.';
  // Restores the leading zeros the number lost: 12.045 at three places leaves 45, which needs one.
  text.append(static_cast<std::size_t>(places) - fraction.size(), '0');
  text += fraction;
  return text;
}

}  // namespace

Decimal Decimal::from_units(std::int64_t units) { return from_wide(WideInt{units} * kScale); }

std::optional<Decimal> Decimal::parse(std::string_view text) {
  const auto number = read_number_text(text);
  if (!number || number->fraction.size() > static_cast<std::size_t>(kPlaces)) return std::nullopt;
  const WideInt magnitude = WideInt{number->whole} * kScale + fraction_millionths(number->fraction);
  // The sign comes last, so "-3.25" is -(3000000 + 250000). The range is tested after it, since
  // int64 reaches one further below zero than above.
  const WideInt millionths = number->negative ? -magnitude : magnitude;
  if (!fits_int64(millionths)) return std::nullopt;
  return from_millionths(static_cast<std::int64_t>(millionths));
}

Decimal Decimal::parse_or_throw(std::string_view text, std::string_view message) {
  const auto value = parse(text);
  if (!value) throw ValueError(std::string(message));
  return *value;
}

std::string Decimal::to_string() const {
  std::string text = format_scaled(millionths_, kPlaces);
  // The point is present at six places, so trimming cannot reach zeros of the whole part:
  // "100.000000" becomes "100." and then "100".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.ends_with('.')) text.pop_back();
  return text;
}

std::string Decimal::to_fixed(int places) const {
  if (places < 0 || places > kPlaces) throw std::invalid_argument("to_fixed takes 0 to 6 places");
  // The rounded count of 10^-places is never larger than the count of millionths, so it fits.
  const WideInt scaled = divide_rounded_wide(millionths_, power_of_ten(kPlaces - places), Rounding::HalfUp);
  return format_scaled(static_cast<std::int64_t>(scaled), places);
}

Decimal Decimal::multiply(const Decimal& factor, Rounding mode) const {
  // Multiplying two counts applies the scale twice, so one is divided out: 1.5 × 2 is 1500000 ×
  // 2000000 / 1000000 = 3000000.
  return from_wide(divide_rounded_wide(WideInt{millionths_} * factor.millionths_, kScale, mode));
}

Decimal Decimal::divide(const Decimal& divisor, Rounding mode) const {
  // Scaling the dividend first keeps six places: 1 / 3 is 1000000000000 / 3000000, rounded to
  // 333333.
  return from_wide(divide_rounded_wide(WideInt{millionths_} * kScale, divisor.millionths_, mode));
}

Money Decimal::round_to_money(Rounding mode) const {
  // Whole units are fewer than millionths, so the rounded value always fits.
  return static_cast<Money>(divide_rounded_wide(millionths_, kScale, mode));
}

// Widened before adding, so that from_wide meets the true sum and not an overflowed one.
Decimal operator+(const Decimal& a, const Decimal& b) { return from_wide(WideInt{a.millionths_} + b.millionths_); }

Decimal operator-(const Decimal& a, const Decimal& b) { return from_wide(WideInt{a.millionths_} - b.millionths_); }

}  // namespace tavrio

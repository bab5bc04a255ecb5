#pragma once
// Decimal: the one fixed-point type for rates, percentages and fractional quantities, so that no value with a
// fraction is ever held in floating point. It keeps six decimal places as a 64-bit count of millionths (the
// widest stored column, an exchange rate of 14 digits with 6 after the point, fits with room to spare).
// Every operation is exact or rounds once, to six places, in the way its name says.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/money.hpp"

namespace tavrio {

class Decimal {
 public:
  static constexpr int kPlaces = 6;
  static constexpr std::int64_t kScale = 1'000'000;
  static constexpr std::string_view kParseRefusal = "Enter a number with at most six decimal places.";

  constexpr Decimal() noexcept = default;

  // Throws std::overflow_error when units × 1,000,000 does not fit.
  [[nodiscard]] static Decimal from_units(std::int64_t units);
  [[nodiscard]] static constexpr Decimal from_millionths(std::int64_t millionths) noexcept {
    return Decimal(millionths);
  }

  // A number as a person types it (the form of read_number_text: "18", "18.5", "-0.000001", ".5", "1,000.25").
  // More than six fraction digits give nothing rather than a silently rounded value, as does anything that is
  // not a number or does not fit.
  [[nodiscard]] static std::optional<Decimal> parse(std::string_view text);
  // As parse, refusing with a ValueError carrying `message` instead of giving nothing.
  [[nodiscard]] static Decimal parse_or_throw(std::string_view text, std::string_view message = kParseRefusal);

  [[nodiscard]] constexpr std::int64_t millionths() const noexcept { return millionths_; }
  [[nodiscard]] constexpr bool is_zero() const noexcept { return millionths_ == 0; }

  // The shortest exact text: "18", "18.5", "0.000001", "-3.25".
  [[nodiscard]] std::string to_string() const;
  // Exactly `places` (0 to 6) fraction digits, rounded half up: "1.000000", "18.50". Throws std::invalid_argument
  // for a count outside 0 to 6.
  [[nodiscard]] std::string to_fixed(int places) const;

  // Products and quotients rounded to six places. Both throw std::overflow_error when the result does not fit;
  // divide throws std::invalid_argument for a zero divisor.
  [[nodiscard]] Decimal multiply(const Decimal& factor, Rounding mode = Rounding::HalfUp) const;
  [[nodiscard]] Decimal divide(const Decimal& divisor, Rounding mode = Rounding::HalfUp) const;

  // The value rounded to whole units, as shillings.
  [[nodiscard]] Money round_to_money(Rounding mode = Rounding::HalfUp) const;

  friend constexpr auto operator<=>(const Decimal&, const Decimal&) noexcept = default;

  // Exact; throw std::overflow_error when the result does not fit.
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  // Rounded half up to six places.
  friend Decimal operator*(const Decimal& a, const Decimal& b) { return a.multiply(b); }

 private:
  constexpr explicit Decimal(std::int64_t millionths) noexcept : millionths_(millionths) {}

  std::int64_t millionths_ = 0;
};

}  // namespace tavrio

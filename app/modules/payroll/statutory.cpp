#include "app/modules/payroll/statutory.hpp"

#include <algorithm>

#include "app/base/rounding.hpp"

namespace tavrio::payroll {
namespace {

// A band's contribution is slice × rate ÷ 100 plus its fixed amount. Over the common denominator 100 × 1,000,000
// (the rate is held in millionths of a percent) every contribution is a whole numerator, so the sum is exact.
constexpr WideInt kPercentDenominator = WideInt{100} * Decimal::kScale;

// The band's exact contribution to the tax on the base, as a numerator over kPercentDenominator. Each band taxes
// only its own slice, so the sum does not depend on the order of the bands.
WideInt paye_contribution(Money base, const PayeBracket& band) {
  if (base <= band.lower_bound) return 0;
  const Money top = band.upper_bound.value_or(base);
  const Money slice = std::min(base, top) - band.lower_bound;
  if (slice <= 0) return 0;
  return WideInt{slice} * band.rate.millionths() + WideInt{band.fixed_amount} * kPercentDenominator;
}

bool holds(const LstBand& band, Money base) {
  return band.income_lower_bound <= base && (!band.income_upper_bound || *band.income_upper_bound >= base);
}

}  // namespace

Money taxable_income(Money basic_pay, std::span<const AllowanceLine> allowances) {
  Money base = basic_pay;
  for (const auto& line : allowances) {
    if (line.is_taxable) base = checked_add(base, line.amount);
  }
  return base;
}

Money calculate_paye(Money base, std::span<const PayeBracket> bands) {
  if (base <= 0 || bands.empty()) return 0;
  WideInt exact = 0;
  for (const auto& band : bands) exact += paye_contribution(base, band);
  return narrow_to_int64(divide_rounded_wide(exact, kPercentDenominator, Rounding::HalfUp), "PAYE out of range");
}

NssfShares calculate_nssf(Money gross_pay, const NssfRate& rate) {
  const Money capped = rate.ceiling ? std::min(gross_pay, *rate.ceiling) : gross_pay;
  const Money pensionable = std::max<Money>(capped, 0);
  return {.employee = percent_of(pensionable, rate.employee_rate),
          .employer = percent_of(pensionable, rate.employer_rate)};
}

Money calculate_lst(Money base, std::span<const LstBand> bands, unsigned month) {
  const auto band = std::ranges::find_if(bands, [base](const LstBand& candidate) { return holds(candidate, base); });
  if (band == bands.end()) return 0;
  const auto& months = band->deduction_months;
  if (std::ranges::find(months, month) == months.end()) return 0;
  return divide_rounded(band->annual_amount, static_cast<std::int64_t>(months.size()));
}

}  // namespace tavrio::payroll

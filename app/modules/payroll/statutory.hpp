#pragma once
// The three Ugandan statutory deductions on one employee's pay for one month: PAYE withheld as income tax, the
// NSSF shares (the employee's withheld, the employer's paid on top) and the month's instalment of the Local
// Service Tax. Pure arithmetic over whole shillings and the rate rows chosen for the period (rates_in_force.hpp):
// no rate, band edge or month window is a constant here. Every percentage and division is exact and rounded
// once, half up; nothing passes through floating point.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"

namespace tavrio::payroll {

using Date = std::chrono::year_month_day;

// One allowance paid this month; whether it is taxable comes from its allowance type.
struct AllowanceLine {
  Money amount = 0;
  bool is_taxable = false;
};

// One progressive PAYE band of one residency ("resident" or "non_resident"). A row without a set is a legacy row.
struct PayeBracket {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> rate_set_id;
  std::string residency{"resident"};
  Money lower_bound = 0;
  std::optional<Money> upper_bound;  // none: the open-ended top band
  Decimal rate;                      // a percentage, two decimals
  Money fixed_amount = 0;            // a flat sum of this band alone, added once when the band is reached
  std::optional<Date> effective_from;
  std::optional<Date> effective_to;
  std::optional<std::string> description;
};

struct NssfRate {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> rate_set_id;
  Decimal employee_rate;  // percentages, two decimals
  Decimal employer_rate;
  std::optional<Money> ceiling;  // none: the whole gross pay is pensionable
  std::optional<Date> effective_from;
  std::optional<Date> effective_to;
  std::optional<std::string> description;
};

// One band of a district's LST schedule (no district: the fallback schedule). Both bounds are inclusive.
struct LstBand {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> rate_set_id;
  std::optional<std::string> district;
  Money income_lower_bound = 0;
  std::optional<Money> income_upper_bound;  // none: open-ended
  Money annual_amount = 0;
  std::vector<unsigned> deduction_months;  // calendar months 1 to 12 the annual amount is collected in
  std::optional<Date> effective_from;
  std::optional<Date> effective_to;
  std::optional<std::string> description;
};

struct NssfShares {
  Money employee = 0;
  Money employer = 0;
};

// The PAYE base: basic pay plus the taxable allowances.
[[nodiscard]] Money taxable_income(Money basic_pay, std::span<const AllowanceLine> allowances);

// PAYE for the month: each band taxes only the part of the base between its own edges at its own rate, plus its
// fixed amount once when reached; the exact sum is rounded once. A base of 0 or less, or no bands, gives 0.
[[nodiscard]] Money calculate_paye(Money base, std::span<const PayeBracket> bands);

// Each share of the pensionable pay (gross capped at the ceiling, never below 0), rounded on its own.
[[nodiscard]] NssfShares calculate_nssf(Money gross_pay, const NssfRate& rate);

// The month's instalment: the first band holding the base, its annual amount divided by the number of months
// listed when the month is one of them; 0 when no band holds the base or the month is not listed.
[[nodiscard]] Money calculate_lst(Money base, std::span<const LstBand> bands, unsigned month);

}  // namespace tavrio::payroll

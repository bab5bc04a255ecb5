#pragma once
// The largest amount payroll takes as entered: salaries, allowance and deduction amounts, loans, and the bounds,
// ceilings and annual amounts of the rate tables. Far above any wage, and far enough inside 64 bits that a month's
// sums and products of them never overflow unnoticed.

#include "app/base/money.hpp"

namespace tavrio::payroll {

inline constexpr Money LARGEST_PAYROLL_AMOUNT = 999'999'999'999;

}  // namespace tavrio::payroll

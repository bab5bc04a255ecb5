#pragma once
// Summing the stored three-place quantities exactly in the database: the text without its point is the quantity in
// thousandths, which SQLite sums as integers; no REAL is involved.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/base/decimal.hpp"

namespace tavrio::sales {

// The SQL of a stored quantity column (or expression) as whole thousandths.
[[nodiscard]] std::string thousandths_sql(std::string_view quantity);
// A sum of thousandths read back as a quantity.
[[nodiscard]] Decimal quantity_of_thousandths(std::int64_t thousandths);

}  // namespace tavrio::sales

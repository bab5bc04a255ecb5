/*
 * Converts quantities between stored text, whole thousandths and Decimal: "2.500" becomes 2500.
 */
#include "app/modules/sales/quantity_sums.hpp"

#include <fmt/format.h>

#include "app/base/money.hpp"

namespace tavrio::sales {

std::string thousandths_sql(std::string_view quantity) {
  return fmt::format("CAST(REPLACE({}, '.', '') AS INTEGER)", quantity);
}

Decimal quantity_of_thousandths(std::int64_t thousandths) {
  // One thousandth is 1000 millionths, so 2500 gives 2.5.
  return Decimal::from_millionths(checked_mul(thousandths, Decimal::kScale / 1000));
}

}  // namespace tavrio::sales

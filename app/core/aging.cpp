#include "app/core/aging.hpp"

namespace tavrio {

namespace {

Aging nothing_owed(std::chrono::year_month_day as_of, std::optional<std::int64_t> row_limit) {
  Aging aging{.as_of = as_of, .row_limit = row_limit};
  for (const auto bucket : AGING_BUCKETS) aging.buckets.emplace_back(bucket, 0);
  return aging;
}

}  // namespace

Aging debtors_aging(db::Session&, std::int64_t, std::chrono::year_month_day as_of) {
  return nothing_owed(as_of, DEBTORS_ROW_LIMIT);
}

Aging creditors_aging(db::Session&, std::int64_t, std::chrono::year_month_day as_of) {
  return nothing_owed(as_of, std::nullopt);
}

}  // namespace tavrio

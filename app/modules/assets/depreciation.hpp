#pragma once
// Monthly depreciation: the exact arithmetic of both methods and the run that posts one month of a business.
//
// Both methods give the accumulated depreciation as of a number of months owned; a month's charge is the
// difference from what is already posted, so the first run after a purchase catches up every month since, a
// month earlier than the newest posted one posts nothing, and the salvage value is a single cap.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/decimal.hpp"
#include "app/base/money.hpp"
#include "app/modules/assets/register.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::assets {

// Months owned by a period's end: the fraction of the purchase month owned (owned_days ÷ month_days, its last
// day counting) plus each whole month after it. Kept as integers so that straight line stays exact.
struct MonthsOwned {
  std::int64_t whole_months = 0;
  std::int64_t owned_days = 0;
  std::int64_t month_days = 1;

  [[nodiscard]] long double value() const;
};

// Nothing owned when bought after the period end.
[[nodiscard]] MonthsOwned months_elapsed(Date purchase_date, Date period_end);

// Accumulated straight-line depreciation of max(cost − salvage, 0) over the life, never beyond it, rounded half to
// even; without a life (none or 0 years) the whole amount at once.
[[nodiscard]] Money straight_line(Money cost, Money salvage, std::int64_t useful_life_years, const MonthsOwned& months);

// Accumulated reducing-balance depreciation at an annual percentage compounded monthly, rounded half to even; it
// knows no salvage value. Refuses a rate below 0 or of 100 or more ("reducing_balance rate must be between 0 and
// 100: got {rate}").
[[nodiscard]] Money reducing_balance(Money cost, const Decimal& annual_rate, const MonthsOwned& months);

// The refusal of a rate outside 0 to under 100, shared with the category form.
void require_reducing_balance_rate(const Decimal& annual_rate);

// A month to run: "2024-03" (also typed "2024-3") within 2000 to 2100 and not after the computer's current month.
struct Period {
  int year = 0;
  unsigned month = 0;

  [[nodiscard]] std::string text() const;  // "2024-03"
  [[nodiscard]] Date end() const;
};
[[nodiscard]] Period parse_period(std::string_view text);

struct SkippedAsset {
  std::int64_t asset_id = 0;
  std::optional<std::string> asset_code;
  std::string asset_name;
  std::string reason;
};

struct DepreciationRun {
  std::vector<DepreciationEntry> entries;
  std::vector<SkippedAsset> skipped;
};

// Posts the month for every asset of the business that has something to post, one journal entry each, and lists
// the assets that cannot be posted for. Nothing at all when the business has no depreciation-expense account.
// A reducing-balance asset whose category has no rate, or a bad rate, stops the whole run with a ValueError.
DepreciationRun run_depreciation_with_report(db::Session& db, std::int64_t business_id, std::string_view period);
std::vector<DepreciationEntry> run_depreciation(db::Session& db, std::int64_t business_id, std::string_view period);

}  // namespace tavrio::assets

#include "app/modules/accounting/fiscal_periods.hpp"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/core/base/clock.hpp"
#include "app/core/base/log.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::accounting {

namespace chrono = std::chrono;

namespace {

constexpr std::string_view kLatestPeriodEnd = "SELECT max(end_date) FROM fiscal_periods WHERE business_id = ?";


std::string period_name(chrono::year_month month) {
  return fmt::format("{:04}-{:02}", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
}

chrono::year_month month_of(Date date) { return date.year() / date.month(); }

Date last_day_of(chrono::year_month month) { return Date{month.year() / month.month() / chrono::last}; }

// The months a roll-forward from the end of coverage to the date opens, first and last. Periods are whole
// months, so the first is the month after the one coverage ends in, unless coverage ends on a month's last day.
struct MonthsToOpen {
  chrono::year_month first;
  chrono::year_month last;
  [[nodiscard]] int count() const { return static_cast<int>((last - first).count()) + 1; }
};

MonthsToOpen months_after(Date coverage_end, Date date) {
  const Date day_after{chrono::sys_days{coverage_end} + chrono::days{1}};
  const chrono::year_month first =
      day_after.day() == chrono::day{1} ? month_of(day_after) : month_of(day_after) + chrono::months{1};
  return {first, month_of(date)};
}

std::optional<Date> latest_period_end(db::Session& db, std::int64_t business_id) {
  const auto text = db.scalar_text(kLatestPeriodEnd, business_id);
  return text ? parse_date(*text) : std::nullopt;
}

// Opens the months after coverage up to the date's month and returns the last, which covers the date.
FiscalPeriod roll_periods_forward(db::Session& db, std::int64_t business_id, Date date) {
  const auto coverage_end = latest_period_end(db, business_id);
  if (!coverage_end) {
    throw PeriodClosed(fmt::format("no fiscal period covers {} for business {}, and this business has no fiscal "
                                   "periods at all -- accounting has not been set up",
                                   format_date(date), business_id));
  }
  const MonthsToOpen months = months_after(*coverage_end, date);
  if (months.count() < 1) {
    throw PeriodClosed(fmt::format("no fiscal period covers {} for business {}", format_date(date), business_id));
  }
  if (months.count() > MAX_MONTHS_ROLLED_FORWARD) {
    throw PeriodClosed(fmt::format("refusing to create more than 25 years of fiscal periods to reach {} for "
                                   "business {} -- check the date",
                                   format_date(date), business_id));
  }
  FiscalPeriod covering;
  for (auto month = months.first; month <= months.last; month += chrono::months{1}) {
    covering = add_open_period(db, business_id, month);
  }
  log::get("tavrio.accounting.posting")
      ->info("Created fiscal period {} for business {} on demand (previous coverage ended {})", covering.period_name,
             business_id, format_date(*coverage_end));
  return covering;
}

}  // namespace

Date computer_today() { return computer_local_date(utc_now()); }

FiscalPeriod add_open_period(db::Session& db, std::int64_t business_id, chrono::year_month month) {
  FiscalPeriod period;
  period.business_id = business_id;
  period.period_name = period_name(month);
  period.start_date = Date{month / chrono::day{1}};
  period.end_date = last_day_of(month);
  period.status = PERIOD_OPEN;
  insert_fiscal_period(db, period);
  return period;
}

FiscalPeriod require_open_period(db::Session& db, std::int64_t business_id, Date date) {
  auto period = load_period_covering(db, business_id, date);
  if (!period) period = roll_periods_forward(db, business_id, date);
  if (period->status != PERIOD_OPEN) {
    throw PeriodClosed(fmt::format("the fiscal period covering {} ({}) is {}", format_date(date),
                                   period->period_name, period->status));
  }
  return *period;
}

}  // namespace tavrio::accounting

/*
 * Finds the open monthly period a ledger date belongs to, and adds periods where none exist yet. A
 * posting date is first looked up among the stored periods; only a date that none covers reaches
 * the roll-forward, which measures from the business's latest end date, refuses a span that is
 * backwards or too long, and then inserts one row per month. Opening a month by hand checks for
 * overlap first and writes an audit row afterwards. Both routes end in the same insert, so their
 * periods have the same shape. No transaction is started here; the caller's covers these writes.
 */
#include "app/modules/accounting/fiscal_periods.hpp"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/core/access/tables.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/accounting/ledger.hpp"

namespace tavrio::accounting {

namespace chrono = std::chrono;

namespace {

// max() skips NULLs, so a period without an end date does not count as coverage. With no dated
// period at all it yields one NULL row, which latest_period_end turns into nothing.
constexpr std::string_view kLatestPeriodEnd = "SELECT max(end_date) FROM fiscal_periods WHERE business_id = ?";

// The first period (by id) touching a span of days; a period without dates spans the undated window.
constexpr std::string_view kFirstPeriodTouching =
    "SELECT period_name, ifnull(start_date, ?1), ifnull(end_date, ?2) FROM fiscal_periods "
    "WHERE business_id = ?3 AND ifnull(start_date, ?1) <= ?5 AND ifnull(end_date, ?2) >= ?4 ORDER BY id LIMIT 1";

constexpr std::string_view kFinancialYearStart = "SELECT financial_year_start_month FROM businesses WHERE id = ?";


std::string period_name(chrono::year_month month) {
  return fmt::format("{:04}-{:02}", static_cast<int>(month.year()), static_cast<unsigned>(month.month()));
}

chrono::year_month month_of(Date date) { return date.year() / date.month(); }

// The calendar picks the day, leap years included: 2024-02 gives the 29th and 2023-02 the 28th.
Date last_day_of(chrono::year_month month) { return Date{month.year() / month.month() / chrono::last}; }

// The months a roll-forward from the end of coverage to the date opens, first and last. Periods are whole
// months, so the first is the month after the one coverage ends in, unless coverage ends on a month's last day.
struct MonthsToOpen {
  chrono::year_month first;
  chrono::year_month last;
  // Both ends are counted, hence the added 1: March to May is 2 months apart and gives 3. A last
  // month before the first gives 0 or less, which roll_periods_forward reads as "nothing to open".
  [[nodiscard]] int count() const { return static_cast<int>((last - first).count()) + 1; }
};

MonthsToOpen months_after(Date coverage_end, Date date) {
  const Date day_after{chrono::sys_days{coverage_end} + chrono::days{1}};
  // Coverage ending 2024-01-31 has 1 February as its next day, so February is first. Ending
  // 2024-01-15, the next day is the 16th, and the first is again February: a new January would
  // overlap the existing period.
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
  // The date lies before or between periods, or in the month coverage stops partway through.
  // Rolling forward only extends the end and never fills such gaps.
  if (months.count() < 1) {
    throw PeriodClosed(fmt::format("no fiscal period covers {} for business {}", format_date(date), business_id));
  }
  // Tested before the loop, so a mistyped year is refused without a single period having been
  // inserted.
  if (months.count() > MAX_MONTHS_ROLLED_FORWARD) {
    throw PeriodClosed(fmt::format("refusing to create more than 25 years of fiscal periods to reach {} for "
                                   "business {} -- check the date",
                                   format_date(date), business_id));
  }
  FiscalPeriod covering;
  // The count is at least 1 here, so the body runs. Each pass overwrites `covering`, and the last
  // month is the date's own, so the period left in it is the one the caller needs.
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

FiscalPeriod add_open_period(db::Session& db, std::int64_t business_id, chrono::year_month month,
                             std::optional<std::int64_t> created_by) {
  FiscalPeriod period;
  period.business_id = business_id;
  period.period_name = period_name(month);
  period.start_date = Date{month / chrono::day{1}};
  period.end_date = last_day_of(month);
  period.status = PERIOD_OPEN;
  period.created_by = created_by;
  insert_fiscal_period(db, period);
  return period;
}

PeriodWindow period_window(const FiscalPeriod& period) {
  // Each side falls back separately: a period with a start of 2024-01-01 and no end runs from that
  // day to 2999-12-31.
  return {period.start_date.value_or(UNDATED_PERIOD_START), period.end_date.value_or(UNDATED_PERIOD_END)};
}

FiscalPeriod create_period(db::Session& db, std::int64_t business_id, int year, int month, const User& user) {
  // Checked as plain integers, before the cast to unsigned below could turn a negative month into
  // a large positive one.
  if (month < 1 || month > MONTHS_PER_YEAR) throw ValueError("month must be between 1 and 12");
  if (year < FIRST_LEDGER_YEAR || year > LAST_LEDGER_YEAR) throw ValueError("year is out of range");
  const chrono::year_month wanted{chrono::year{year}, chrono::month{static_cast<unsigned>(month)}};
  const std::string first = format_date(Date{wanted / chrono::day{1}});
  const std::string last = format_date(last_day_of(wanted));
  // Two spans touch when each starts no later than the other ends. Asking for February 2024, a
  // period from 2024-01-15 to 2024-02-14 is found, since it starts by 2024-02-29 and ends on or
  // after 2024-02-01.
  auto touching = db.query(kFirstPeriodTouching, format_date(UNDATED_PERIOD_START), format_date(UNDATED_PERIOD_END),
                           business_id, first, last);
  if (touching.next()) {
    throw ValueError(fmt::format("{} ({} to {}) already covers part of that month", touching.text(0),
                                 touching.text(1), touching.text(2)));
  }
  auto period = add_open_period(db, business_id, wanted, user.id);
  _audit(db, "fiscal_periods", period.id, "create", nlohmann::json{{"period_name", {nullptr, period.period_name}}},
         user.id);
  return period;
}

chrono::month financial_year_start_month(db::Session& db, std::int64_t business_id) {
  const auto stored = db.scalar_int64(kFinancialYearStart, business_id);
  const bool is_month = stored && *stored >= 1 && *stored <= MONTHS_PER_YEAR;
  return chrono::month{is_month ? static_cast<unsigned>(*stored) : 1U};
}

FinancialYear financial_year_bounds(chrono::month start_month, chrono::year year) {
  // Eleven months after the first is the last month of the year: July 2024 runs to June 2025, so
  // the bounds are 2024-07-01 and 2025-06-30.
  const chrono::year_month first = year / start_month;
  return {Date{first / chrono::day{1}}, last_day_of(first + chrono::months{MONTHS_PER_YEAR - 1})};
}

FiscalPeriod require_open_period(db::Session& db, std::int64_t business_id, Date date) {
  auto period = load_period_covering(db, business_id, date);
  if (!period) period = roll_periods_forward(db, business_id, date);
  // Matters for a period found in the table; one just rolled forward was created open. A closed
  // period is refused, never skipped in favour of a later one.
  if (period->status != PERIOD_OPEN) {
    throw PeriodClosed(fmt::format("the fiscal period covering {} ({}) is {}", format_date(date),
                                   period->period_name, period->status));
  }
  return *period;
}

}  // namespace tavrio::accounting

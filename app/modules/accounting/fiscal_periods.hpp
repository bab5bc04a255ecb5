#pragma once
// The ledger's calendar: monthly fiscal periods, the roll-forward that keeps a shop trading after its last
// period, a month opened by hand, the business's financial year, and today's date as the computer's clock
// reckons it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/modules/accounting/tables.hpp"

namespace tavrio {
struct User;
}

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// The years a period may be opened in, and a financial year closed.
inline constexpr int FIRST_LEDGER_YEAR = 2000;
inline constexpr int LAST_LEDGER_YEAR = 2100;

// The days a period without dates is taken to cover.
inline constexpr Date UNDATED_PERIOD_START{std::chrono::year{1970}, std::chrono::January, std::chrono::day{1}};
inline constexpr Date UNDATED_PERIOD_END{std::chrono::year{2999}, std::chrono::December, std::chrono::day{31}};

// The days a period covers: its own dates, or the undated span where it has none.
struct PeriodWindow {
  Date first;
  Date last;
};
[[nodiscard]] PeriodWindow period_window(const FiscalPeriod& period);

inline constexpr int MONTHS_PER_YEAR = 12;

// At most this many months are opened by one roll-forward (25 years): a date further on is a typing mistake.
inline constexpr int MAX_MONTHS_ROLLED_FORWARD = 300;

// Today in the computer's local calendar, from the installed clock.
[[nodiscard]] Date computer_today();

// Adds the open period of a calendar month: named "YYYY-MM", from its first to its last day.
FiscalPeriod add_open_period(db::Session& db, std::int64_t business_id, std::chrono::year_month month,
                             std::optional<std::int64_t> created_by = std::nullopt);

// Opens one month by hand, ahead of time or to fill a month before the first period or between two, with its
// audit row. Refuses with a ValueError a month outside 1 to 12, a year outside FIRST_LEDGER_YEAR to
// LAST_LEDGER_YEAR, and a month any period of the business already touches, naming the first such period.
FiscalPeriod create_period(db::Session& db, std::int64_t business_id, int year, int month, const User& user);

// The month the business's financial year starts in; a missing or out-of-range value counts as January.
[[nodiscard]] std::chrono::month financial_year_start_month(db::Session& db, std::int64_t business_id);

// The first and last day of a financial year.
struct FinancialYear {
  Date first;
  Date last;
};

// The financial year that starts in `year`: from the first day of the start month to the day before that month
// comes round again (to 31 December when the year starts in January).
[[nodiscard]] FinancialYear financial_year_bounds(std::chrono::month start_month, std::chrono::year year);

// The open period covering the date. When no period covers it and the date lies after the business's last
// period, first adds the open months up to and including the date's month, logging the one that covers it.
// Raises PeriodClosed, having added nothing, when the business has no periods, when the date lies before or
// between periods, when the roll-forward would take more than MAX_MONTHS_ROLLED_FORWARD months, and when the
// covering period is not open.
FiscalPeriod require_open_period(db::Session& db, std::int64_t business_id, Date date);

}  // namespace tavrio::accounting

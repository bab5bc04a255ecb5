#pragma once
// The ledger's calendar: monthly fiscal periods, the roll-forward that keeps a shop trading after its last
// period, and today's date as the computer's clock reckons it.

#include <chrono>
#include <cstdint>

#include "app/modules/accounting/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::accounting {

// At most this many months are opened by one roll-forward (25 years): a date further on is a typing mistake.
inline constexpr int MAX_MONTHS_ROLLED_FORWARD = 300;

// Today in the computer's local calendar, from the installed clock.
[[nodiscard]] Date computer_today();

// Adds the open period of a calendar month: named "YYYY-MM", from its first to its last day, no acting user.
FiscalPeriod add_open_period(db::Session& db, std::int64_t business_id, std::chrono::year_month month);

// The open period covering the date. When no period covers it and the date lies after the business's last
// period, first adds the open months up to and including the date's month, logging the one that covers it.
// Raises PeriodClosed, having added nothing, when the business has no periods, when the date lies before or
// between periods, when the roll-forward would take more than MAX_MONTHS_ROLLED_FORWARD months, and when the
// covering period is not open.
FiscalPeriod require_open_period(db::Session& db, std::int64_t business_id, Date date);

}  // namespace tavrio::accounting

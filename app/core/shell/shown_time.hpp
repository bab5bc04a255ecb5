#pragma once
// Instants as people read them: on the business's clock (BUSINESS_TZ), never the computer's or UTC. Every page,
// receipt and message that shows a moment goes through here, so that one shop never sees two clocks.

#include <string>
#include <string_view>

#include "app/base/clock.hpp"

namespace tavrio {

// "2026-12-27 14:05", to the minute.
[[nodiscard]] std::string shown_time(UtcTime instant);
// A stored UTC instant the same way; text that is no instant comes back as it is.
[[nodiscard]] std::string shown_time(std::string_view stored);

// "2026-12-27 14:05:09", for the few records where the seconds matter (the audit trail, a service's attempts).
[[nodiscard]] std::string shown_time_to_second(UtcTime instant);
[[nodiscard]] std::string shown_time_to_second(std::string_view stored);

// "27 Dec 2026", a business day as people read it.
[[nodiscard]] std::string shown_date(std::chrono::year_month_day day);
// "01 Jul 2026", the day in two digits: the form of dates inside the statutory rate sentences.
[[nodiscard]] std::string shown_date_two_digit_day(std::chrono::year_month_day day);
// "July 2026", a month with its name in full.
[[nodiscard]] std::string shown_month(std::chrono::year_month month);

// "14:05", the time of day alone.
[[nodiscard]] std::string shown_clock_time(UtcTime instant);

}  // namespace tavrio

#pragma once
// What the generators share: the periods their dedupe keys carry, so that an event repeats once per day, ISO week
// or month and never within one, and the wording of the expiry generators.

#include <chrono>
#include <string>
#include <string_view>

namespace tavrio::notifications {

// The business date as an ISO date: "2026-01-15".
[[nodiscard]] std::string day_key(std::chrono::year_month_day day);
// The ISO week-numbering year, "w" and the ISO week in two digits: "2026w03" for 2026-01-15, "2020w53" for
// 2021-01-03.
[[nodiscard]] std::string week_key(std::chrono::year_month_day day);
// The month as "YYYY-MM".
[[nodiscard]] std::string month_key(std::chrono::year_month year_month);

// The expiry generators report every expiry date up to today plus this many days, however long ago it passed.
inline constexpr int EXPIRY_LOOKAHEAD_DAYS = 30;

struct ExpiryWording {
  std::string phrase;         // "expired", or "expires in {days_left} day(s)"
  std::string_view severity;  // "danger" within 7 days (expired included), else "warning"
};

[[nodiscard]] ExpiryWording expiry_wording(std::chrono::year_month_day today, std::chrono::year_month_day expiry);

}  // namespace tavrio::notifications

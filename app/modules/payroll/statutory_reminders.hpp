#pragma once
// The reminder that the statutory returns of the month just ended (PAYE, NSSF and LST) fall due: the payroll
// module's generator of the notification loop, "payroll_deadlines".

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tavrio::db {
class Session;
}

namespace tavrio::payroll {

// The business setting of the day of the month the returns are due, and its default.
inline constexpr std::string_view STATUTORY_DUE_DAY_SETTING = "payroll.statutory_due_day";
inline constexpr int DEFAULT_STATUTORY_DUE_DAY = 15;

// The setting when it holds a whole number, else the default.
[[nodiscard]] int statutory_due_day(db::Session& db, std::int64_t business_id);

// From five days before the due day to the due day itself, one outbox event per payroll month for the holders of
// "payroll.approve": "Statutory returns for December 2025 due 15 Jan". Answers how many it wrote (0 or 1).
int payroll_deadlines(db::Session& db, std::int64_t business_id, std::chrono::year_month_day today);

}  // namespace tavrio::payroll

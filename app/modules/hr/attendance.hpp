#pragma once
// The attendance register: one row per employee and day, marked by hand or for a whole branch at once, and frozen
// once payroll has closed the day's month. Writers add and flush in the caller's write transaction and never
// commit; a refusal is a ValueError carrying the sentence the screens show. "Today" is the business's local date.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

inline constexpr std::string_view PRESENT = "present";
inline constexpr std::string_view ABSENT = "absent";
inline constexpr std::string_view ON_LEAVE = "on_leave";
// Sorted, as the refusal of an unknown status lists them.
inline constexpr std::array<std::string_view, 5> ATTENDANCE_STATUSES{"absent", "half_day", "late", "on_leave",
                                                                     "present"};

// A wall-clock reading of the business's zone: what a clock-in or clock-out is.
using ClockTime = std::chrono::local_seconds;

// What one day's row holds besides its employee and date.
struct AttendanceMark {
  std::optional<ClockTime> clock_in{};
  std::optional<ClockTime> clock_out{};
  std::string status{PRESENT};
  std::optional<std::string> notes{};
};

// Marks one employee's day, refusing an unknown status, a clock-out that is not after the clock-in, an unknown
// employee, a future day, a day payroll has closed, and any mark but "on_leave" on a day of approved leave.
Attendance record_attendance(db::Session& db, std::int64_t employee_id, const Date& date,
                             const AttendanceMark& mark = {});

// Marks the branch's day from its list of present employees: every employee of the branch who is active and
// employed on the day becomes "present", clocked in now, or "absent"; a day of leave stays as it is. Ids that are
// not such employees are ignored. Refuses a future day and a day payroll has closed.
std::vector<Attendance> bulk_attendance(db::Session& db, std::int64_t branch_id, const Date& date,
                                        const std::vector<std::int64_t>& present_ids);

// The day at the business's current wall-clock time: the clock-in of someone marked present now.
[[nodiscard]] ClockTime clock_time_now_on(const Date& date);

// The weekdays from start to end, both included; 0 when the end comes first. Holidays count as working days.
[[nodiscard]] int working_days_between(const Date& start, const Date& end);

// Whether payroll has closed the day's month for the branch: a run of the business, branch and month that is
// approved or paid. Without a branch, or before payroll's table exists, nothing is locked.
[[nodiscard]] bool is_payroll_locked(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                                     const Date& day);

// Writes the employee's row of the day, inserting it or replacing all of its values: the one writer of the
// register, behind the checks of the callers. Hours are filled only when both clock times are given.
Attendance write_attendance(db::Session& db, std::int64_t employee_id, const Date& date, const AttendanceMark& mark);

}  // namespace tavrio::hr

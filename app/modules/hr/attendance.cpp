/*
 * Reads and writes the attendance row of an employee's day and decides when a mark is refused. The
 * single mark and the branch-wide mark both run their refusals, read the day's row and pass it to
 * write_row, which updates that row or inserts a new one; write_attendance takes the same path
 * without the refusals. The payroll lock is looked up in payroll_runs by business, branch and
 * month. Nothing here commits, so a mark stands or falls with the caller's transaction.
 */
#include "app/modules/hr/attendance.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/config.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/employees.hpp"

namespace tavrio::hr {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// ORDER BY id settles which row is meant should a day ever hold several: the one with the lowest
// id.
const std::string kRowOfDay = fmt::format("SELECT {} FROM attendance WHERE employee_id = ? AND date = ? ORDER BY id",
                                          ATTENDANCE_COLUMNS);
const std::string kInsertRow = fmt::format(
    "INSERT INTO attendance (employee_id, date, clock_in, clock_out, hours_worked, status, notes) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    ATTENDANCE_COLUMNS);
// Goes by the row's id alone and sets every value, so a mark without a clock-out or notes clears
// the stored ones.
const std::string kOverwriteRow = fmt::format(
    "UPDATE attendance SET clock_in = ?, clock_out = ?, hours_worked = ?, status = ?, notes = ? WHERE id = ? "
    "RETURNING {}",
    ATTENDANCE_COLUMNS);
// The branch's staff employed on the day: hired by then (or without a hire date) and not yet gone.
const std::string kEmployedAtBranch = fmt::format(
    "SELECT {} FROM employees WHERE branch_id = ?1 AND status = 'active' "
    "AND (hire_date IS NULL OR hire_date <= ?2) AND (end_date IS NULL OR end_date >= ?2) ORDER BY id",
    EMPLOYEE_COLUMNS);
// Only the existence of such a run matters, hence SELECT 1 and LIMIT 1. A run in any other status
// leaves the month open.
constexpr std::string_view kClosingRun =
    "SELECT 1 FROM payroll_runs WHERE business_id = ? AND branch_id = ? AND period_year = ? AND period_month = ? "
    "AND status IN ('approved', 'paid') LIMIT 1";

// A clock time in the text the register keeps, "YYYY-MM-DD HH:MM:SS", with no zone shift.
std::string clock_text(const ClockTime& reading) { return format_utc_seconds(UtcTime{reading.time_since_epoch()}); }

std::optional<std::string> clock_text(const std::optional<ClockTime>& reading) {
  return reading ? std::optional<std::string>(clock_text(*reading)) : std::nullopt;
}

// The hours between the two clock times to two decimals; nothing unless both are given.
std::optional<double> hours_between(const std::optional<ClockTime>& in, const std::optional<ClockTime>& out) {
  if (!in || !out) return std::nullopt;
  // Seconds become fractional hours before rounding: 08:00 to 16:20 is 30000 s, or 8.333..., kept
  // as 8.33.
  const auto hours = std::chrono::duration<double, std::ratio<3600>>(*out - *in).count();
  return to_hundredths(hours);
}

std::optional<Attendance> row_of_day(db::Session& db, std::int64_t employee_id, const Date& date) {
  return db::first_of(db::rows_of<Attendance>(db, attendance_from_row, kRowOfDay, employee_id, format_date(date)));
}

// A missing row, or a row without a status, is not leave.
bool is_on_leave(const std::optional<Attendance>& row) { return row && row->status == ON_LEAVE; }

// Today itself is accepted; the comparison is by whole days.
void refuse_future_day(const Date& date) {
  if (sys_days{date} > sys_days{local_today()}) throw ValueError("cannot record attendance for a future date");
}

void refuse_closed_day(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                       const Date& date) {
  if (is_payroll_locked(db, business_id, branch_id, date)) {
    throw ValueError(fmt::format(
        "the payroll period covering {} is already closed — attendance can no longer be edited", format_date(date)));
  }
}

// The quotes around the placeholder close the first and last word, giving ['absent', 'half_day',
// ... 'present'].
void refuse_unknown_status(std::string_view status) {
  if (std::ranges::find(ATTENDANCE_STATUSES, status) == ATTENDANCE_STATUSES.end()) {
    throw ValueError(fmt::format("status must be one of ['{}']", fmt::join(ATTENDANCE_STATUSES, "', '")));
  }
}

// Equal times are refused too, while a single clock time passes. The readings carry their date, so
// a shift from 22:00 to 02:00 of the next day is in order and counts 4 hours.
void refuse_reversed_clock(const AttendanceMark& mark) {
  if (mark.clock_in && mark.clock_out && *mark.clock_out <= *mark.clock_in) {
    throw ValueError("clock-out must be after clock-in");
  }
}

// Inserts the day's row, or replaces every value of the one already read.
Attendance write_row(db::Session& db, std::int64_t employee_id, const Date& date, const AttendanceMark& mark,
                     const std::optional<Attendance>& existing) {
  const auto hours = hours_between(mark.clock_in, mark.clock_out);
  // The row passed as existing must belong to this employee and day, because the update rewrites
  // neither of them.
  auto rows = existing
                  ? db::rows_of<Attendance>(db, attendance_from_row, kOverwriteRow, clock_text(mark.clock_in),
                                            clock_text(mark.clock_out), hours, mark.status, mark.notes, existing->id)
                  : db::rows_of<Attendance>(db, attendance_from_row, kInsertRow, employee_id, format_date(date),
                                            clock_text(mark.clock_in), clock_text(mark.clock_out), hours, mark.status,
                                            mark.notes);
  return db::only_row(std::move(rows), "an attendance write");
}

}  // namespace

// Applies none of the refusals below: it overwrites a day of leave or a day in a closed month just
// as readily.
Attendance write_attendance(db::Session& db, std::int64_t employee_id, const Date& date, const AttendanceMark& mark) {
  return write_row(db, employee_id, date, mark, row_of_day(db, employee_id, date));
}

// The checks that need no database come first. The employee must be found before the payroll
// check, which takes the business and branch from that record.
Attendance record_attendance(db::Session& db, std::int64_t employee_id, const Date& date, const AttendanceMark& mark) {
  refuse_unknown_status(mark.status);
  refuse_reversed_clock(mark);
  const auto employee = find_employee_by_id(db, employee_id);
  if (!employee) throw ValueError(fmt::format("unknown employee_id: {}", employee_id));
  refuse_future_day(date);
  refuse_closed_day(db, employee->business_id, employee->fields.branch_id, date);
  // One read serves both the leave check and the choice between update and insert.
  const auto existing = row_of_day(db, employee_id, date);
  // An "on_leave" mark passes on a day of leave, so such a row can still be rewritten.
  if (mark.status != ON_LEAVE && is_on_leave(existing)) {
    throw ValueError(
        fmt::format("{} is covered by approved leave — cancel the leave request first", format_date(date)));
  }
  return write_row(db, employee_id, date, mark, existing);
}

std::vector<Attendance> bulk_attendance(db::Session& db, std::int64_t branch_id, const Date& date,
                                        const std::vector<std::int64_t>& present_ids) {
  refuse_future_day(date);
  const auto staff = db::rows_of<Employee>(db, employee_from_row, kEmployedAtBranch, branch_id, format_date(date));
  // Must come before the payroll check, which takes the business from the first employee and so
  // needs at least one.
  if (staff.empty()) return {};
  refuse_closed_day(db, staff.front().business_id, branch_id, date);
  // The set drops repeated ids, and since the loop walks the staff, an id outside it has no
  // effect.
  const std::set<std::int64_t> present(present_ids.begin(), present_ids.end());
  // Read once before the loop, so everyone marked present gets the same clock-in.
  const auto clock_in = clock_time_now_on(date);
  std::vector<Attendance> written;
  for (const auto& employee : staff) {
    const auto existing = row_of_day(db, employee.id, date);
    // A person on leave is also missing from the returned rows.
    if (is_on_leave(existing)) continue;
    const bool is_present = present.contains(employee.id);
    // Replaces all values of an earlier mark: a "late" or "half_day" becomes "present" or
    // "absent", and its clock-out and notes are emptied.
    written.push_back(write_row(db, employee.id, date,
                                {.clock_in = is_present ? std::optional(clock_in) : std::nullopt,
                                 .status = std::string(is_present ? PRESENT : ABSENT)},
                                existing));
  }
  return written;
}

ClockTime clock_time_now_on(const Date& date) {
  const auto now = local_time_of(utc_now(), settings().BUSINESS_TZ);
  // Flooring to the day leaves the time alone: at 14:05:09 on 30 July, a mark for 28 July reads 28
  // July 14:05:09.
  const auto time_of_day = now - std::chrono::floor<days>(now);
  return ClockTime{std::chrono::local_days{sys_days{date}.time_since_epoch()} + time_of_day};
}

int working_days_between(const Date& start, const Date& end) {
  int count = 0;
  // Stepping over day counts carries across month and year ends. Friday to the following Monday
  // visits four days and counts two.
  for (auto day = sys_days{start}; day <= sys_days{end}; day += days{1}) {
    const std::chrono::weekday weekday{day};
    if (weekday != std::chrono::Saturday && weekday != std::chrono::Sunday) ++count;
  }
  return count;
}

bool is_payroll_locked(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id,
                       const Date& day) {
  // Runs are matched by branch, so without one there is nothing to look up and refuse_closed_day
  // lets the day through.
  if (!branch_id) return false;
  return db
      .scalar_int64(kClosingRun, business_id, *branch_id, static_cast<int>(day.year()),
                    static_cast<unsigned>(day.month()))
      .has_value();
}

}  // namespace tavrio::hr

/*
 * Takes leave requests from entry to decision and credits the monthly leave entitlement. A request
 * is stored as pending and handed to the approvals engine, whose callbacks from
 * `leave_request_approval_entity` lead back to `approve_leave` or `reject_leave`. Approval charges
 * the balance and marks attendance; rejection changes only the request, its audit row and its
 * approval. Approval and accrual share `move_balance`, one adding days taken, the other
 * entitlement. Apart from the accrual over all businesses, which commits for each one, the
 * functions work in the caller's transaction.
 */
#include "app/modules/hr/leave.hpp"

#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/approvals/engine.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/organisation/business_settings.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/attendance.hpp"
#include "app/modules/hr/employees.hpp"

namespace tavrio::hr {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

const std::string kRequestById = fmt::format("SELECT {} FROM leave_requests WHERE id = ?", LEAVE_REQUEST_COLUMNS);
const std::string kInsertRequest = fmt::format(
    "INSERT INTO leave_requests (employee_id, leave_type_id, start_date, end_date, days, reason, status) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING {}",
    LEAVE_REQUEST_COLUMNS);
const std::string kDecide = fmt::format(
    "UPDATE leave_requests SET status = ?, approved_by = ?, approved_at = ? WHERE id = ? RETURNING {}",
    LEAVE_REQUEST_COLUMNS);
// Both periods inclusive, so that a request touching another on one day overlaps it.
constexpr std::string_view kOverlappingRequest =
    "SELECT 1 FROM leave_requests WHERE employee_id = ? AND status IN ('pending', 'approved') "
    "AND start_date <= ? AND end_date >= ? LIMIT 1";
// Should there be several rows for the same type and year, the lowest id is the one used each
// time.
constexpr std::string_view kBalanceRow =
    "SELECT id FROM leave_balances WHERE employee_id = ? AND leave_type_id = ? AND year = ? ORDER BY id LIMIT 1";
// Numbered marks let one bound value serve twice. Approving 3 days with no row for the year stores
// entitled 0, taken 3 and balance -3.
const std::string kInsertBalance = fmt::format(
    "INSERT INTO leave_balances (employee_id, leave_type_id, year, entitled, taken, balance) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?4 - ?5) RETURNING {}",
    LEAVE_BALANCE_COLUMNS);
// NULL plus a number is NULL in SQL, so each column is first read as 0 when empty. The balance is
// moved by the difference, not recomputed, so an amount it already held apart from the other two
// columns is kept.
const std::string kMoveBalance = fmt::format(
    "UPDATE leave_balances SET entitled = ifnull(entitled, 0) + ?1, taken = ifnull(taken, 0) + ?2, "
    "balance = ifnull(balance, 0) + ?1 - ?2 WHERE id = ?3 RETURNING {}",
    LEAVE_BALANCE_COLUMNS);
// Only the presence of the row matters; its value is not read.
constexpr std::string_view kMarker = "SELECT 1 FROM settings WHERE business_id = ? AND key = ?";
// A leave type without days_per_year does not accrue.
constexpr std::string_view kAccruingTypes =
    "SELECT id, days_per_year FROM leave_types WHERE business_id = ? AND days_per_year IS NOT NULL ORDER BY id";
constexpr std::string_view kAccruingStaff =
    "SELECT id FROM employees WHERE business_id = ? AND status = 'active' AND employment_type <> 'casual' "
    "ORDER BY id";

std::string request_label(std::int64_t id) { return fmt::format("leave request {}", id); }

ValueError unknown_request(std::int64_t id) { return ValueError(fmt::format("unknown leave_request_id: {}", id)); }

// Both decisions start here, so a request is decided once: a second attempt is refused with a
// sentence such as "leave request 5 is approved, not pending".
LeaveRequest pending_request(db::Session& db, std::int64_t leave_request_id) {
  auto request = db::first_of(db::rows_of<LeaveRequest>(db, leave_request_from_row, kRequestById, leave_request_id));
  if (!request) throw unknown_request(leave_request_id);
  if (request->status != LEAVE_PENDING) {
    throw ValueError(fmt::format("{} is {}, not pending", request_label(request->id), request->status));
  }
  return std::move(*request);
}

// The UPDATE does not look at the old status, so callers go through `pending_request` first. A
// rejection also fills approved_by and approved_at, with who decided and when.
LeaveRequest decided(db::Session& db, std::int64_t leave_request_id, std::string_view status, const User& acting) {
  auto rows = db::rows_of<LeaveRequest>(db, leave_request_from_row, kDecide, status, acting.id, format_utc(utc_now()),
                                        leave_request_id);
  return db::only_row(std::move(rows), "a leave decision");
}

// The employee's row of the type and year moved by the entitlement gained and the days taken, the balance
// following both; a missing row is made as if from zeros.
LeaveBalance move_balance(db::Session& db, std::int64_t employee_id, std::int64_t leave_type_id, int year,
                          double entitled, double taken) {
  // The lookup and the write are two statements and need one write transaction around them, or two
  // callers could both find no row and insert one each.
  const auto id = db.scalar_int64(kBalanceRow, employee_id, leave_type_id, year);
  auto rows = id ? db::rows_of<LeaveBalance>(db, leave_balance_from_row, kMoveBalance, entitled, taken, *id)
                 : db::rows_of<LeaveBalance>(db, leave_balance_from_row, kInsertBalance, employee_id, leave_type_id,
                                             year, entitled, taken);
  return db::only_row(std::move(rows), "a balance write");
}

// Marks the weekdays of the period "on_leave"; a day of a month payroll has closed keeps its mark.
void mark_leave_days(db::Session& db, const Employee& employee, const Date& start, const Date& end) {
  // Remembers the answer for each month, so payroll is asked once per month instead of once per
  // day. This relies on the lock being the same for every day of a month.
  std::map<std::chrono::year_month, bool> closed_months;
  const auto is_closed = [&](const Date& day) {
    const auto month = day.year() / day.month();
    const auto known = closed_months.find(month);
    if (known != closed_months.end()) return known->second;
    return closed_months[month] = is_payroll_locked(db, employee.business_id, employee.fields.branch_id, day);
  };
  for (auto day = sys_days{start}; day <= sys_days{end}; day += days{1}) {
    const Date date{day};
    // The working-day test comes first, so a day off never causes a payroll lookup. It is the
    // function that also counts the days of a request, so marks and count follow the same
    // calendar.
    if (working_days_between(date, date) == 0 || is_closed(date)) continue;
    (void)write_attendance(db, employee.id, date, {.status = std::string(ON_LEAVE)});
  }
}

void refuse_unusable_period(db::Session& db, std::int64_t employee_id, const Date& start, const Date& end) {
  if (sys_days{end} < sys_days{start}) throw ValueError("end date must be on or after the start date");
  // Both ends count, hence the 1: from 1 to 3 March is 2 + 1 = 3 days. These are calendar days,
  // unlike the working days stored with the request.
  if ((sys_days{end} - sys_days{start}).count() + 1 > LONGEST_LEAVE_DAYS) {
    throw ValueError("a leave request cannot span more than a year");
  }
  // The new end is bound first, against the stored start. A stored 3 to 7 March and a new 7 to 10
  // March collide, as 3 <= 10 and 7 >= 7.
  if (db.scalar_int64(kOverlappingRequest, employee_id, format_date(end), format_date(start))) {
    throw ValueError("this overlaps an existing pending or approved leave request");
  }
}

const std::shared_ptr<log::Logger>& hr_log() {
  static const auto logger = log::get("tavrio.hr");
  return logger;
}

// Reads all ids into memory in a session of its own, which is closed before the accrual opens one
// for each business.
std::vector<std::int64_t> business_ids(db::Engine& engine) {
  db::Session db(engine);
  std::vector<std::int64_t> ids;
  auto query = db.query("SELECT id FROM businesses ORDER BY id");
  while (query.next()) ids.push_back(query.int64(0));
  return ids;
}

// The month is padded to two digits: March 2026 gives "hr.leave_accrual.2026.03". Changing this
// form would make months already credited look new and credit them again.
std::string accrual_marker_key(int year, unsigned month) {
  return fmt::format("hr.leave_accrual.{}.{:02}", year, month);
}

}  // namespace

LeaveRequest request_leave(db::Session& db, std::int64_t employee_id, std::int64_t leave_type_id, const Date& start,
                           const Date& end, std::string_view reason, const User& acting) {
  refuse_unusable_period(db, employee_id, start, end);
  const auto employee = find_employee_by_id(db, employee_id);
  if (!employee) throw ValueError(fmt::format("unknown employee_id: {}", employee_id));
  const int days_requested = working_days_between(start, end);
  auto rows = db::rows_of<LeaveRequest>(db, leave_request_from_row, kInsertRequest, employee_id, leave_type_id,
                                        format_date(start), format_date(end), static_cast<double>(days_requested),
                                        text_or_null(reason), LEAVE_PENDING);
  // The row has to exist before approval is asked for, since the approval refers to its id. The
  // working days are passed as the amount to be approved.
  auto request = db::only_row(std::move(rows), "a leave request insert");
  (void)approvals::request_approval(
      db, LEAVE_REQUEST_ENTITY, request.id, days_requested, acting,
      {.title = fmt::format("Leave — {} {} — {} to {} ({} days)", employee->fields.first_name,
                            employee->fields.last_name, format_date(start), format_date(end), days_requested),
       .link = "/hr/leave/approvals"});
  return request;
}

LeaveRequest approve_leave(db::Session& db, std::int64_t leave_request_id, const User& acting) {
  const auto request = pending_request(db, leave_request_id);
  const auto employee = find_employee_by_id(db, request.employee_id);
  if (!employee) throw ValueError(fmt::format("{} has no employee", request_label(request.id)));
  (void)approvals::require_approved(db, LEAVE_REQUEST_ENTITY, request.id, "leave request");
  if (!request.start_date || !request.end_date) {
    throw ValueError(fmt::format("{} has no dates", request_label(request.id)));
  }
  // The count stored with the request wins, so the days charged are the days that were approved;
  // they are counted anew only if none was stored. The whole leave is charged to the year of its
  // start date, even when it runs into January.
  const double days_taken = request.days.value_or(
      static_cast<double>(working_days_between(*request.start_date, *request.end_date)));
  (void)move_balance(db, employee->id, request.leave_type_id, static_cast<int>(request.start_date->year()), 0,
                     days_taken);
  auto approved = decided(db, request.id, LEAVE_APPROVED, acting);
  mark_leave_days(db, *employee, *request.start_date, *request.end_date);
  return approved;
}

LeaveRequest reject_leave(db::Session& db, std::int64_t leave_request_id, std::string_view reason, const User& acting) {
  const auto request = pending_request(db, leave_request_id);
  const auto why = trimmed(reason);
  // Checked before anything is written; the same trimmed reason then goes to the audit row and to
  // the approval.
  if (why.empty()) throw ValueError("reject_leave requires a reason");
  auto rejected = decided(db, request.id, LEAVE_REJECTED, acting);
  _audit(db, "leave_requests", request.id, "update",
         nlohmann::json{{"status", nlohmann::json::array({std::string(LEAVE_PENDING), std::string(LEAVE_REJECTED)})},
                        {"rejection_reason", why}},
         acting.id);
  (void)approvals::cancel(db, LEAVE_REQUEST_ENTITY, request.id, &acting, why);
  return rejected;
}

approvals::EntityHandler leave_request_approval_entity() {
  return {
      .entity_type = std::string(LEAVE_REQUEST_ENTITY),
      .label = "Leave request",
      .on_approved = [](db::Session& db, const approvals::ApprovalRequest& request,
                        const User& user) { (void)approve_leave(db, request.entity_id, user); },
      .on_rejected =
          [](db::Session& db, const approvals::ApprovalRequest& request, const User& user, const std::string& reason) {
            // A request already decided is passed over quietly; calling `reject_leave` for it
            // would throw from `pending_request`.
            const auto status = db.scalar_text("SELECT status FROM leave_requests WHERE id = ?", request.entity_id);
            if (status == LEAVE_PENDING) (void)reject_leave(db, request.entity_id, reason, user);
          },
      .amount_hint = "Working days requested"};
}

std::vector<LeaveBalance> accrue_leave(db::Session& db, std::int64_t business_id, int year, unsigned month) {
  const auto marker = accrual_marker_key(year, month);
  // Makes a repeated run for the same month harmless: it returns an empty list and leaves the
  // balances alone.
  if (db.scalar_int64(kMarker, business_id, marker)) return {};
  // Read out in full first, because the list is walked again for every leave type.
  std::vector<std::int64_t> staff;
  for (auto query = db.query(kAccruingStaff, business_id); query.next();) staff.push_back(query.int64(0));
  std::vector<LeaveBalance> touched;
  for (auto types = db.query(kAccruingTypes, business_id); types.next();) {
    const auto leave_type_id = types.int64(0);
    // A type with 21 days a year gives 21 / 12 = 1.75 days a month; the division is done in
    // floating point so that the fraction is kept.
    const double monthly = static_cast<double>(types.int64(1)) / 12.0;
    for (const auto employee_id : staff) {
      touched.push_back(move_balance(db, employee_id, leave_type_id, year, monthly, 0));
    }
  }
  // Must be committed together with the balances: without the marker the next run would credit the
  // month again, and a marker without the balances would lose it. It is set even when no one
  // accrued anything.
  _set_setting(db, business_id, marker, "done", "string", "hr");
  return touched;
}

void accrue_leave_everywhere(db::Engine& engine, const StopCheck& stop) {
  // Taken once, so every business is credited for the same month even if the run passes midnight.
  const auto today = local_today();
  const int year = static_cast<int>(today.year());
  const auto month = static_cast<unsigned>(today.month());
  for (const auto business_id : business_ids(engine)) {
    // Asked between businesses only, so a stop never cuts one business's accrual in half.
    if (stop && stop()) return;
    try {
      db::Session db(engine);
      // Begun before `accrue_leave` reads the marker, so the check and the credits belong to one
      // transaction.
      db.begin(db::TxMode::Write);
      (void)accrue_leave(db, business_id, year, month);
      db.commit();
    } catch (...) {
      // One business's failure does not keep the others from their accrual. Its marker was not
      // committed, so a later run in the same month tries it again.
      hr_log()->error("Leave accrual failed for business {}\n{}", business_id,
                      log::describe_exception(std::current_exception()));
    }
  }
}

}  // namespace tavrio::hr

#pragma once
// Leave: requests over a period of weekdays, their approval (directly, or through the approval queue when a rule
// asks for it) and rejection, the yearly balances they are charged to, and the monthly accrual of entitlement with
// its pass over every business. Writers add and flush in the caller's write transaction and never commit; a
// refusal is a ValueError carrying the sentence the screens show. "Today" is the business's local date.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/core/background/task_pass.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
class Engine;
}  // namespace tavrio::db

namespace tavrio::approvals {
struct EntityHandler;
}

namespace tavrio::hr {

inline constexpr std::string_view LEAVE_REQUEST_ENTITY = "leave_request";
inline constexpr std::string_view LEAVE_PENDING = "pending";
inline constexpr std::string_view LEAVE_APPROVED = "approved";
inline constexpr std::string_view LEAVE_REJECTED = "rejected";
inline constexpr int LONGEST_LEAVE_DAYS = 366;

// A pending request over the period, its days its weekdays, submitted to the approval queue (amount: the days).
// Refuses an end before the start, a period of more than a year, and a period touching another pending or approved
// request of the employee. No balance check: leave may go beyond the balance.
LeaveRequest request_leave(db::Session& db, std::int64_t employee_id, std::int64_t leave_type_id, const Date& start,
                           const Date& end, std::string_view reason, const User& acting);

// Approves a pending request once the queue holds nothing against it: charges its days to the balance of the
// start date's year (which may go below zero) and marks its weekdays "on_leave", except the days of a month
// payroll has closed, which keep their marks.
LeaveRequest approve_leave(db::Session& db, std::int64_t leave_request_id, const User& acting);

// Rejects a pending request with a reason, audited, and withdraws its open approval request.
LeaveRequest reject_leave(db::Session& db, std::int64_t leave_request_id, std::string_view reason, const User& acting);

// The approval queue's kind "leave_request": its final approval approves the leave, its rejection rejects a leave
// still pending.
[[nodiscard]] approvals::EntityHandler leave_request_approval_entity();

// Adds a twelfth of each leave type's days per year to the balances of the year of the business's active staff
// who are not casual, and marks the month with the business setting "hr.leave_accrual.{year}.{month}" (the month
// in two digits); a month already marked adds nothing. Answers the balance rows touched.
std::vector<LeaveBalance> accrue_leave(db::Session& db, std::int64_t business_id, int year, unsigned month);

// One accrual pass over every business for the month of the business's today, each business in a write
// transaction of its own: one that fails is logged and rolled back, and the others are still accrued. Stops
// between businesses once shutdown has begun.
void accrue_leave_everywhere(db::Engine& engine, const StopCheck& stop);

}  // namespace tavrio::hr

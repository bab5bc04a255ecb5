// Leave on the screens: the request form (for oneself, or for a colleague with the on-behalf permission), the
// approvals of the pending requests, the calendar of a month's approved leave, the balances of a year, and the
// leave types with their forms.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/status_words.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/employees.hpp"
#include "app/modules/hr/leave.hpp"
#include "app/modules/hr/leave_types.hpp"
#include "app/modules/hr/reports.hpp"
#include "app/modules/hr/route_support.hpp"
#include "app/modules/hr/view_models.hpp"
#include "app/web/form_dates.hpp"
#include "app/web/http.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::json;
using std::chrono::sys_days;

// Opens both the request form and its submission. By itself it lets a user ask for leave on their
// own employee record; a colleague's record needs kRequestForOthers as well.
constexpr const char* kRequestLeave = "hr.leave_request";
// Checked with has_permission rather than require_permission, because lacking it does not close
// the page: the form just leaves the list of colleagues empty, and a submission for somebody else
// is refused with 403.
constexpr const char* kRequestForOthers = "hr.leave_request_other";
// Guards the list of pending requests and both posts that settle them, so opening the list and
// acting on it need the same permission.
constexpr const char* kApproveLeave = "hr.approve_leave";

// Both addresses serve as redirect targets and as the base of links built per row, so they have to
// stay in step with the paths registered in add_leave_routes.
constexpr const char* kApprovalsUrl = "/hr/leave/approvals";
constexpr const char* kLeaveTypesUrl = "/hr/leave/types";

// The leave requests of the business's employees with the employee's name after the request's columns; the
// caller adds its conditions.
constexpr std::string_view kLeaveOfBusiness =
    "SELECT r.id, r.employee_id, r.leave_type_id, r.start_date, r.end_date, r.days, r.reason, r.status, "
    "r.approved_by, r.approved_at, e.first_name || ' ' || e.last_name FROM leave_requests r "
    "JOIN employees e ON e.id = r.employee_id WHERE e.business_id = ? ";
// Counted from 0 across the select list of kLeaveOfBusiness: r.id is column 0, r.approved_at is
// column 9, and the joined name follows at 10. Adding or removing a request column there moves
// this number too.
constexpr int kEmployeeNameColumn = 10;

// Days of leave as people read them: "2.00", "1.75".
std::string days_text(double days) { return fmt::format("{:.2f}", to_hundredths(days)); }

json employee_choice(const Employee& employee, std::int64_t selected) {
  return {{"id", employee.id}, {"name", full_name(employee)}, {"selected", selected == employee.id}};
}

// Finds the employee record linked to the signed-in user within their business. Should several
// records carry the same user, the lowest id wins, so the answer stays the same from one request
// to the next. Nothing is returned for an account with no employee record.
std::optional<Employee> own_employee(db::Session& db, const User& user) {
  return db::first_of(db::rows_of<Employee>(
      db, employee_from_row,
      fmt::format("SELECT {} FROM employees WHERE business_id = ? AND user_id = ? ORDER BY id LIMIT 1",
                  EMPLOYEE_COLUMNS),
      user.business_id, user.id));
}

// Reads the types once into a lookup by id, so the approvals list and the calendar can name the
// type on each row without another query per row.
NamesById leave_type_names(db::Session& db, std::int64_t business_id) {
  NamesById names;
  for (const auto& type : leave_types_of(db, business_id)) names.emplace(type.id, type.name);
  return names;
}

// The part of a row shared by the approvals list and the calendar; both callers add "employee" and
// "leave_type" themselves, since the names are not in a LeaveRequest. Absent days show as zero and
// an absent reason as empty text, which spares the templates a null check.
json leave_request_json(const LeaveRequest& request) {
  return {{"id", request.id},
          {"start_date", shown_day(request.start_date)},
          {"end_date", shown_day(request.end_date)},
          {"days", days_text(request.days.value_or(0))},
          {"reason", request.reason.value_or("")},
          {"approve_url", fmt::format("{}/{}/approve", kApprovalsUrl, request.id)},
          {"reject_url", fmt::format("{}/{}/reject", kApprovalsUrl, request.id)}};
}

// ---- Requesting leave

struct RequestForm {
  // Empty means no choice was made, and leave_request_page then falls back to the user's own
  // record.
  std::optional<std::int64_t> selected_employee_id{};
  // Starts as an empty object, not as null, because json::value() throws on anything but an
  // object; on a first visit each lookup in leave_request_page then simply gives its empty
  // default.
  json typed = json::object();  // the dates and reason as posted
  std::string error{};
};

// Draws the form both for a first visit and after a refused post. The selected employee is the one
// asked for, else the user's own record, else 0. The selection here is a convenience of the
// screen: leave_request_submit looks the employee up again and decides whether the user may ask on
// their behalf.
web::Response leave_request_page(web::Request& request, const User& user, RequestForm form, int status = 200) {
  auto& db = request.db();
  const auto own = own_employee(db, user);
  const bool for_others = has_permission(db, user, kRequestForOthers);
  // Ids start at 1, so 0 selects nobody.
  const std::int64_t selected = form.selected_employee_id.value_or(own ? own->id : 0);
  auto employees = json::array();
  if (for_others) {
    for (const auto& employee : active_employees(db, user.business_id)) {
      employees.push_back(employee_choice(employee, selected));
    }
  }
  auto types = json::array();
  // The type id travels as text so that it can be compared with std::to_string(type.id) below.
  // With nothing posted it is empty, which equals no id, and so no type is preselected.
  const auto chosen_type = form.typed.value("leave_type_id", std::string());
  for (const auto& type : leave_types_of(db, user.business_id)) {
    types.push_back({{"id", type.id}, {"name", type.name}, {"selected", std::to_string(type.id) == chosen_type}});
  }
  // False for a user who has no employee record and may not ask for others: there is then nobody
  // they could request leave for.
  const bool can_request = for_others || own.has_value();
  return templates()->render(request, "hr/leave_request.html",
                             {{"title", "Request leave"},
                              {"own_employee", own ? json{{"id", own->id}, {"name", full_name(*own)}} : json(nullptr)},
                              {"employees", std::move(employees)},
                              {"for_others", for_others},
                              {"can_request", can_request},
                              {"leave_types", std::move(types)},
                              {"selected_employee_id", selected != 0 ? json(selected) : json(nullptr)},
                              {"start_date", form.typed.value("start_date", std::string())},
                              {"end_date", form.typed.value("end_date", std::string())},
                              {"reason", form.typed.value("reason", std::string())},
                              {"error", form.error.empty() ? json(nullptr) : json(form.error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             status);
}

web::Response leave_request_form(web::Request& request) {
  const auto user = require_permission(request, kRequestLeave);
  // An employee_id in the address preselects that person, so a link can open the form for a given
  // employee.
  return leave_request_page(request, user, {.selected_employee_id = web::optional_query_int(request, "employee_id")});
}

web::Response leave_request_submit(web::Request& request) {
  const auto user = require_permission(request, kRequestLeave);
  auto& db = request.db();
  // The employee is looked up within the user's business, so an id belonging to another business
  // gives the same 404 as one that does not exist.
  const auto employee = find_employee(db, user.business_id, web::required_form_int(request, "employee_id"));
  if (!employee) throw HttpError(404, "Employee not found");
  // Repeated here although the form lists colleagues just for those with the permission, because
  // the posted employee_id can be any number. One's own record passes without the extra
  // permission.
  if (employee->user_id != user.id && !has_permission(db, user, kRequestForOthers)) {
    throw HttpError(403, fmt::format("Missing permission: {}", kRequestForOthers));
  }
  const auto type = find_leave_type(db, user.business_id, web::required_form_int(request, "leave_type_id"));
  if (!type) throw HttpError(404, "Leave type not found");
  const auto start = web::required_form_date(request, "start_date");
  const auto end = web::required_form_date(request, "end_date");
  const auto reason = web::form_text(request, "reason");
  // The ids and dates are read before this call, so both lambdas can use them: the first writes
  // and redirects, the second draws the form again with the refusal sentence.
  return answer_form_post(
      request,
      [&] {
        (void)request_leave(db, employee->id, type->id, start, end, reason, user);
        // request_leave flushes without committing, so the request and its entry in the approval
        // queue are kept together by this commit. A refusal thrown above leaves before reaching
        // it.
        db.commit();
        return web::Response::redirect(with_confirmation(profile_url(employee->id) + "?tab=leave", "requested"));
      },
      [&](const std::string& error) {
        // Hands back what was typed, under the same keys leave_request_page reads, so a refusal
        // such as an end before the start costs the user no retyping. The answer carries status
        // 400 rather than a redirect.
        return leave_request_page(request, user,
                                  {.selected_employee_id = employee->id,
                                   .typed = {{"leave_type_id", std::to_string(type->id)},
                                             {"start_date", format_date(start)},
                                             {"end_date", format_date(end)},
                                             {"reason", reason}},
                                   .error = error},
                                  400);
      });
}

// ---- Approvals

// The pending request the path names, of an employee of the business; any other answers 404.
LeaveRequest path_leave_request(web::Request& request, const User& user) {
  // The business condition inside kLeaveOfBusiness takes part in the lookup, so a request id from
  // another business finds no row. The first placeholder is the business, the second the id, and
  // the arguments follow that order.
  auto found = db::first_of(db::rows_of<LeaveRequest>(request.db(), leave_request_from_row,
                                                      fmt::format("{} AND r.id = ?", kLeaveOfBusiness),
                                                      user.business_id, web::path_int(request, "leave_request_id")));
  if (!found) throw HttpError(404, "Leave request not found");
  return std::move(*found);
}

json leave_approvals_confirmation(const web::Request& request) {
  // A null answer means the address does not carry that confirmation, so the next one is tried.
  // The words "approved" and "rejected" must match those given to with_confirmation after each
  // action.
  if (auto shown = confirmation_of(request, "approved", "The leave is approved."); !shown.is_null()) return shown;
  return confirmation_of(request, "rejected", "The leave request is rejected.");
}

web::Response leave_approvals_page(web::Request& request) {
  const auto user = require_permission(request, kApproveLeave);
  auto& db = request.db();
  const auto types = leave_type_names(db, user.business_id);
  // Earliest start first, so the leave that begins soonest is at the top; the id settles the order
  // of requests starting on the same day.
  auto rows = db.query(fmt::format("{} AND r.status = ? ORDER BY r.start_date, r.id", kLeaveOfBusiness),
                       user.business_id, LEAVE_PENDING);
  auto pending = json::array();
  while (rows.next()) {
    const auto leave = leave_request_from_row(rows);
    auto shown = leave_request_json(leave);
    // The name is read straight from the current row, past the columns leave_request_from_row
    // turns into a LeaveRequest, so it has to be taken before rows.next() moves on.
    shown["employee"] = {{"name", rows.text(kEmployeeNameColumn)}, {"url", profile_url(leave.employee_id)}};
    shown["leave_type"] = name_of(types, leave.leave_type_id);
    pending.push_back(std::move(shown));
  }
  return templates()->render(request, "hr/leave_approvals.html",
                             {{"title", "Leave to approve"},
                              {"pending", std::move(pending)},
                              {"error", json_or_null(web::first_value(request.query(), "error"))},
                              {"page_confirmation", leave_approvals_confirmation(request)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response approve_leave_request(web::Request& request) {
  const auto user = require_permission(request, kApproveLeave);
  // Looked up before approve_leave, which is handed just an id, so that the request is known to
  // belong to the user's business before anything is written.
  const auto leave = path_leave_request(request, user);
  return refusal_back_to(request, kApprovalsUrl, [&] {
    (void)approve_leave(request.db(), leave.id, user);
    // The charge to the balance, the attendance marks and the new status are flushed by
    // approve_leave and become lasting together here. When approve_leave refuses, the exception
    // passes this line by and the redirect with "approved" is not built.
    request.db().commit();
    return web::Response::redirect(with_confirmation(kApprovalsUrl, "approved"));
  });
}

web::Response reject_leave_request(web::Request& request) {
  const auto user = require_permission(request, kApproveLeave);
  const auto leave = path_leave_request(request, user);
  const auto reason = web::form_text(request, "reason");
  // The same course as an approval: reject_leave writes the rejection and withdraws the open
  // approval request, and one commit keeps both, so the queue does not go on asking about leave
  // already rejected.
  return refusal_back_to(request, kApprovalsUrl, [&] {
    (void)reject_leave(request.db(), leave.id, reason, user);
    request.db().commit();
    return web::Response::redirect(with_confirmation(kApprovalsUrl, "rejected"));
  });
}

// ---- Calendar and balances

int query_month(const web::Request& request, int current) {
  const auto month = web::query_int(request, "month", current);
  if (month < 1 || month > 12) throw HttpError(400, fmt::format("month must be from 1 to 12, not {}", month));
  return static_cast<int>(month);
}

int query_year(const web::Request& request, int current) {
  const auto year = web::query_int(request, "year", current);
  if (year < 1900 || year > 9999) throw HttpError(400, fmt::format("year must be from 1900 to 9999, not {}", year));
  return static_cast<int>(year);
}

// MONTHS is indexed from 0 while months count from 1, so March, month 3, is entry 2. Callers pass
// a month already checked by query_month.
std::string month_name(int month) { return std::string(MONTHS.at(static_cast<std::size_t>(month - 1)).second); }

// Takes a year_month so that stepping by a month carries the year along: from December 2024 the
// next link reads month=1&year=2025, and from January 2025 the previous one reads
// month=12&year=2024.
std::string calendar_url(std::chrono::year_month month) {
  return fmt::format("/hr/leave/calendar?month={}&year={}", static_cast<unsigned>(month.month()),
                     static_cast<int>(month.year()));
}

web::Response leave_calendar_page(web::Request& request) {
  const auto user = require_permission(request, HR_VIEW);
  auto& db = request.db();
  const auto today = local_today();
  const int month = query_month(request, static_cast<int>(static_cast<unsigned>(today.month())));
  const int year = query_year(request, static_cast<int>(today.year()));
  const std::chrono::year_month shown{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}};
  const Date month_start{shown / 1};
  // std::chrono::last finds the length of the month, leap years included: 29 for February 2024, 28
  // for February 2025.
  const Date month_end{shown / std::chrono::last};
  const auto types = leave_type_names(db, user.business_id);
  // Two periods overlap when each starts no later than the other ends, hence the start is held
  // against the month's end and the end against its start. Leave from 28 January to 3 February is
  // therefore listed in both months. Note the order of the arguments: month_end is bound before
  // month_start.
  auto query = db.query(fmt::format("{} AND r.status = ? AND r.start_date <= ? AND r.end_date >= ? "
                                    "ORDER BY r.start_date, r.id",
                                    kLeaveOfBusiness),
                        user.business_id, LEAVE_APPROVED, format_date(month_end), format_date(month_start));
  auto rows = json::array();
  while (query.next()) {
    const auto leave = leave_request_from_row(query);
    auto row = leave_request_json(leave);
    row["employee"] = {{"name", query.text(kEmployeeNameColumn)}, {"url", profile_url(leave.employee_id)}};
    // An object here, where the approvals list puts the bare name under the same key; the two
    // templates read different shapes.
    row["leave_type"] = {{"name", name_of(types, leave.leave_type_id)}};
    // Marks leave that began before the month shown: that of 28 January to 3 February is marked in
    // February and not in January. The start is optional, so it is tested before it is read.
    row["from_earlier_month"] = leave.start_date && sys_days{*leave.start_date} < sys_days{month_start};
    rows.push_back(std::move(row));
  }
  return templates()->render(request, "hr/leave_calendar.html",
                             {{"title", "Leave calendar"},
                              {"rows", std::move(rows)},
                              {"month", month},
                              {"year", year},
                              {"month_name", month_name(month)},
                              {"month_start", shown_day(month_start)},
                              {"month_end", shown_day(month_end)},
                              {"months", month_options(month)},
                              {"previous_url", calendar_url(shown - std::chrono::months{1})},
                              {"next_url", calendar_url(shown + std::chrono::months{1})}});
}

// Keeps to the business as well as the department, so a department id of another business gives an
// empty set rather than its staff.
std::set<std::int64_t> department_staff(db::Session& db, std::int64_t business_id, std::int64_t department_id) {
  std::set<std::int64_t> ids;
  auto rows = db.query("SELECT id FROM employees WHERE business_id = ? AND department_id = ?", business_id,
                       department_id);
  while (rows.next()) ids.insert(rows.int64(0));
  return ids;
}

web::Response leave_balances_page(web::Request& request) {
  const auto user = require_permission(request, HR_VIEW);
  auto& db = request.db();
  const int year = query_year(request, static_cast<int>(local_today().year()));
  const auto department_id = web::optional_query_int(request, "department_id");
  const auto branch_id = web::optional_query_int(request, "branch_id");
  // No value and an empty set mean different things: without a department nothing is filtered,
  // while a department with no staff filters out every row.
  const auto in_department = department_id ? std::optional(department_staff(db, user.business_id, *department_id))
                                           : std::nullopt;
  auto rows = json::array();
  for (const auto& row : leave_balances_report(db, user.business_id, year, branch_id)) {
    // The department is applied here to the finished report, whereas the branch is passed into
    // leave_balances_report.
    if (in_department && !in_department->contains(row.at("employee_id").get<std::int64_t>())) continue;
    rows.push_back({{"employee_number", row.at("employee_number")},
                    {"name", row.at("name")},
                    {"url", profile_url(row.at("employee_id").get<std::int64_t>())},
                    {"leave_type", row.at("leave_type")},
                    {"entitled", days_text(row.at("entitled").get<double>())},
                    {"taken", days_text(row.at("taken").get<double>())},
                    {"balance", days_text(row.at("balance").get<double>())},
                    {"is_negative", row.at("balance").get<double>() < 0}});
  }
  return templates()->render(request, "hr/leave_balances.html",
                             {{"title", "Leave balances"},
                              {"rows", std::move(rows)},
                              {"year", year},
                              {"departments", choices(department_names(db, user.business_id), department_id)},
                              {"branches", choices(branch_names(db, user.business_id), branch_id)}});
}

// ---- Leave types

web::Response leave_types_page(web::Request& request) {
  const auto user = require_permission(request, HR_VIEW);
  auto& db = request.db();
  const int year = static_cast<int>(local_today().year());
  std::map<std::int64_t, double> remaining;
  // Adds up the current year's balances of all the business's employees per type, counting a
  // missing balance as 0: 5, null and -2 give 3. Employees in the negative therefore lower the
  // figure. The grouping yields one row per type, so no entry is lost in emplace.
  auto sums = db.query("SELECT b.leave_type_id, SUM(ifnull(b.balance, 0)) FROM leave_balances b "
                       "JOIN employees e ON e.id = b.employee_id WHERE e.business_id = ? AND b.year = ? "
                       "GROUP BY b.leave_type_id",
                       user.business_id, year);
  while (sums.next()) remaining.emplace(sums.int64(0), sums.real(1));
  // Tells the template whether the user may manage types. The handlers for adding and editing
  // check HR_MANAGE_STRUCTURE themselves.
  const bool can_manage = has_permission(db, user, HR_MANAGE_STRUCTURE);
  auto types = json::array();
  for (const auto& type : leave_types_of(db, user.business_id)) {
    // A type without balance rows this year is missing from the sums and shows as zero. Likewise,
    // a type without days per year reads "Does not accrue", while a stored 0 reads "0".
    const auto found = remaining.find(type.id);
    types.push_back({{"name", type.name},
                     {"days_per_year_text",
                      type.days_per_year ? std::to_string(*type.days_per_year) : std::string("Does not accrue")},
                     {"paid_text", type.is_paid ? "Paid" : "Unpaid"},
                     {"carries_forward_text", type.carries_forward ? "Carried forward" : "Not carried forward"},
                     {"remaining", days_text(found == remaining.end() ? 0.0 : found->second)},
                     {"edit_url", fmt::format("{}/{}/edit", kLeaveTypesUrl, type.id)}});
  }
  json confirmation = confirmation_of(request, "added", "The leave type is added.");
  if (confirmation.is_null()) confirmation = confirmation_of(request, "saved", "The leave type is saved.");
  return templates()->render(request, "hr/leave_types.html",
                             {{"title", "Leave types"},
                              {"leave_types", std::move(types)},
                              {"year", year},
                              {"can_manage", can_manage},
                              {"page_confirmation", std::move(confirmation)}});
}

LeaveType path_leave_type(web::Request& request, const User& user) {
  auto type = find_leave_type(request.db(), user.business_id, web::path_int(request, "type_id"));
  if (!type) throw HttpError(404, "Leave type not found");
  return std::move(*type);
}

// stored settles whether this is an edit or a new type, and with it the title and the address
// posted to; fields fills the inputs. They are kept apart so that after a refused edit the title
// still shows the stored name while the inputs show what was typed.
web::Response leave_type_form(web::Request& request, const std::optional<LeaveType>& stored, const json& fields,
                              const std::string& error = {}, int status = 200) {
  return templates()->render(request, "hr/leave_type_form.html",
                             {{"title", stored ? "Edit " + stored->name : std::string("New leave type")},
                              {"leave_type", stored ? json{{"id", stored->id}, {"name", stored->name}} : json(nullptr)},
                              {"action", stored ? fmt::format("{}/{}/edit", kLeaveTypesUrl, stored->id)
                                                : std::string(kLeaveTypesUrl) + "/new"},
                              {"fields", fields},
                              {"error", error.empty() ? json(nullptr) : json(error)},
                              {"csrf_token", get_or_issue_csrf_token(request)}},
                             status);
}

// Gives the same four keys that submit_leave_type builds after a refusal, so the template reads
// one shape in both cases. The days are text because a type that does not accrue has no number to
// show.
json stored_fields(const std::optional<LeaveType>& type) {
  if (!type) return {{"name", ""}, {"days_per_year", ""}, {"is_paid", false}, {"carries_forward", false}};
  return {{"name", type->name},
          {"days_per_year", type->days_per_year ? std::to_string(*type->days_per_year) : std::string()},
          {"is_paid", type->is_paid},
          {"carries_forward", type->carries_forward}};
}

LeaveTypeFields posted_leave_type(const web::Request& request) {
  const auto days = web::required_form_int(request, "days_per_year");
  // Checked before the cast to int below, so no out-of-range number is narrowed. The message
  // spells out 366, so it has to change along with MOST_LEAVE_DAYS_PER_YEAR.
  if (days < 0 || days > MOST_LEAVE_DAYS_PER_YEAR) {
    throw RequestValidationError({{"form", "days_per_year", "value must be a whole number from 0 to 366"}});
  }
  return {.name = web::form_text(request, "name"),
          .days_per_year = static_cast<int>(days),
          .is_paid = web::form_checkbox(request, "is_paid"),
          .carries_forward = web::form_checkbox(request, "carries_forward")};
}

// Shared by adding and editing: an empty stored adds a type, a present one is updated. The fields
// are read before answer_form_post, so a number out of range is thrown from here and does not come
// back through the form's error lambda, which handles refusals by save_leave_type.
web::Response submit_leave_type(web::Request& request, const User& user, const std::optional<LeaveType>& stored) {
  const auto fields = posted_leave_type(request);
  return answer_form_post(
      request,
      [&] {
        (void)save_leave_type(request.db(), stored, fields, user);
        // Commits before the redirect is built, so the list the browser then loads already holds
        // the change.
        request.db().commit();
        return web::Response::redirect(with_confirmation(kLeaveTypesUrl, stored ? "saved" : "added"));
      },
      [&](const std::string& error) {
        const json typed{{"name", fields.name},
                         {"days_per_year", std::to_string(fields.days_per_year)},
                         {"is_paid", fields.is_paid},
                         {"carries_forward", fields.carries_forward}};
        return leave_type_form(request, stored, typed, error, 400);
      });
}

web::Response new_leave_type_form(web::Request& request) {
  (void)require_permission(request, HR_MANAGE_STRUCTURE);
  return leave_type_form(request, std::nullopt, stored_fields(std::nullopt));
}

web::Response new_leave_type_submit(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  return submit_leave_type(request, user, std::nullopt);
}

web::Response edit_leave_type_form(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  const auto type = path_leave_type(request, user);
  return leave_type_form(request, type, stored_fields(type));
}

web::Response edit_leave_type_submit(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  // path_leave_type runs first, as an argument, so an unknown type answers 404 before the posted
  // fields are looked at.
  return submit_leave_type(request, user, path_leave_type(request, user));
}

}  // namespace

// The paths here leave out the "/hr" that kApprovalsUrl, kLeaveTypesUrl and calendar_url carry, so
// those links meet these routes when the router is mounted under "/hr". The names in braces must
// match the ones given to web::path_int.
void add_leave_routes(web::Router& router) {
  router.get("/leave/request", leave_request_form);
  router.post("/leave/request", leave_request_submit);
  router.get("/leave/approvals", leave_approvals_page);
  router.post("/leave/approvals/{leave_request_id:int}/approve", approve_leave_request);
  router.post("/leave/approvals/{leave_request_id:int}/reject", reject_leave_request);
  router.get("/leave/calendar", leave_calendar_page);
  router.get("/leave/balances", leave_balances_page);
  router.get("/leave/types", leave_types_page);
  // Before the id pattern beside it.
  router.get("/leave/types/new", new_leave_type_form);
  router.post("/leave/types/new", new_leave_type_submit);
  router.get("/leave/types/{type_id:int}/edit", edit_leave_type_form);
  router.post("/leave/types/{type_id:int}/edit", edit_leave_type_submit);
}

}  // namespace tavrio::hr

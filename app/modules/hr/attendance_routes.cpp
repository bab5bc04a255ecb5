// The daily attendance register of one branch: the whole branch marked present or absent at once from its ticked
// boxes, or one person at a time with a status of their own. A day more than a week back needs the backdating
// permission; a refusal of the register comes back to the page as its sentence.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/number_text.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/attendance.hpp"
#include "app/modules/hr/route_support.hpp"
#include "app/modules/hr/view_models.hpp"
#include "app/web/form_dates.hpp"
#include "app/web/http.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::json;
using std::chrono::days;
using std::chrono::sys_days;

// Required by the page and by both posts; the backdating permission comes on top of it for older
// days.
constexpr const char* kAttendance = "hr.attendance";
constexpr const char* kBackdate = "hr.attendance_backdate";
// How far back a day may be marked without the backdating permission.
constexpr days kBackdateWindow{7};

// The register of a branch's day, the address both posts return to.
std::string register_url(const Date& date, std::int64_t branch_id) {
  // For 30 July 2026 and branch 3 this gives /hr/attendance?date=2026-07-30&branch_id=3.
  return fmt::format("/hr/attendance?date={}&branch_id={}", format_date(date), branch_id);
}

// The day returned is itself still unrestricted: on 30 July it is 23 July, and 22 July is the
// first to need the permission.
Date earliest_unrestricted_day() { return Date{sys_days{local_today()} - kBackdateWindow}; }

// The date is compared first, so the permission is looked up only for an older day. Both posts
// call this outside refusal_back_to, so a missing permission is answered with a 403 and not as a
// sentence on the register.
void require_backdating_for(web::Request& request, const User& user, const Date& date) {
  if (sys_days{date} < sys_days{earliest_unrestricted_day()} && !has_permission(request.db(), user, kBackdate)) {
    throw HttpError(403, fmt::format("Missing permission: {}", kBackdate));
  }
}

// The query's day: today when blank; a text that is not a date is malformed.
Date query_day(const web::Request& request) {
  // Trimmed first, so a date of only blanks also means today.
  const auto typed = trimmed(web::query_text(request, "date"));
  if (typed.empty()) return local_today();
  const auto day = parse_date(typed);
  if (!day) throw RequestValidationError({{"query", "date", "value is not a valid date"}});
  return *day;
}

// The asked-for branch when it is the business's; else the head office, else the first branch.
std::optional<Branch> shown_branch(const std::vector<Branch>& branches, std::optional<std::int64_t> asked) {
  if (branches.empty()) return std::nullopt;
  // An id that is not among the business's branches falls through to the default instead of
  // failing, unlike in business_branch.
  if (asked) {
    const auto found = std::ranges::find(branches, *asked, &Branch::id);
    if (found != branches.end()) return *found;
  }
  const auto head_office = std::ranges::find_if(branches, &Branch::is_head_office);
  // The empty list has already returned, so front() has an element to give.
  return head_office != branches.end() ? *head_office : branches.front();
}

// Guards the branch-wide post: bulk_attendance takes the branch id as given and does not ask whose
// it is, so a branch outside the user's business has to end here, as a 404.
Branch business_branch(web::Request& request, const User& user, std::int64_t branch_id) {
  const auto branches = business_branches(request.db(), user.business_id);
  const auto found = std::ranges::find(branches, branch_id, &Branch::id);
  if (found == branches.end()) throw HttpError(404, "Branch not found");
  return *found;
}

// The branch's active staff employed on the day, by department (none first), then last name.
std::vector<Employee> staff_on(db::Session& db, std::int64_t branch_id, const Date& day) {
  // The conditions match those bulk_attendance selects by, so the page lists the people a
  // branch-wide mark will write; change both together. ?2 stands twice in the text but is bound
  // once.
  return db::rows_of<Employee>(
      db, employee_from_row,
      fmt::format("SELECT {} FROM employees WHERE branch_id = ?1 AND status = 'active' "
                  "AND (hire_date IS NULL OR hire_date <= ?2) AND (end_date IS NULL OR end_date >= ?2) "
                  "ORDER BY (SELECT name FROM departments WHERE departments.id = employees.department_id), "
                  "last_name, first_name, id",
                  EMPLOYEE_COLUMNS),
      branch_id, format_date(day));
}

// Run once for each employee shown; nothing comes back for a day not yet marked.
std::optional<Attendance> day_row(db::Session& db, std::int64_t employee_id, const Date& day) {
  return db::first_of(db::rows_of<Attendance>(
      db, attendance_from_row,
      fmt::format("SELECT {} FROM attendance WHERE employee_id = ? AND date = ?", ATTENDANCE_COLUMNS), employee_id,
      format_date(day)));
}

// Pairs each status code with its readable words, in the sorted order of ATTENDANCE_STATUSES, with
// the given one selected.
json status_choices(std::string_view selected) {
  std::vector<std::pair<std::string, std::string>> statuses;
  for (const auto status : ATTENDANCE_STATUSES) statuses.emplace_back(status, status_words(status));
  return code_choices(statuses, selected);
}

// A clock time as stored ("2026-07-30 08:00:00", a wall-clock time of the business's zone): its "08:00".
std::string shown_clock(const std::optional<std::string>& stored) {
  // The time starts at position 11, after the ten characters of the date and a separator, and
  // takes five more; a text under 16 characters shows as blank.
  return stored && stored->size() >= 16 ? stored->substr(11, 5) : std::string();
}

json register_row(const Employee& employee, const std::optional<Attendance>& mark, const NamesById& departments) {
  // A row stored without a status is treated like no row at all: it shows as not marked and its
  // box starts ticked. An "absent", "half_day" or "on_leave" row starts unticked.
  const auto status = mark && mark->status ? *mark->status : std::string();
  // Without a mark yet the box starts ticked: most of a branch comes to work.
  const bool ticked = status.empty() || status == PRESENT || status == "late";
  // An unmarked person's status list opens on "present", though the row still says "Not marked".
  return {{"id", employee.id},
          {"name", full_name(employee)},
          {"url", profile_url(employee.id)},
          {"mark_url", fmt::format("/hr/attendance/{}", employee.id)},
          {"department", name_of(departments, employee.fields.department_id)},
          {"marked", !status.empty()},
          {"status_text", status.empty() ? std::string("Not marked") : status_words(status)},
          {"clock_in", shown_clock(mark ? mark->clock_in : std::nullopt)},
          {"notes", mark ? mark->notes.value_or("") : std::string()},
          {"has_notes", mark && mark->notes},
          {"present", ticked},
          {"statuses", status_choices(status.empty() ? PRESENT : std::string_view(status))}};
}

web::Response attendance_register(web::Request& request) {
  const auto user = require_permission(request, kAttendance);
  auto& db = request.db();
  const auto day = query_day(request);
  const auto branches = business_branches(db, user.business_id);
  // Stays empty when the business has no branches; the page is then rendered with a null branch
  // and no employees.
  const auto branch = shown_branch(branches, web::optional_query_int(request, "branch_id"));
  const auto departments = department_names(db, user.business_id);
  auto rows = json::array();
  if (branch) {
    for (const auto& employee : staff_on(db, branch->id, day)) {
      rows.push_back(register_row(employee, day_row(db, employee.id, day), departments));
    }
  }
  const bool can_backdate = has_permission(db, user, kBackdate);
  // Taken before rows is moved into the page's data, after which its content can no longer be
  // relied on.
  const bool has_employees = !rows.empty();
  // earliest_date is null for a user who may backdate, meaning no lower limit; for others it is
  // the same day require_backdating_for compares with, so page and post agree.
  return templates()->render(
      request, "hr/attendance.html",
      {{"title", "Attendance"},
       {"branches", branch_choices(branches, branch ? std::optional(branch->id) : std::nullopt)},
       {"branch", branch ? json{{"id", branch->id}, {"name", branch->branch_name}} : json(nullptr)},
       {"date", format_date(day)},
       {"date_text", shown_day(day)},
       {"today", format_date(local_today())},
       {"earliest_date", can_backdate ? json(nullptr) : json(format_date(earliest_unrestricted_day()))},
       {"employees", std::move(rows)},
       {"has_employees", has_employees},
       {"can_backdate", can_backdate},
       {"error", json_or_null(web::first_value(request.query(), "error"))},
       {"page_confirmation", confirmation_of(request, "marked", "The attendance is saved.")},
       {"csrf_token", get_or_issue_csrf_token(request)}});
}

// One malformed id rejects the whole request, so no part of the list is applied. With no boxes
// ticked the list is empty, and mark_branch then marks the branch absent, except for people on
// leave.
std::vector<std::int64_t> present_ids(const web::Request& request) {
  std::vector<std::int64_t> ids;
  for (const auto& value : web::form_values(request, "present_ids")) {
    const auto id = parse_int64(value);
    if (!id) throw RequestValidationError({{"form", "present_ids", "value is not a whole number"}});
    ids.push_back(*id);
  }
  return ids;
}

web::Response mark_branch(web::Request& request) {
  const auto user = require_permission(request, kAttendance);
  const auto day = web::required_form_date(request, "date");
  // Settles that the branch belongs to the user's business before anything is written.
  const auto branch = business_branch(request, user, web::required_form_int(request, "branch_id"));
  const auto present = present_ids(request);
  require_backdating_for(request, user, day);
  const auto back = register_url(day, branch.id);
  // Only the write runs inside refusal_back_to, so the register's own refusals return to the same
  // branch and day. A refusal thrown by bulk_attendance leaves the lambda before the commit.
  return refusal_back_to(request, back, [&] {
    (void)bulk_attendance(request.db(), branch.id, day, present);
    // The register's writers leave the commit to their caller; without this line the redirect
    // would confirm a mark that was not kept.
    request.db().commit();
    return web::Response::redirect(with_confirmation(back, "marked"));
  });
}

web::Response mark_employee(web::Request& request) {
  const auto user = require_permission(request, kAttendance);
  const auto employee = path_employee(request, user);
  const auto day = web::required_form_date(request, "date");
  // Serves only the address to return to; the payroll check in record_attendance uses the branch
  // on the employee's own record.
  const auto branch_id = web::required_form_int(request, "branch_id");
  require_backdating_for(request, user, day);
  const auto typed_status = trimmed(web::form_text(request, "attendance_status"));
  // A blank status means "present", and blank notes are stored as null. An unknown status is
  // passed on for record_attendance to refuse.
  AttendanceMark mark{.status = typed_status.empty() ? std::string(PRESENT) : typed_status,
                      .notes = text_or_null(trimmed(web::form_text(request, "notes")))};
  // Only someone who came in gets a clock-in, at the current time of day even on a past day. The
  // other statuses leave it empty, and no clock-out is set here, so the hours stay empty as well.
  if (mark.status == PRESENT || mark.status == "late") mark.clock_in = clock_time_now_on(day);
  const auto back = register_url(day, branch_id);
  return refusal_back_to(request, back, [&] {
    (void)record_attendance(request.db(), employee.id, day, mark);
    request.db().commit();
    return web::Response::redirect(with_confirmation(back, "marked"));
  });
}

}  // namespace

// The paths here leave off the /hr that register_url and mark_url write out.
void add_attendance_routes(web::Router& router) {
  router.get("/attendance", attendance_register);
  // Before the id pattern beside it.
  router.post("/attendance/bulk", mark_branch);
  router.post("/attendance/{employee_id:int}", mark_employee);
}

}  // namespace tavrio::hr

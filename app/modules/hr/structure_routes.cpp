// The business's structure and its contracts on the screens: departments and positions with their new and edit
// forms, and every contract of the staff with the days it has left and the new-contract form. A refused post comes
// back to its page with the sentence.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/employees.hpp"
#include "app/modules/hr/route_support.hpp"
#include "app/modules/hr/view_models.hpp"
#include "app/web/form_dates.hpp"
#include "app/web/http.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::json;
using std::chrono::sys_days;

// Handlers check a permission first, then work within the signed-in user's business, whose id goes
// into the lookups. The two page handlers gather records into JSON rows and render a template; the
// post handlers read the form, write, commit and redirect to the page they came from. The redirect
// carries a flag that the page turns into its confirmation sentence, while an error arrives as a
// query value. Departments and positions share one helper for posting, and contracts follow the
// same steps on their own page.
constexpr const char* kStructureUrl = "/hr/structure";
constexpr const char* kContractsUrl = "/hr/contracts";

// ---- Departments and positions

template <class Record>
Record path_record(const std::vector<Record>& records, std::int64_t id, const char* what) {
  // The list holds just what the caller loaded for one business, so an id from another business
  // gets the same 404 as one that does not exist.
  const auto found = std::ranges::find(records, id, &Record::id);
  if (found == records.end()) throw HttpError(404, fmt::format("{} not found", what));
  // Returned as a copy, since callers pass the list straight from a call and the record has to
  // outlive it.
  return *found;
}

Department path_department(web::Request& request, const User& user) {
  return path_record(departments_of(request.db(), user.business_id), web::path_int(request, "department_id"),
                     "Department");
}

Position path_position(web::Request& request, const User& user) {
  return path_record(positions_of(request.db(), user.business_id), web::path_int(request, "position_id"), "Position");
}

// Each flag must match, letter for letter, what a post handler gives structure_post: new_position
// passes "position_added", and the page then says "The position is added."
json structure_confirmation(const web::Request& request) {
  return confirmation_among(request, {{"department_added", "The department is added."},
                                      {"department_saved", "The department is saved."},
                                      {"position_added", "The position is added."},
                                      {"position_saved", "The position is saved."}});
}

web::Response structure_page(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  auto& db = request.db();
  const auto departments = departments_of(db, user.business_id);
  // One set of names serves both tables: it resolves parent departments here and the department of
  // each position below.
  const auto names = department_names(db, user.business_id);
  auto shown_departments = json::array();
  for (const auto& department : departments) {
    // The parent goes out twice, as a name to show and as a choice list made with the current id
    // for the edit form. A missing cost centre becomes "" so the template gets a string.
    shown_departments.push_back({{"id", department.id},
                                 {"name", department.name},
                                 {"edit_url", fmt::format("{}/departments/{}/edit", kStructureUrl, department.id)},
                                 {"parent", name_of(names, department.parent_department_id)},
                                 {"parents", choices(names, department.parent_department_id)},
                                 {"cost_centre", department.cost_centre.value_or("")}});
  }
  auto shown_positions = json::array();
  for (const auto& position : positions_of(db, user.business_id)) {
    shown_positions.push_back({{"id", position.id},
                               {"title", position.title},
                               {"edit_url", fmt::format("{}/positions/{}/edit", kStructureUrl, position.id)},
                               {"department", name_of(names, position.department_id)},
                               {"departments", choices(names, position.department_id)},
                               {"grade", position.grade.value_or("")},
                               {"description", position.description.value_or("")}});
  }
  // The choices here are built with no current department, as they serve the forms for new
  // records; each row above carries its own list.
  return templates()->render(request, "hr/structure.html",
                             {{"title", "Departments and positions"},
                              {"departments", std::move(shown_departments)},
                              {"positions", std::move(shown_positions)},
                              {"department_choices", choices(names, std::nullopt)},
                              {"error", json_or_null(web::first_value(request.query(), "error"))},
                              {"page_confirmation", structure_confirmation(request)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// What a department form posts; the department screens never set a manager.
struct DepartmentForm {
  std::string name;
  std::optional<std::int64_t> parent_department_id;
  std::optional<std::string> cost_centre;
};

// Handlers call this before structure_post, so the form is read outside its refusal handling and
// before any write starts.
DepartmentForm posted_department(const web::Request& request) {
  return {.name = web::required_form_text(request, "name"),
          .parent_department_id = web::optional_form_int(request, "parent_department_id"),
          .cost_centre = text_or_null(web::form_text(request, "cost_centre"))};
}

struct PositionForm {
  std::string title;
  std::optional<std::int64_t> department_id;
  std::optional<std::string> grade;
  std::optional<std::string> description;
};

PositionForm posted_position(const web::Request& request) {
  // Only the title is required; a position may stand without a department, grade or description.
  return {.title = web::required_form_text(request, "title"),
          .department_id = web::optional_form_int(request, "department_id"),
          .grade = text_or_null(web::form_text(request, "grade")),
          .description = text_or_null(web::form_text(request, "description"))};
}

// Runs a structure post's work, then commits and returns to the structure screen saying what it did.
web::Response structure_post(web::Request& request, const char* done_flag, const std::function<void()>& work) {
  // The work and this lambda capture the handler's locals by reference, so both have to run before
  // the handler returns.
  return refusal_back_to(request, kStructureUrl, [&] {
    // If the work throws, neither the commit nor the confirming redirect is reached.
    work();
    // The one commit for all four structure posts; the work passed in leaves it to this line.
    request.db().commit();
    return web::Response::redirect(with_confirmation(kStructureUrl, done_flag));
  });
}

web::Response new_department(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  const auto form = posted_department(request);
  // The nullopt fills the manager's place, so a new department starts without one.
  return structure_post(request, "department_added", [&] {
    (void)create_department(request.db(), user.business_id, form.name, form.parent_department_id, std::nullopt,
                            form.cost_centre, &user);
  });
}

web::Response edit_department(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  // Looked up before the form is read, so an unknown id ends in a 404 whatever was posted. The
  // record is also needed below for its manager.
  const auto stored = path_department(request, user);
  const auto form = posted_department(request);
  // The update takes a manager but the form has none, so the stored one is passed back; a nullopt
  // here would hand over a department without its manager.
  return structure_post(request, "department_saved", [&] {
    (void)update_department(request.db(), stored.id, user.business_id, form.name, form.parent_department_id,
                            stored.manager_id, form.cost_centre, user);
  });
}

web::Response new_position(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  const auto form = posted_position(request);
  return structure_post(request, "position_added", [&] {
    (void)create_position(request.db(), user.business_id, form.title, form.department_id, form.grade, form.description,
                          &user);
  });
}

web::Response edit_position(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_STRUCTURE);
  const auto stored = path_position(request, user);
  const auto form = posted_position(request);
  // Only the id comes from the stored record. The other values are the posted ones, so the form
  // must send unchanged fields too.
  return structure_post(request, "position_saved", [&] {
    (void)update_position(request.db(), stored.id, user.business_id, form.title, form.department_id, form.grade,
                          form.description, user);
  });
}

// ---- Contracts

// "12 days left", "Ends today", "Ended 3 days ago", or "" without an end date.
std::string days_remaining_text(std::int64_t days) {
  // Zero is taken first, so the branches below deal with strictly future or strictly past ends.
  if (days == 0) return "Ends today";
  if (days > 0) return counted(days, "day") + " left";
  // The count is negative here and is turned round for the sentence: -3 reads "Ended 3 days ago".
  return "Ended " + counted(-days, "day") + " ago";
}

// How long a contract has to run, for the list: nothing for an open-ended one.
json time_left(const Contract& contract, sys_days today) {
  // Gives the same three keys as a dated contract, so the template can read them on every row.
  if (!contract.end_date) return {{"days_remaining", nullptr}, {"days_remaining_text", ""}, {"has_ended", false}};
  // Subtracting day points counts calendar days across month ends: from 27 February 2025 to 2
  // March 2025 is 3, shown as "3 days left". A contract ending today gives 0 and has not ended
  // yet; it counts as ended from the next day.
  const auto days = (sys_days{*contract.end_date} - today).count();
  return {{"days_remaining", days}, {"days_remaining_text", days_remaining_text(days)}, {"has_ended", days < 0}};
}

web::Response contracts_page(web::Request& request) {
  const auto user = require_permission(request, HR_VIEW);
  auto& db = request.db();
  // Taken once, so every row is measured against the same local day even if midnight passes while
  // the list is built.
  const auto today = sys_days{local_today()};
  // The join limits the list to the business, as the filter is on the employee. Open-ended
  // contracts come first, because "IS NOT NULL" is 0 for them, then the earliest end dates, with
  // the id settling ties.
  auto query = db.query("SELECT c.id, c.employee_id, c.contract_type, c.start_date, c.end_date, c.document_path, "
                        "c.terms, e.first_name || ' ' || e.last_name FROM contracts c "
                        "JOIN employees e ON e.id = c.employee_id WHERE e.business_id = ? "
                        "ORDER BY c.end_date IS NOT NULL, c.end_date, c.id",
                        user.business_id);
  auto rows = json::array();
  while (query.next()) {
    // The contract's own columns take places 0 to 6 and the joined name is read at 7, so a column
    // added to the select must not shift them.
    const auto contract = contract_from_row(query);
    auto row = json{{"employee", {{"name", query.text(7)}, {"url", profile_url(contract.employee_id)}}},
                    {"contract_type", contract.contract_type.value_or("")},
                    {"start_date", shown_day(contract.start_date)},
                    {"end_date", shown_day_or_null(contract.end_date)},
                    {"terms", contract.terms.value_or("")}};
    row.update(time_left(contract, today));
    rows.push_back(std::move(row));
  }
  // Viewing and adding are separate rights. Someone with only HR_VIEW gets the contracts but an
  // empty employee list.
  const bool can_create = has_permission(db, user, HR_MANAGE_EMPLOYEES);
  auto employees = json::array();
  if (can_create) {
    for (const auto& employee : active_employees(db, user.business_id)) {
      employees.push_back({{"id", employee.id}, {"name", full_name(employee)}});
    }
  }
  return templates()->render(request, "hr/contracts.html",
                             {{"title", "Contracts"},
                              {"rows", std::move(rows)},
                              {"employees", std::move(employees)},
                              {"can_create", can_create},
                              {"error", json_or_null(web::first_value(request.query(), "error"))},
                              {"page_confirmation", confirmation_of(request, "added", "The contract is added.")},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response new_contract(web::Request& request) {
  const auto user = require_permission(request, HR_MANAGE_EMPLOYEES);
  auto& db = request.db();
  // The posted employee id is searched for within the user's business, so a contract cannot be
  // attached to another business's employee.
  const auto employee = find_employee(db, user.business_id, web::required_form_int(request, "employee_id"));
  if (!employee) throw HttpError(404, "Employee not found");
  const auto contract_type = text_or_null(web::form_text(request, "contract_type"));
  const auto start = web::optional_form_date(request, "start_date");
  // Left unset, this makes an open-ended contract, which time_left lists without a day count.
  const auto end = web::optional_form_date(request, "end_date");
  const auto terms = text_or_null(web::form_text(request, "terms"));
  // Does its own commit and redirect, since structure_post is tied to the structure screen.
  return refusal_back_to(request, kContractsUrl, [&] {
    (void)create_contract(db, employee->id, contract_type, start, end, std::nullopt, terms);
    db.commit();
    // The flag has to stay the one contracts_page passes to confirmation_of.
    return web::Response::redirect(with_confirmation(kContractsUrl, "added"));
  });
}

}  // namespace

// Paths here leave out the "/hr" that both URL constants carry, so the router must be mounted
// under that prefix for links and redirects to land.
void add_structure_routes(web::Router& router) {
  router.get("/structure", structure_page);
  // Before the id patterns beside them.
  router.post("/structure/departments/new", new_department);
  // The placeholder name is the one path_department reads, and the shape must agree with the
  // edit_url built in structure_page: id 12 gives "/hr/structure/departments/12/edit".
  router.post("/structure/departments/{department_id:int}/edit", edit_department);
  router.post("/structure/positions/new", new_position);
  router.post("/structure/positions/{position_id:int}/edit", edit_position);
  router.get("/contracts", contracts_page);
  router.post("/contracts/new", new_contract);
}

}  // namespace tavrio::hr

/*
 * Serves the people screens of hr: the employee list, the new and edit forms, the profile with its
 * tabs, the onboarding and offboarding checklist, the link to a user account, and termination. A
 * handler first establishes who is asking and what they may do, then finds the employee within
 * that user's business, and only then reads or writes. Writes are committed here, after the
 * service call has returned, and answered with a redirect carrying a confirmation word that the
 * profile turns into a sentence. Refused forms are drawn again with the error. The router at the
 * end ties paths to handlers and adds the module's other groups of screens.
 */
#include "app/modules/hr/routes.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/number_text.hpp"
#include "app/base/phone.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/checklists.hpp"
#include "app/modules/hr/employees.hpp"
#include "app/modules/hr/route_support.hpp"
#include "app/modules/hr/view_models.hpp"
#include "app/web/form_dates.hpp"
#include "app/web/http.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::json;

// These keys must match the module's permission list, where "hr.view" is declared as "hr" and
// "view".
constexpr const char* kView = "hr.view";
constexpr const char* kViewSensitive = "hr.view_sensitive";
constexpr const char* kManageEmployees = "hr.manage_employees";
constexpr const char* kTerminate = "hr.terminate";
constexpr const char* kManageDiscipline = "hr.manage_discipline";
// Belongs to payroll, not hr; it decides just whether the profile shows the link to the pay
// set-up.
constexpr const char* kManagePay = "payroll.manage_structures";

constexpr const char* kEmployeesUrl = "/hr/employees";
constexpr const char* kNewEmployeeUrl = "/hr/employees/new";
constexpr const char* kPhoneRefusal = "That phone number doesn't look valid.";
// The attendance tab reaches this far back from today.
constexpr std::chrono::days kAttendanceDays{30};

std::string checklist_url(std::int64_t employee_id) { return profile_url(employee_id) + "?tab=checklist"; }

// ---- The employee list

json status_filter_choices(std::string_view selected) {
  return code_choices({{std::string(STATUS_ACTIVE), employee_status_words(STATUS_ACTIVE)},
                       {std::string(STATUS_TERMINATED), employee_status_words(STATUS_TERMINATED)},
                       {"on_leave", employee_status_words("on_leave")},
                       {"", "Every status"}},
                      selected);
}

// Without `employee_status` the list shows active employees; an empty one shows every status.
EmployeeListFilter list_filter(const web::Request& request) {
  // The parameter is read as an optional to tell a missing one from an empty one: "/hr/employees"
  // lists active employees, while "?employee_status=" passes an empty status on.
  const auto status = web::first_value(request.query(), "employee_status");
  return {.q = trimmed(web::query_text(request, "q")),
          .status = status ? trimmed(*status) : std::string(STATUS_ACTIVE),
          .department_id = web::optional_query_int(request, "department_id"),
          .branch_id = web::optional_query_int(request, "branch_id")};
}

// The permission is checked before redirecting, so someone without it is refused here and not sent
// on to the list.
web::Response hr_home(web::Request& request) {
  (void)require_permission(request, kView);
  return web::Response::redirect(kEmployeesUrl);
}

web::Response employee_list_page(web::Request& request) {
  const auto user = require_permission(request, kView);
  auto& db = request.db();
  const auto filter = list_filter(request);
  // Loaded once and used twice, for naming the department and branch in the rows and for the
  // choices of the two filters.
  const auto names = organisation_names(db, user.business_id);
  auto rows = json::array();
  for (const auto& employee : employee_list(db, user.business_id, filter)) {
    rows.push_back(employee_list_row(employee, names));
  }
  // Says that the list is full, not that more employees surely exist: exactly the limit also sets
  // it. It is worked out before the rows are moved into the context, and cmp_equal compares the
  // unsigned size with the limit without a sign conversion.
  const bool at_limit = std::cmp_equal(rows.size(), EMPLOYEE_LIST_LIMIT);
  return templates()->render(request, "hr/employee_list.html",
                             {{"title", "Employees"},
                              {"employees", std::move(rows)},
                              {"at_limit", at_limit},
                              {"limit", EMPLOYEE_LIST_LIMIT},
                              {"q", filter.q},
                              {"department_id", json_or_null(filter.department_id)},
                              {"branch_id", json_or_null(filter.branch_id)},
                              {"employee_status", filter.status},
                              {"departments", choices(names.departments, filter.department_id)},
                              {"branches", choices(names.branches, filter.branch_id)},
                              {"employee_statuses", status_filter_choices(filter.status)},
                              {"can_create", has_permission(db, user, kManageEmployees)}});
}

// ---- The new and edit forms

struct FormPage {
  // What one drawing of the employee form needs. Without an employee it is the form for a new one.
  // `fields` has to be filled by the caller, since looking up a value in a null json throws.
  std::optional<Employee> employee{};  // the stored record, on the edit form
  json fields{};                       // what the inputs hold
  std::vector<std::string> warnings{};
  std::string error{};
};

// Inputs are held as text, so an id comes back as a number here to mark the chosen option. A
// missing field reads as empty text, and the field has to be a string, or the json conversion
// throws.
std::optional<std::int64_t> chosen_id(const json& fields, const char* name) {
  return parse_int64(fields.value(name, std::string()));
}

// Draws the form for all four cases: new, edit, refused and waiting for confirmation. The stored
// employee decides the title, the address it posts to and where "back" leads, while the inputs
// come from `fields`, so a redrawn edit keeps the stored name in its title beside the newly typed
// one.
web::Response employee_form(web::Request& request, const User& user, FormPage page, int status = 200) {
  auto& db = request.db();
  // Governs both the employee record passed to the template and the flag by which the template
  // knows the viewer's right.
  const bool sensitive = has_permission(db, user, kViewSensitive);
  const auto& fields = page.fields;
  const auto& stored = page.employee;
  // Taken before the context is built, because the warnings are moved into it.
  const bool has_warnings = !page.warnings.empty();
  json context{
      {"title", stored ? "Edit " + stored->fields.first_name + " " + stored->fields.last_name : "New employee"},
      {"employee", stored ? employee_json(*stored, sensitive) : json(nullptr)},
      {"fields", fields},
      {"action", stored ? profile_url(stored->id) + "/edit" : std::string(kNewEmployeeUrl)},
      {"back_url", stored ? profile_url(stored->id) : std::string(kEmployeesUrl)},
      {"warnings", std::move(page.warnings)},
      {"has_warnings", has_warnings},
      {"error", page.error.empty() ? json(nullptr) : json(page.error)},
      {"departments", choices(department_names(db, user.business_id), chosen_id(fields, "department_id"))},
      {"positions", choices(position_names(db, user.business_id), chosen_id(fields, "position_id"))},
      {"branches", choices(branch_names(db, user.business_id), chosen_id(fields, "branch_id"))},
      {"employment_types", employment_type_choices(fields.value("employment_type", ""))},
      {"tax_residencies", tax_residency_choices(fields.value("tax_residency", ""))},
      {"can_view_sensitive", sensitive},
      {"csrf_token", get_or_issue_csrf_token(request)}};
  return templates()->render(request, "hr/employee_form.html", std::move(context), status);
}

// The inputs as posted, to show them again: every field the form has, by name.
json posted_values(const web::Request& request) {
  // A default record is used just for its field names; the loop then replaces each value with the
  // posted text. The sensitive names are included so that typed identifiers survive a redraw.
  auto values = form_values(EmployeeFields{}, /*with_sensitive=*/true);
  for (auto& [name, value] : values.items()) value = web::form_text(request, name);
  return values;
}

// The record as posted: every empty text is no value, an empty tax residency "resident". The names, the hire date
// and the branch are required fields (missing or empty, the request is malformed); names of blanks only reach the
// service, which says so.
EmployeeFields posted_fields(const web::Request& request) {
  // Throws on a malformed request, so it has to run before anything is written. The text fields
  // are filled through tables pairing an input's name with a member of the record; a field added
  // to a table is read here without further change.
  EmployeeFields fields;
  fields.first_name = trimmed(web::filled_form_text(request, "first_name"));
  fields.last_name = trimmed(web::filled_form_text(request, "last_name"));
  fields.hire_date = web::required_form_date(request, "hire_date");
  fields.branch_id = web::required_form_int(request, "branch_id");
  fields.employment_type = trimmed(web::form_text(request, "employment_type"));
  fields.department_id = web::optional_form_int(request, "department_id");
  fields.position_id = web::optional_form_int(request, "position_id");
  fields.phone = text_or_null(web::form_text(request, "phone"));
  fields.date_of_birth = web::optional_form_date(request, "date_of_birth");
  for (const auto& [name, member] : PLAIN_TEXT_FIELDS)
    fields.*member = text_or_null(web::form_text(request, std::string(name)));
  for (const auto& [name, member] : SENSITIVE_FIELDS)
    fields.*member = text_or_null(web::form_text(request, std::string(name)));
  const auto residency = trimmed(web::form_text(request, "tax_residency"));
  // The fallback is applied after trimming, so a residency of blanks also becomes the default.
  fields.tax_residency = residency.empty() ? std::string(RESIDENT) : residency;
  return fields;
}

// A person who may not see the identifiers is sent none: what they leave blank stays as stored.
void keep_unsent_identifiers(EmployeeFields& fields, const EmployeeFields& stored) {
  // Works on the same table that posted_fields reads, so a new sensitive field is covered in both
  // places. Without this step, an edit by someone who is not shown the identifiers would clear
  // them.
  for (const auto& [name, member] : SENSITIVE_FIELDS) {
    if (!(fields.*member)) fields.*member = stored.*member;
  }
}

template <class Input>
Input as_input(const EmployeeFields& fields) {
  // Input must derive from EmployeeFields. Just that base part is assigned; members that Input
  // adds keep their defaults.
  Input input;
  static_cast<EmployeeFields&>(input) = fields;
  return input;
}

// Saves the posted record (a new one, or the stored one changed): a phone that is not Ugandan and a refusal of the
// service show the form again with the sentence; warnings not yet confirmed show it again with the warnings and
// the typed values, writing nothing.
web::Response submit_employee(web::Request& request, const User& user, const std::optional<Employee>& stored) {
  auto& db = request.db();
  auto fields = posted_fields(request);
  // Puts the stored employee and the typed values into whatever page it is given, so callers
  // supply just the error or the warnings. The values are read from the request again, not from
  // `fields`, which may by then hold a normalised phone or restored identifiers.
  const auto redraw = [&](FormPage page, int status) {
    page.employee = stored;
    page.fields = posted_values(request);
    return employee_form(request, user, std::move(page), status);
  };
  // An empty phone is allowed and skips the check. A valid one is saved in its normalised form,
  // and the warnings below see that form too.
  if (fields.phone) {
    auto normal = normalize_phone(*fields.phone);
    if (!normal) return redraw({.error = kPhoneRefusal}, 400);
    fields.phone = std::move(normal);
  }
  // Done before the warnings and the save, so both work with the complete record and not with
  // blanks the person could not have known about.
  if (stored && !has_permission(db, user, kViewSensitive)) keep_unsent_identifiers(fields, stored->fields);
  // Warnings do not forbid the save: the first post shows them with status 200, and a post
  // carrying confirm_warnings=yes skips this block. The required fields and the phone are still
  // checked on that second post.
  if (web::form_text(request, "confirm_warnings") != "yes") {
    // On an edit the employee's own id goes along with the check; a new record has none to give.
    const auto leave_out = stored ? std::optional(stored->id) : std::nullopt;
    auto warnings = employee_warnings(db, user.business_id, fields, leave_out);
    if (!warnings.empty()) return redraw({.warnings = std::move(warnings)}, 200);
  }
  // The service call and its commit sit together in the work, and the second function draws the
  // form again with status 400 when given an error sentence.
  return answer_form_post(
      request,
      [&] {
        // The commit comes before the redirect is built, so the "saved" message cannot appear for
        // a change that was not committed.
        if (stored) {
          (void)update_employee(db, stored->id, as_input<EmployeeUpdate>(fields), user);
          db.commit();
          return web::Response::redirect(with_confirmation(profile_url(stored->id), "saved"));
        }
        // The default applies to new employees alone; on an edit an empty type goes to the service
        // as posted.
        if (fields.employment_type.empty()) fields.employment_type = std::string(DEFAULT_EMPLOYMENT_TYPE);
        const auto created = create_employee(db, as_input<EmployeeCreate>(fields), user);
        db.commit();
        return web::Response::redirect(with_confirmation(profile_url(created.id), "added"));
      },
      [&](const std::string& error) { return redraw({.error = error}, 400); });
}

web::Response new_employee_form(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  // The inputs start from the defaults of an EmployeeCreate, and the sensitive values are left out
  // because there is nothing stored to show.
  return employee_form(request, user, {.fields = form_values(EmployeeCreate{}, /*with_sensitive=*/false)});
}

web::Response new_employee_submit(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  return submit_employee(request, user, std::nullopt);
}

web::Response edit_employee_form(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  auto employee = path_employee(request, user);
  // Has to come before the next line moves the employee away. Identifiers are put into the inputs
  // only for those who may see them; for others, submit_employee later restores the ones that come
  // back blank.
  auto fields = form_values(employee.fields, has_permission(request.db(), user, kViewSensitive));
  return employee_form(request, user, {.employee = std::move(employee), .fields = std::move(fields)});
}

web::Response edit_employee_submit(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  // The stored record is read again on submit, so the fallback identifiers and the id to update
  // come from the database and not from the form.
  return submit_employee(request, user, path_employee(request, user));
}

// ---- The profile

// Who may open a tab of the profile.
enum class Audience { Everyone, ViewersAndTheEmployee, Viewers, DisciplineKeepers };

// One entry of the profile's tab bar. `key` is what the address carries as ?tab= and what
// tab_context compares, so the two must agree.
struct Tab {
  const char* key;
  const char* label;
  Audience audience;
};

// In the order the profile shows them; "overview" is the default.
constexpr Tab kTabs[] = {
    {"overview", "Overview", Audience::Everyone},
    {"leave", "Leave", Audience::ViewersAndTheEmployee},
    {"attendance", "Attendance", Audience::ViewersAndTheEmployee},
    {"contracts", "Contracts", Audience::Viewers},
    {"checklist", "Checklist", Audience::Viewers},
    {"disciplinary", "Disciplinary", Audience::DisciplineKeepers},
};

// The person looking at a profile, in the three facts that decide which tabs open. They are worked
// out once per request and are independent: an employee without hr.view can still be the employee.
struct Viewer {
  bool can_view = false;
  bool is_the_employee = false;
  bool can_discipline = false;
};

// The same test decides which tabs are listed and which one a request may select.
// DisciplineKeepers looks at its own permission alone, so neither hr.view nor being the employee
// opens that tab.
bool opens(const Tab& tab, const Viewer& viewer) {
  switch (tab.audience) {
    case Audience::Everyone:
      return true;
    case Audience::ViewersAndTheEmployee:
      return viewer.can_view || viewer.is_the_employee;
    case Audience::Viewers:
      return viewer.can_view;
    case Audience::DisciplineKeepers:
      return viewer.can_discipline;
  }
  // Reached just for a value outside the enum; it keeps such a tab closed.
  return false;
}

json profile_confirmation(const web::Request& request) {
  // Words specific to this module are tried first. "saved" and "added", which the employee form
  // sends, are not among them and go to the shared record messages.
  auto shown = confirmation_among(request, {{"linked", "The user account is linked."},
                                            {"ticked", "The checklist is updated."},
                                            {"task_added", "The task is added."},
                                            {"terminated", "The employment has ended."},
                                            {"requested", "The leave is requested."}});
  return shown.is_null() ? record_confirmation(request, "employee") : shown;
}

// Wraps the name in an object so that a template can test for null: an unset id and an id without
// a name both give null.
json record_name(const NamesById& names, const std::optional<std::int64_t>& id) {
  auto name = name_of(names, id);
  return name.empty() ? json(nullptr) : json{{"name", std::move(name)}};
}

json linkable_users(db::Session& db, const Employee& employee) {
  auto users = json::array();
  for (const auto& user : load_business_users(db, employee.business_id)) {
    // Deactivated accounts are not offered, not even one already linked, so in that case no choice
    // is marked as selected.
    if (!user.is_active) continue;
    // The employee's user id is optional, and an empty one equals no id, so an unlinked employee
    // has nothing selected.
    users.push_back({{"id", user.id}, {"name", user.display_name()}, {"selected", employee.user_id == user.id}});
  }
  return users;
}

json checklist_context(db::Session& db, const Employee& employee, const NamesById& users, bool can_tick) {
  // The employee's status picks the list: a terminated employee gets offboarding with its warnings
  // and, beside it, the summary of the old onboarding. Anyone else gets onboarding, no warnings
  // and a null second summary.
  const bool leaving = employee.status == STATUS_TERMINATED;
  const auto kind = leaving ? OFFBOARDING : ONBOARDING;
  return {{"checklist_kind", kind},
          {"checklist_kind_text", status_words(kind)},
          {"checklist_items", checklist_items_json(items_for(db, employee.id, kind), users)},
          {"checklist_summary", checklist_summary_json(summary(db, employee.id, kind))},
          {"checklist_warnings", leaving ? offboarding_warnings(db, employee) : std::vector<std::string>{}},
          {"other_checklist", leaving ? checklist_summary_json(summary(db, employee.id, ONBOARDING)) : json(nullptr)},
          {"can_tick", can_tick}};
}

// Loads the data of the chosen tab alone, so opening one tab does not pay for the queries of the
// others. It checks no rights: the caller must pass a tab that opens() has allowed.
json tab_context(db::Session& db, const std::string& tab, const Employee& employee, const NamesById& users,
                 bool can_tick) {
  if (tab == "leave") {
    return {{"leave_requests", leave_request_rows(db, employee.id)},
            {"leave_balances", own_leave_balance_rows(db, employee.business_id, employee.id)}};
  }
  if (tab == "attendance") {
    // Subtracted as a day count, so month ends need no care: from 31 March the tab starts at 1
    // March. The same day is passed to the template to tell the reader how far back the rows go.
    const Date since{std::chrono::sys_days{local_today()} - kAttendanceDays};
    return {{"attendance_rows", attendance_rows(db, employee.id, since)}, {"attendance_since", shown_day(since)}};
  }
  if (tab == "disciplinary") return {{"disciplinary_rows", disciplinary_rows(db, employee.id, users)}};
  if (tab == "contracts") return {{"contracts", contract_rows(db, employee.id)}};
  if (tab == "checklist") return checklist_context(db, employee, users, can_tick);
  // The overview needs nothing extra, but the result must still be an object, because the profile
  // merges its own values into it.
  return json::object();
}

// The employee's pay set-up, for whoever keeps it while payroll is on; else null.
json pay_setup_url(db::Session& db, const User& user, std::int64_t employee_id) {
  // The module check comes first, so with payroll off the permission is not looked up, and the
  // link stays hidden even from someone who holds it.
  if (!modules::enabled_keys(db, user.business_id).contains("payroll") || !has_permission(db, user, kManagePay)) {
    return nullptr;
  }
  return fmt::format("/payroll/employees/{}", employee_id);
}

web::Response employee_profile(web::Request& request) {
  // Asks for a signed-in user and not for hr.view, because employees may open their own profile
  // without that permission; the check follows once it is known whose profile it is.
  const auto user = get_current_user(request);
  auto& db = request.db();
  // The lookup runs before the permission check, so an id outside the business answers 404, while
  // a colleague's profile answers 403 to someone without hr.view.
  const auto employee = path_employee(request, user);
  const Viewer viewer{.can_view = has_permission(db, user, kView),
                      .is_the_employee = employee.user_id == user.id,
                      .can_discipline = has_permission(db, user, kManageDiscipline)};
  // Being the linked employee is enough to get in, but not to see every tab; opens() narrows that
  // below.
  if (!viewer.can_view && !viewer.is_the_employee) {
    throw HttpError(403, fmt::format("Missing permission: {}", kView));
  }
  const bool can_edit = has_permission(db, user, kManageEmployees);
  const bool can_view_sensitive = has_permission(db, user, kViewSensitive);

  // The requested tab is just a wish: it counts when it matches a tab open to this viewer.
  // Otherwise "overview" stays, so ?tab=disciplinary from someone without that permission shows
  // the overview and no error.
  const auto requested = web::query_text(request, "tab");
  std::string tab = "overview";
  auto tabs = json::array();
  for (const auto& candidate : kTabs) {
    if (!opens(candidate, viewer)) continue;
    if (requested == candidate.key) tab = candidate.key;
    tabs.push_back({{"key", candidate.key},
                    {"label", candidate.label},
                    {"url", profile_url(employee.id) + "?tab=" + candidate.key}});
  }
  // Needs a second pass, because the selected tab is known only after the loop: with
  // ?tab=contracts the overview entry is added while `tab` still says "overview".
  for (auto& shown : tabs) shown["current"] = shown["key"] == tab;

  const auto users = user_names(db, employee.business_id);
  // `users` is passed on because the checklist and disciplinary tabs name people from it; the
  // linked user's name below comes from the same map.
  auto context = tab_context(db, tab, employee, users, can_edit);
  // Merges the values common to all tabs over those of the chosen one; on an equal key these win,
  // so a tab's data must not reuse these names. "showing" holds the tab as its key, for example
  // {"leave": true}, letting the template test for a tab by name.
  context.update(
      json{{"title", employee.fields.first_name + " " + employee.fields.last_name},
           {"employee", employee_json(employee, can_view_sensitive)},
           {"department", record_name(department_names(db, employee.business_id), employee.fields.department_id)},
           {"position", record_name(position_names(db, employee.business_id), employee.fields.position_id)},
           {"branch", record_name(branch_names(db, employee.business_id), employee.fields.branch_id)},
           {"linked_user", record_name(users, employee.user_id)},
           {"service_length", service_length(employee.fields.hire_date)},
           {"tab", tab},
           {"showing", json{{tab, true}}},
           {"tabs", std::move(tabs)},
           {"can_view", viewer.can_view},
           {"can_view_sensitive", can_view_sensitive},
           {"can_view_disciplinary", viewer.can_discipline},
           {"can_edit", can_edit},
           {"can_terminate", has_permission(db, user, kTerminate)},
           {"pay_setup_url", pay_setup_url(db, user, employee.id)},
           {"available_users", can_edit ? linkable_users(db, employee) : json::array()},
           {"error", json_or_null(web::first_value(request.query(), "error"))},
           {"page_confirmation", profile_confirmation(request)},
           {"csrf_token", get_or_issue_csrf_token(request)}});
  return templates()->render(request, "hr/employee_profile.html", std::move(context));
}

// ---- Checklist, user link

// The task the path names, among the employee's own; any other answers 404.
EmployeeChecklistItem path_checklist_item(web::Request& request, const Employee& employee) {
  // The task must match the employee and the business as well as its id, so a task id from another
  // employee's list is not found under this path. checklist_item_from_row relies on the column
  // list selected here.
  auto rows = request.db().query(
      fmt::format("SELECT {} FROM employee_checklist_items WHERE id = ? AND employee_id = ? AND business_id = ?",
                  CHECKLIST_ITEM_COLUMNS),
      web::path_int(request, "item_id"), employee.id, employee.business_id);
  if (!rows.next()) throw HttpError(404, "Checklist task not found");
  return checklist_item_from_row(rows);
}

// The box is ticked when "done" is posted as "1"; any other value, or none, records the task as
// not done. The redirect returns to the checklist tab and not to the overview.
web::Response tick_checklist_item(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  const auto employee = path_employee(request, user);
  const auto item = path_checklist_item(request, employee);
  (void)set_done(request.db(), item, web::form_text(request, "done") == "1", user, web::form_text(request, "note"));
  request.db().commit();
  return web::Response::redirect(with_confirmation(checklist_url(employee.id), "ticked"));
}

web::Response add_checklist_task(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  const auto employee = path_employee(request, user);
  // Both inputs are required and are read before the work begins, so a request lacking one of them
  // writes nothing.
  const auto kind = web::filled_form_text(request, "kind");
  const auto task = web::filled_form_text(request, "task");
  // The commit follows add_task inside the same function, so a refusal thrown by add_task leaves
  // before anything is committed.
  return refused_with_400([&] {
    (void)add_task(request.db(), employee, kind, task);
    request.db().commit();
    return web::Response::redirect(with_confirmation(checklist_url(employee.id), "task_added"));
  });
}

// A refused link saves nothing and says why on the profile.
web::Response link_user(web::Request& request) {
  const auto user = require_permission(request, kManageEmployees);
  const auto employee = path_employee(request, user);
  const auto target_user_id = web::required_form_int(request, "target_user_id");
  // The try covers the link alone. A ValueError from it rolls back and returns to the profile with
  // its sentence; the commit further down runs only when the link went through.
  try {
    (void)link_employee_to_user(request.db(), employee.id, target_user_id, &user);
  } catch (const ValueError& refusal) {
    request.db().rollback();
    // The sentence is encoded because it may hold spaces or characters such as '&' that would end
    // the parameter early. The profile reads it back from "error".
    return web::Response::redirect(profile_url(employee.id) + "?error=" + web::percent_encode(refusal.what()));
  }
  request.db().commit();
  return web::Response::redirect(with_confirmation(profile_url(employee.id), "linked"));
}

// ---- Termination

json reason_choices() {
  std::vector<std::pair<std::string, std::string>> reasons;
  // The stored code is the option's value and its wording the label, so the service receives the
  // code while the person reads the words.
  for (const auto reason : TERMINATION_REASONS) reasons.emplace_back(reason, status_words(reason));
  return code_choices(reasons, "");
}

// Draws the page both for the first visit and after a refusal; the defaults of no error and status
// 200 serve the former. Untaken leave is looked up again each time, so a redraw shows the balances
// as they are then.
web::Response termination_page(web::Request& request, const User& user, const Employee& employee,
                               const std::string& error = {}, int status = 200) {
  auto& db = request.db();
  auto untaken = json::array();
  for (const auto& leave : untaken_leave_summary(db, employee.id)) {
    // The general format drops needless zeros: a balance of 21.0 reads "21" and one of 10.5 reads
    // "10.5".
    untaken.push_back({{"leave_type", leave.leave_type}, {"balance", fmt::format("{:g}", leave.balance)}});
  }
  // Read before the list is moved into the context.
  const bool has_untaken_leave = !untaken.empty();
  return templates()->render(
      request, "hr/terminate.html",
      {{"title", "End the employment of " + employee.fields.first_name + " " + employee.fields.last_name},
       {"employee", employee_json(employee, has_permission(db, user, kViewSensitive))},
       {"reasons", reason_choices()},
       {"untaken_leave", std::move(untaken)},
       {"has_untaken_leave", has_untaken_leave},
       {"today", format_date(local_today())},
       {"error", error.empty() ? json(nullptr) : json(error)},
       {"csrf_token", get_or_issue_csrf_token(request)}},
      status);
}

web::Response termination_form(web::Request& request) {
  const auto user = require_permission(request, kTerminate);
  // The employee is looked up before the page is drawn, so an unknown id answers 404 and shows no
  // form.
  return termination_page(request, user, path_employee(request, user));
}

// The reason kept is the chosen one, followed by the note when one is written: "resignation: moving to Gulu".
std::string termination_reason(const web::Request& request) {
  // The reason must be present, whereas a note of blanks trims to nothing and leaves the reason
  // alone, with no trailing colon.
  const auto reason = trimmed(web::filled_form_text(request, "reason"));
  const auto notes = trimmed(web::form_text(request, "notes"));
  return notes.empty() ? reason : fmt::format("{}: {}", reason, notes);
}

web::Response termination_submit(web::Request& request) {
  const auto user = require_permission(request, kTerminate);
  const auto employee = path_employee(request, user);
  // The date and the reason are read outside the work below, so a request without them fails as
  // malformed and is not answered with the termination page.
  const auto end_date = web::required_form_date(request, "end_date");
  const auto reason = termination_reason(request);
  // Termination and commit happen together in the work. A refusal draws the page again with status
  // 400, using the employee as read before the attempt.
  return answer_form_post(
      request,
      [&] {
        (void)terminate_employee(request.db(), employee.id, end_date, reason, user);
        request.db().commit();
        return web::Response::redirect(with_confirmation(profile_url(employee.id), "terminated"));
      },
      [&](const std::string& error) { return termination_page(request, user, employee, error, 400); });
}

}  // namespace

web::Router router() {
  // Paths here are relative to "/hr". A form and its submission share one path and differ by
  // method, so the address a form is shown at is also the one it posts to.
  web::Router router;
  router.get("/", hr_home);  // "/hr" itself
  router.get("/employees", employee_list_page);
  // Before the id pattern beside it.
  router.get("/employees/new", new_employee_form);
  router.post("/employees/new", new_employee_submit);
  // The ":int" patterns supply the employee_id and item_id that path_employee and
  // path_checklist_item read; renaming one here breaks those lookups.
  router.get("/employees/{employee_id:int}/edit", edit_employee_form);
  router.post("/employees/{employee_id:int}/edit", edit_employee_submit);
  router.get("/employees/{employee_id:int}", employee_profile);
  router.post("/employees/{employee_id:int}/checklist/{item_id:int}", tick_checklist_item);
  router.post("/employees/{employee_id:int}/checklist", add_checklist_task);
  router.post("/employees/{employee_id:int}/link-user", link_user);
  router.get("/employees/{employee_id:int}/terminate", termination_form);
  router.post("/employees/{employee_id:int}/terminate", termination_submit);
  // The remaining groups add their routes to this same router, so their paths share one space with
  // those above and must not collide with them.
  add_attendance_routes(router);
  add_leave_routes(router);
  add_structure_routes(router);
  return router;
}

}  // namespace tavrio::hr

/*
 * Reads the people records of a business and shapes them into flat JSON for pages and forms. Data
 * goes from a query to a record or to single columns, then through small helpers that turn dates,
 * amounts, codes and ids into text. Ids become names through maps loaded beforehand, so that
 * drawing a row needs no query of its own. Absence has two forms: the profile's model mostly gives
 * null, while list rows and form inputs give empty text. The field tables in the header drive both
 * the profile and the form, and nothing is kept between calls.
 */
#include "app/modules/hr/view_models.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/json_values.hpp"
#include "app/base/status_words.hpp"
#include "app/core/organisation/branch_context.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/employees.hpp"
#include "app/modules/hr/reports.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::json;

// Ordered by the index on (business_id, last_name, first_name), so that the first 500 are read without a sort. A
// filter that is not given is a condition that always holds.
constexpr std::string_view kEmployeeListQuery =
    "FROM employees WHERE business_id = ?1 AND (?2 = '' OR status = ?2) "
    "AND (?3 IS NULL OR department_id = ?3) AND (?4 IS NULL OR branch_id = ?4) "
    "AND (?5 = '' OR employee_number LIKE ?5 OR first_name LIKE ?5 OR last_name LIKE ?5 OR phone LIKE ?5 "
    "OR national_id LIKE ?5) "
    "ORDER BY last_name, first_name, id LIMIT ?6";

// A count of days or hours as stored (a double): "12", "2.5".
std::string quantity_text(const std::optional<double>& value) {
  // The "g" format drops trailing zeros and keeps six significant digits: 12.0 gives "12", 2.5
  // gives "2.5" and 1.0/3 gives "0.333333". A stored 0 gives "0", while no value gives empty text.
  return value ? fmt::format("{:g}", *value) : std::string();
}

// NULL is tested first so that an amount never recorded shows as blank and not as "0".
std::optional<double> real_column(const db::Query& row, int column) {
  return row.is_null(column) ? std::nullopt : std::optional(row.real(column));
}

// An id in the text form that a form input holds: 7 gives "7", none gives "".
std::string id_text(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : std::string(); }

// A clock time of a stored instant on the business's clock, or "".
std::string clock_time_of(const std::optional<std::string>& stored) {
  if (!stored) return {};
  const auto instant = parse_utc(*stored);
  return instant ? shown_clock_time(*instant) : *stored;
}

}  // namespace

// Uses find because the map is const and an unknown id must not be added. An unset id and an
// unknown one look the same to the caller.
std::string name_of(const NamesById& names, const std::optional<std::int64_t>& id) {
  if (!id) return {};
  const auto found = names.find(*id);
  return found == names.end() ? std::string() : found->second;
}

std::string shown_day(const std::optional<Date>& day) { return day ? shown_date(*day) : std::string(); }

// Both branches are made json explicitly, since a string and nullptr have no common type for the
// conditional.
json shown_day_or_null(const std::optional<Date>& day) { return day ? json(shown_date(*day)) : json(nullptr); }

// Only the wording for "probation" is given here; the other codes are left to status_words.
std::string employment_type_words(std::string_view code) { return status_words(code, {{"probation", "On probation"}}); }

std::string tax_residency_words(std::string_view code) {
  return status_words(code, {{"resident", "Resident"}, {"non_resident", "Non-resident"}});
}

std::string employee_status_words(std::string_view code) { return status_words(code); }

// The arguments are bound in the order of the numbered parameters: business, status, department,
// branch, pattern, limit. A number used several times, such as ?5, is still passed once.
std::vector<Employee> employee_list(db::Session& db, std::int64_t business_id, const EmployeeListFilter& filter) {
  // "ann" becomes "%ann%" and matches anywhere in a column. An empty search must stay empty,
  // without the percent signs, because the query tests ?5 = '' to drop the text condition.
  const auto pattern = filter.q.empty() ? std::string() : "%" + filter.q + "%";
  // Only the column list and the fixed query text are formatted into the SQL; what the user typed
  // travels as bound values.
  auto rows = db.query(fmt::format("SELECT {} {}", EMPLOYEE_COLUMNS, kEmployeeListQuery), business_id, filter.status,
                       filter.department_id, filter.branch_id, pattern, EMPLOYEE_LIST_LIMIT);
  std::vector<Employee> employees;
  while (rows.next()) employees.push_back(employee_from_row(rows));
  // When the limit cuts the list, nothing in the result says so; a caller can only see that its
  // size equals EMPLOYEE_LIST_LIMIT.
  return employees;
}

// Values a page shows only when there is one are null, not empty text, which a template section counts as there.
std::string full_name(const Employee& employee) {
  return fmt::format("{} {}", employee.fields.first_name, employee.fields.last_name);
}

// The page's model of one person. Without with_sensitive the six identifiers are missing as keys,
// not null, so code that reads the result must not expect them to be there.
json employee_json(const Employee& employee, bool with_sensitive) {
  const auto& fields = employee.fields;
  // The base of the other two addresses: id 42 gives "/hr/employees/42", then "/edit" and
  // "/terminate" are appended to it.
  const auto url = fmt::format("/hr/employees/{}", employee.id);
  // is_active and is_terminated are two separate tests and not opposites: with the status
  // "on_leave" both are false.
  auto shown = json{{"id", employee.id},
                    {"url", url},
                    {"edit_url", url + "/edit"},
                    {"terminate_url", url + "/terminate"},
                    {"employee_number", json_text_or_null(employee.employee_number)},
                    {"name", full_name(employee)},
                    {"first_name", fields.first_name},
                    {"last_name", fields.last_name},
                    {"phone", json_text_or_null(fields.phone)},
                    {"hire_date", shown_day_or_null(fields.hire_date)},
                    {"end_date", shown_day_or_null(employee.end_date)},
                    {"date_of_birth", shown_day_or_null(fields.date_of_birth)},
                    {"employment_type_text", employment_type_words(fields.employment_type)},
                    {"tax_residency_text", tax_residency_words(fields.tax_residency)},
                    {"status_text", employee_status_words(employee.status)},
                    {"is_active", employee.status == STATUS_ACTIVE},
                    {"is_terminated", employee.status == STATUS_TERMINATED}};
  // Each entry pairs a key with a pointer to a member of EmployeeFields, so a field added to the
  // table appears here and in form_values without another edit.
  for (const auto& [name, member] : PLAIN_TEXT_FIELDS) shown[std::string(name)] = json_text_or_null(fields.*member);
  if (with_sensitive) {
    for (const auto& [name, member] : SENSITIVE_FIELDS) shown[std::string(name)] = json_text_or_null(fields.*member);
  }
  return shown;
}

// Meant to be called once for a whole list: its three look-ups are then shared by all the rows
// passed to employee_list_row.
OrganisationNames organisation_names(db::Session& db, std::int64_t business_id) {
  return {.departments = department_names(db, business_id),
          .positions = position_names(db, business_id),
          .branches = branch_names(db, business_id)};
}

// The name is turned round to match the list's order: Grace Achieng reads "Achieng, Grace".
// Missing values are empty text here, not null as in employee_json, and a department, position or
// branch whose id the maps lack is blank too.
json employee_list_row(const Employee& employee, const OrganisationNames& names) {
  const auto& fields = employee.fields;
  return {{"url", fmt::format("/hr/employees/{}", employee.id)},
          {"name", fmt::format("{}, {}", fields.last_name, fields.first_name)},
          {"employee_number", employee.employee_number.value_or("")},
          {"phone", fields.phone.value_or("")},
          {"department", name_of(names.departments, fields.department_id)},
          {"position", name_of(names.positions, fields.position_id)},
          {"branch", name_of(names.branches, fields.branch_id)},
          {"hire_date", shown_day(fields.hire_date)},
          {"status_text", employee_status_words(employee.status)},
          {"is_active", employee.status == STATUS_ACTIVE}};
}

// Dates keep their stored form, such as "2026-12-27", and not the readable form of the pages, and
// codes stay codes, because these values fill inputs and are not labels.
json form_values(const EmployeeFields& fields, bool with_sensitive) {
  auto values = json{{"first_name", fields.first_name},
                     {"last_name", fields.last_name},
                     {"hire_date", date_text(fields.hire_date).value_or("")},
                     {"employment_type", fields.employment_type},
                     {"branch_id", id_text(fields.branch_id)},
                     {"department_id", id_text(fields.department_id)},
                     {"position_id", id_text(fields.position_id)},
                     {"phone", fields.phone.value_or("")},
                     {"date_of_birth", date_text(fields.date_of_birth).value_or("")},
                     {"tax_residency", fields.tax_residency}};
  for (const auto& [name, member] : PLAIN_TEXT_FIELDS) values[std::string(name)] = (fields.*member).value_or("");
  // The keys are there even when the values are withheld, so a form finds every input it asks for.
  // An empty text alone therefore does not tell a withheld identifier from one that was never
  // entered.
  for (const auto& [name, member] : SENSITIVE_FIELDS) {
    values[std::string(name)] = with_sensitive ? (fields.*member).value_or("") : std::string();
  }
  return values;
}

// The options come in ascending order of id, since the map is sorted by its key, and not by name.
json choices(const NamesById& names, std::optional<std::int64_t> selected) {
  auto options = json::array();
  // An empty optional equals no id, so without a selection every option is false. The same happens
  // when the selected id is not among the names.
  for (const auto& [id, name] : names) options.push_back({{"id", id}, {"name", name}, {"selected", selected == id}});
  return options;
}

// Keeps the order of the given pairs. A selected code that is not in the list marks no option.
json code_choices(const std::vector<std::pair<std::string, std::string>>& codes_and_words, std::string_view selected) {
  auto options = json::array();
  for (const auto& [code, words] : codes_and_words) {
    options.push_back({{"value", code}, {"label", words}, {"selected", code == selected}});
  }
  return options;
}

// The order is that of VALID_EMPLOYMENT_TYPES, and the labels come from employment_type_words, so
// the form and the profile use the same words for a code.
json employment_type_choices(std::string_view selected) {
  std::vector<std::pair<std::string, std::string>> types;
  for (const auto type : VALID_EMPLOYMENT_TYPES) types.emplace_back(type, employment_type_words(type));
  return code_choices(types, selected);
}

// The constants are views, so the codes are copied into strings for the pairs. Resident comes
// first, and it is also the default of EmployeeFields.
json tax_residency_choices(std::string_view selected) {
  return code_choices({{std::string(RESIDENT), tax_residency_words(RESIDENT)},
                       {std::string(NON_RESIDENT), tax_residency_words(NON_RESIDENT)}},
                      selected);
}

// The map is built anew on each call, so a caller with many rows should load it once and pass it
// on. The three functions after this one work the same way.
NamesById department_names(db::Session& db, std::int64_t business_id) {
  NamesById names;
  for (const auto& department : departments_of(db, business_id)) names.emplace(department.id, department.name);
  return names;
}

// A position's name is its title.
NamesById position_names(db::Session& db, std::int64_t business_id) {
  NamesById names;
  for (const auto& position : positions_of(db, business_id)) names.emplace(position.id, position.title);
  return names;
}

NamesById branch_names(db::Session& db, std::int64_t business_id) {
  NamesById names;
  for (const auto& branch : business_branches(db, business_id)) names.emplace(branch.id, branch.branch_name);
  return names;
}

// The names that disciplinary_rows and checklist_items_json expect in their users argument.
NamesById user_names(db::Session& db, std::int64_t business_id) {
  NamesById names;
  for (const auto& user : load_business_users(db, business_id)) names.emplace(user.id, user.display_name());
  return names;
}

// The left join keeps a request whose leave type no longer has a row; its type then shows as empty
// text. The id breaks ties between requests that start on the same day, the newer id first.
json leave_request_rows(db::Session& db, std::int64_t employee_id) {
  auto rows = db.query(
      "SELECT leave_types.name, leave_requests.start_date, leave_requests.end_date, leave_requests.days, "
      "leave_requests.reason, leave_requests.status FROM leave_requests "
      "LEFT JOIN leave_types ON leave_types.id = leave_requests.leave_type_id "
      "WHERE leave_requests.employee_id = ? ORDER BY leave_requests.start_date DESC, leave_requests.id DESC",
      employee_id);
  auto requests = json::array();
  while (rows.next()) {
    // The numbers follow the order of the SELECT above, not LEAVE_REQUEST_COLUMNS, so
    // leave_request_from_row cannot read these rows.
    requests.push_back({{"leave_type", rows.optional_text(0).value_or("")},
                        {"start_date", shown_day(date_column(rows, 1))},
                        {"end_date", shown_day(date_column(rows, 2))},
                        {"days", quantity_text(real_column(rows, 3))},
                        {"reason", rows.optional_text(4).value_or("")},
                        {"status_text", status_words(rows.text(5), {{"pending", "Waiting for approval"}})}});
  }
  return requests;
}

// Runs the report for the whole business and keeps one person's rows, so the profile shows the
// same figures as the report, at the cost of work that grows with the number of employees.
json own_leave_balance_rows(db::Session& db, std::int64_t business_id, std::int64_t employee_id) {
  auto balances = json::array();
  for (const auto& row : leave_balances_report(db, business_id)) {
    if (row.at("employee_id") != employee_id) continue;
    // A value that is not a number, such as null, becomes empty text, because get<double> would
    // throw on it. A missing key does throw, from at.
    const auto amount = [&row](const char* key) {
      const auto& value = row.at(key);
      return value.is_number() ? quantity_text(value.get<double>()) : std::string();
    };
    balances.push_back({{"leave_type", row.at("leave_type")},
                        {"entitled", amount("entitled")},
                        {"taken", amount("taken")},
                        {"balance", amount("balance")}});
  }
  return balances;
}

// The day is compared as text, which works because year, month and day stand in that order with
// leading zeros: "2026-02-09" sorts before "2026-02-10". A row whose date is NULL fails the
// comparison and is left out.
json attendance_rows(db::Session& db, std::int64_t employee_id, Date since) {
  auto rows = db.query("SELECT date, clock_in, clock_out, hours_worked, status, notes FROM attendance "
                       "WHERE employee_id = ? AND date >= ? ORDER BY date DESC, id DESC",
                       employee_id, format_date(since));
  auto attendance = json::array();
  while (rows.next()) {
    attendance.push_back({{"date", shown_day(date_column(rows, 0))},
                          {"clock_in", clock_time_of(rows.optional_text(1))},
                          {"clock_out", clock_time_of(rows.optional_text(2))},
                          {"hours_worked", quantity_text(real_column(rows, 3))},
                          {"status_text", rows.is_null(4) ? std::string() : status_words(rows.text(4))},
                          {"notes", rows.optional_text(5).value_or("")}});
  }
  return attendance;
}

// The users' names are passed in, so the caller can share one map between this and the checklist.
// A record without an issuer and one whose issuer the map lacks both show an empty name.
json disciplinary_rows(db::Session& db, std::int64_t employee_id, const NamesById& users) {
  auto rows = db.query("SELECT incident_date, category, description, action_taken, issued_by FROM disciplinary "
                       "WHERE employee_id = ? ORDER BY incident_date DESC, id DESC",
                       employee_id);
  auto records = json::array();
  while (rows.next()) {
    records.push_back({{"incident_date", shown_day(date_column(rows, 0))},
                       {"category", rows.optional_text(1).value_or("")},
                       {"description", rows.optional_text(2).value_or("")},
                       {"action_taken", rows.optional_text(3).value_or("")},
                       {"issued_by", name_of(users, rows.optional_int64(4))}});
  }
  return records;
}

// Selects with CONTRACT_COLUMNS because contract_from_row reads by that order. The document path
// is read with the rest but not passed on to the page.
json contract_rows(db::Session& db, std::int64_t employee_id) {
  auto rows = db.query(
      fmt::format("SELECT {} FROM contracts WHERE employee_id = ? ORDER BY start_date DESC, id DESC", CONTRACT_COLUMNS),
      employee_id);
  auto contracts = json::array();
  while (rows.next()) {
    const auto contract = contract_from_row(rows);
    contracts.push_back({{"contract_type", contract.contract_type.value_or("")},
                         {"start_date", shown_day(contract.start_date)},
                         {"end_date", shown_day(contract.end_date)},
                         {"terms", contract.terms.value_or("")}});
  }
  return contracts;
}

// Keeps the order of the given items; any sorting by sequence has to happen before.
json checklist_items_json(const std::vector<EmployeeChecklistItem>& items, const NamesById& users) {
  auto rows = json::array();
  for (const auto& item : items) {
    // Whether a task is done follows from done_at alone. done_by is null when no user is recorded,
    // but empty text when a user is recorded whose name the map lacks, so a template section can
    // tell the two apart.
    rows.push_back({{"id", item.id},
                    {"tick_url", fmt::format("/hr/employees/{}/checklist/{}", item.employee_id, item.id)},
                    {"sequence", item.sequence},
                    {"task", item.task},
                    {"done", item.done_at.has_value()},
                    {"done_at", item.done_at ? shown_time(*item.done_at) : std::string()},
                    {"done_by", item.done_by ? json(name_of(users, item.done_by)) : json(nullptr)},
                    {"note", json_text_or_null(item.note)}});
  }
  return rows;
}

// The counts and the complete flag are taken from the summary as they stand; only the wording is
// made here, and nothing is counted again.
json checklist_summary_json(const ChecklistSummary& summary) {
  return {{"kind", summary.kind},
          {"kind_text", status_words(summary.kind)},
          {"total", summary.total},
          {"done", summary.done},
          {"open", summary.open},
          {"complete", summary.complete},
          {"text", fmt::format("{} of {} done", summary.done, counted(summary.total, "task"))}};
}

}  // namespace tavrio::hr

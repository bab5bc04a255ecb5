/*
 * Keeps a business's employees, departments, positions and contracts, with SQL texts prepared once
 * for the whole process. An employee's input goes through `cleaned`, then `validate`, and
 * `with_field_values` hands the result to the INSERT or UPDATE in the order of kFieldColumns, so
 * columns, bound values and audit keys depend on one shared order. The row that RETURNING gives
 * back is what the caller receives. The UPDATE statements select by id alone, so the lookups made
 * before them settle which business a row belongs to. Refusals are thrown before the function's
 * own row is written.
 */
#include "app/modules/hr/employees.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/base/status_words.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/organisation/branches.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/checklists.hpp"

namespace tavrio::hr {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::string_view kSequenceKey = "employee";
constexpr std::string_view kEmployeesTable = "employees";
// Used in both directions: `validate` refuses a hire date more than 365 days ahead,
// `employee_warnings` questions one more than 365 days back. Exactly 365 days passes both.
constexpr days kHireDateWindow{365};

// The twenty fields of a person's record, in the order `with_field_values` hands their stored values over.
// clang-format off
constexpr std::array<std::string_view, 20> kFieldColumns{
    "first_name",    "last_name",   "hire_date",  "employment_type", "branch_id",
    "department_id", "position_id", "phone",      "email",           "date_of_birth",
    "gender",        "address",     "national_id", "tin_number",     "nssf_number",
    "tax_residency", "bank_name",   "bank_account", "mobile_money_number", "emergency_contact"};

// The optional texts among them: trimmed, an empty result stored as no value.
constexpr std::array<std::optional<std::string> EmployeeFields::*, 11> kOptionalTexts{
    &EmployeeFields::phone,       &EmployeeFields::email,        &EmployeeFields::gender,
    &EmployeeFields::address,     &EmployeeFields::national_id,  &EmployeeFields::tin_number,
    &EmployeeFields::nssf_number, &EmployeeFields::bank_name,    &EmployeeFields::bank_account,
    &EmployeeFields::mobile_money_number, &EmployeeFields::emergency_contact};
// clang-format on

// Calls `use` with the stored value of each field, in the order of kFieldColumns.
template <class Use>
decltype(auto) with_field_values(const EmployeeFields& f, Use&& use) {
  // A new field needs the same position here and in kFieldColumns; two swapped entries would still
  // make well-formed SQL but store each value in the other's column. Dates become text here, so
  // the database and the audit row get the same form.
  return std::forward<Use>(use)(f.first_name, f.last_name, date_text(f.hire_date), f.employment_type, f.branch_id,
                                f.department_id, f.position_id, f.phone, f.email, date_text(f.date_of_birth), f.gender,
                                f.address, f.national_id, f.tin_number, f.nssf_number, f.tax_residency, f.bank_name,
                                f.bank_account, f.mobile_money_number, f.emergency_contact);
}

// The marks of a VALUES list: a count of 3 gives "?, ?, ?".
std::string placeholders(std::size_t count) {
  std::vector<std::string_view> marks(count, "?");
  return fmt::format("{}", fmt::join(marks, ", "));
}

// The SET list of an UPDATE: the columns phone and email give "phone = ?, email = ?".
std::string assignments(std::span<const std::string_view> columns) {
  std::vector<std::string> set;
  for (const auto column : columns) set.push_back(fmt::format("{} = ?", column));
  return fmt::format("{}", fmt::join(set, ", "));
}

// Binds business and number first, then the twenty fields, then status and creator: 24 values, in
// the order `create_employee` passes them.
const std::string kInsertEmployee = fmt::format(
    "INSERT INTO employees (business_id, employee_number, {}, status, created_by) VALUES (?, ?, {}, ?, ?) "
    "RETURNING {}",
    fmt::join(kFieldColumns, ", "), placeholders(kFieldColumns.size()), EMPLOYEE_COLUMNS);
// Binds the twenty fields, then the editor, then the id. All twenty are overwritten, so an
// optional field the input leaves empty is cleared, not kept.
const std::string kUpdateFields = fmt::format(
    "UPDATE employees SET {}, updated_by = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {}",
    assignments(kFieldColumns), EMPLOYEE_COLUMNS);
const std::string kTerminate = fmt::format(
    "UPDATE employees SET status = ?, end_date = ?, updated_by = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ? "
    "RETURNING {}",
    EMPLOYEE_COLUMNS);
// updated_by is not set, as a link can be made with no acting user to put there.
const std::string kLinkUser = fmt::format(
    "UPDATE employees SET user_id = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {}", EMPLOYEE_COLUMNS);
const std::string kEmployeeOfBusiness = fmt::format("SELECT {} FROM employees WHERE id = ? AND business_id = ?",
                                                    EMPLOYEE_COLUMNS);
const std::string kEmployeeById = fmt::format("SELECT {} FROM employees WHERE id = ?", EMPLOYEE_COLUMNS);
// Without ifnull, a missing employee to leave out would make the comparison NULL, and no colleague
// would ever match.
constexpr std::string_view kActiveColleagueWithPhone =
    "SELECT 1 FROM employees WHERE business_id = ? AND status = 'active' AND phone = ? AND id <> ifnull(?, 0) "
    "LIMIT 1";
// The second value is the employee being linked, so the user's existing link to that same employee
// does not count as a conflict.
constexpr std::string_view kOtherEmployeeOfUser = "SELECT id FROM employees WHERE user_id = ? AND id <> ? LIMIT 1";
constexpr std::string_view kDepartmentOfBusiness = "SELECT 1 FROM departments WHERE id = ? AND business_id = ?";
constexpr std::string_view kPositionOfBusiness = "SELECT 1 FROM positions WHERE id = ? AND business_id = ?";
constexpr std::string_view kEmployeeExists = "SELECT 1 FROM employees WHERE id = ?";
// A balance is listed only if its leave type belongs to the employee's own business.
const std::string kUntakenLeave =
    "SELECT t.name, b.balance FROM leave_balances b JOIN employees e ON e.id = b.employee_id "
    "JOIN leave_types t ON t.id = b.leave_type_id AND t.business_id = e.business_id "
    "WHERE b.employee_id = ? AND b.year = ? AND b.balance > 0 ORDER BY b.id";

const std::string kInsertDepartment = fmt::format(
    "INSERT INTO departments (business_id, name, parent_department_id, manager_id, cost_centre, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?) RETURNING {}",
    DEPARTMENT_COLUMNS);
const std::string kUpdateDepartment = fmt::format(
    "UPDATE departments SET name = ?, parent_department_id = ?, manager_id = ?, cost_centre = ?, updated_by = ?, "
    "updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {}",
    DEPARTMENT_COLUMNS);
const std::string kDepartmentById = fmt::format("SELECT {} FROM departments WHERE id = ? AND business_id = ?",
                                                DEPARTMENT_COLUMNS);
const std::string kDepartmentsOfBusiness = fmt::format(
    "SELECT {} FROM departments WHERE business_id = ? ORDER BY name, id", DEPARTMENT_COLUMNS);
const std::string kInsertPosition = fmt::format(
    "INSERT INTO positions (business_id, title, department_id, grade, description, created_by) "
    "VALUES (?, ?, ?, ?, ?, ?) RETURNING {}",
    POSITION_COLUMNS);
const std::string kUpdatePosition = fmt::format(
    "UPDATE positions SET title = ?, department_id = ?, grade = ?, description = ?, updated_by = ?, "
    "updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {}",
    POSITION_COLUMNS);
const std::string kPositionById = fmt::format("SELECT {} FROM positions WHERE id = ? AND business_id = ?",
                                              POSITION_COLUMNS);
const std::string kPositionsOfBusiness = fmt::format(
    "SELECT {} FROM positions WHERE business_id = ? ORDER BY title, id", POSITION_COLUMNS);
const std::string kInsertContract = fmt::format(
    "INSERT INTO contracts (employee_id, contract_type, start_date, end_date, document_path, terms) "
    "VALUES (?, ?, ?, ?, ?, ?) RETURNING {}",
    CONTRACT_COLUMNS);

// Returns the error without throwing it, so callers write `throw unknown(...)`. Position 42 reads
// "unknown position_id: 42".
ValueError unknown(std::string_view what, std::int64_t id) {
  return ValueError(fmt::format("unknown {}: {}", what, id));
}

// The one row a write ... RETURNING gives.
template <class Row>
Row written(std::vector<Row> rows) {
  return db::only_row(std::move(rows), "a write");
}

std::optional<std::string> cleaned_text(const std::optional<std::string>& text) {
  return text ? text_or_null(*text) : std::nullopt;
}

// The fields as they are stored: names and optional texts trimmed, a tax residency other than the two stored as
// "resident"; ids, type and dates as given.
EmployeeFields cleaned(const EmployeeFields& input) {
  // Starts from a full copy, so a field not treated below passes through unchanged and the
  // caller's input is left alone.
  auto fields = input;
  fields.first_name = trimmed(input.first_name);
  fields.last_name = trimmed(input.last_name);
  // Walks the member pointers, so a new optional text is trimmed only once it is listed in
  // kOptionalTexts.
  for (const auto member : kOptionalTexts) fields.*member = cleaned_text(input.*member);
  // An empty residency becomes RESIDENT too, so `validate` has no check of it.
  if (fields.tax_residency != NON_RESIDENT) fields.tax_residency = std::string(RESIDENT);
  return fields;
}

// Whole years from the birth date to the day: one less while that year's birthday has not come.
int age_on(const Date& birth, const Date& day) {
  const int years = static_cast<int>(day.year()) - static_cast<int>(birth.year());
  // Month and day are compared as a pair, month first. Born 2010-06-15, a person is 16 - 1 = 15 on
  // 2026-06-14 and 16 the day after. A birthday on 29 February counts from 1 March in a year
  // without that day.
  const bool birthday_to_come = std::pair(day.month(), day.day()) < std::pair(birth.month(), birth.day());
  return birthday_to_come ? years - 1 : years;
}

// Without both dates there is no age, and the callers then skip their age checks.
std::optional<int> age_at_hire(const EmployeeFields& fields) {
  if (!fields.date_of_birth || !fields.hire_date) return std::nullopt;
  return age_on(*fields.date_of_birth, *fields.hire_date);
}

// Goes through sys_days so that the offset counts real days across month ends and leap years:
// 2027-03-01 plus 365 days is 2028-02-29.
Date days_from(const Date& day, days offset) { return Date{sys_days{day} + offset}; }

// An exact match, so "Casual" with a capital is refused.
bool is_valid_employment_type(std::string_view type) {
  return std::ranges::find(VALID_EMPLOYMENT_TYPES, type) != VALID_EMPLOYMENT_TYPES.end();
}

// No branch, a branch not found for this business and an inactive one all give false, so one
// refusal in `validate` covers the three.
bool is_active_branch_of(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id) {
  if (!branch_id) return false;
  const auto branch = find_business_branch(db, business_id, *branch_id);
  return branch && branch->is_active;
}

// No id is accepted, since a department is optional. A given id must exist within this business;
// one from another business is refused like an unknown one.
void require_department_of(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> department_id) {
  if (department_id && !db.scalar_int64(kDepartmentOfBusiness, *department_id, business_id)) {
    throw unknown("department_id", *department_id);
  }
}

// The same rule for positions: nothing passes, a foreign or unknown id is refused.
void require_position_of(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> position_id) {
  if (position_id && !db.scalar_int64(kPositionOfBusiness, *position_id, business_id)) {
    throw unknown("position_id", *position_id);
  }
}

// The refusals of a new or edited record, first failure first.
void validate(db::Session& db, std::int64_t business_id, const EmployeeFields& fields) {
  // Relies on the fields having gone through `cleaned`: a name made of blanks is empty by now and
  // is caught here.
  if (fields.first_name.empty()) throw ValueError("first name is required");
  if (fields.last_name.empty()) throw ValueError("last name is required");
  if (!is_valid_employment_type(fields.employment_type)) {
    throw ValueError(fmt::format("employment_type must be one of ['{}']", fmt::join(VALID_EMPLOYMENT_TYPES, "', '")));
  }
  // Must stay ahead of the window check, which dereferences the date.
  if (!fields.hire_date) throw ValueError("hire date is required");
  // With today at 2026-03-01 the last accepted hire date is 2027-03-01; 2027-03-02 is refused.
  if (sys_days{*fields.hire_date} > sys_days{days_from(local_today(), kHireDateWindow)}) {
    throw ValueError("hire date cannot be more than a year in the future");
  }
  // Applies to edits as well: an employee whose branch has become inactive cannot be saved until
  // an active branch is chosen.
  if (!is_active_branch_of(db, business_id, fields.branch_id)) {
    throw ValueError("branch must be an existing, active branch");
  }
  // The age is taken at the hire date, not today, so a person of 15 may be recorded if the hire
  // date falls on or after the sixteenth birthday.
  if (const auto age = age_at_hire(fields); age && *age < MINIMUM_HIRE_AGE_YEARS) {
    throw ValueError(fmt::format("this hire date implies an age of {} — employees must be at least {}", *age,
                                 MINIMUM_HIRE_AGE_YEARS));
  }
  require_department_of(db, business_id, fields.department_id);
  require_position_of(db, business_id, fields.position_id);
}

template <class T>
nlohmann::json audited(const T& value) {
  return value;
}
// Chosen over the general overload when the value is an optional, so that a field without a value
// is written as JSON null.
template <class T>
nlohmann::json audited(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The fields as an audit row records them: dates as ISO text, nothing as null.
nlohmann::json audited_values(const EmployeeFields& fields) {
  // `update_employee` builds both sides of its comparison here, so they carry the same twenty keys
  // and a cleared field shows as null, not as a missing key.
  return with_field_values(fields, [](const auto&... values) {
    auto object = nlohmann::json::object();
    // The comma fold below runs left to right, so this counter pairs each value with its name: the
    // first goes under "first_name", the third under "hire_date".
    std::size_t column = 0;
    ((object[std::string(kFieldColumns[column++])] = audited(values)), ...);
    return object;
  });
}

// Turns "nothing found" into a refusal. An employee of another business gives the same message as
// one that does not exist, so the caller learns nothing about other businesses.
Employee existing_employee(db::Session& db, std::int64_t business_id, std::int64_t employee_id) {
  auto employee = find_employee(db, business_id, employee_id);
  if (!employee) throw unknown("employee_id", employee_id);
  return std::move(*employee);
}

// True for an empty text as well, so callers check for a value first. Only the ASCII digits count.
bool all_digits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- Employees

Employee create_employee(db::Session& db, const EmployeeCreate& input, const User& acting) {
  const auto fields = cleaned(input);
  // Comes before the number is drawn, so refused input takes none from the business's counter.
  validate(db, acting.business_id, fields);
  const auto number = next_business_number(db, std::string(kSequenceKey), acting.business_id);
  const auto employee = with_field_values(fields, [&](const auto&... values) {
    return written(db::rows_of<Employee>(db, employee_from_row, kInsertEmployee, acting.business_id, number, values...,
                                         STATUS_ACTIVE, acting.id));
  });
  // Has to follow the insert, as the id comes from the returned row. There is no earlier state, so
  // no changes are passed.
  _audit(db, std::string(kEmployeesTable), employee.id, "create", std::nullopt, acting.id);
  (void)open_checklist(db, employee, ONBOARDING);
  return employee;
}

Employee update_employee(db::Session& db, std::int64_t employee_id, const EmployeeUpdate& input, const User& acting) {
  // Keeps the edit within the acting user's business, which kUpdateFields does not check. It must
  // also precede the write, because it holds the old values for the audit row.
  const auto stored = existing_employee(db, acting.business_id, employee_id);
  const auto fields = cleaned(input);
  validate(db, acting.business_id, fields);
  // Compares with the cleaned input, so blanks typed around an unchanged name are not recorded as
  // a change.
  const auto changes = changed_fields(audited_values(stored.fields), audited_values(fields));
  const auto employee = with_field_values(fields, [&](const auto&... values) {
    return written(db::rows_of<Employee>(db, employee_from_row, kUpdateFields, values..., acting.id, employee_id));
  });
  if (!changes.empty()) _audit(db, std::string(kEmployeesTable), employee_id, "update", changes, acting.id);
  return employee;
}

Employee terminate_employee(db::Session& db, std::int64_t employee_id, const Date& end_date, std::string_view reason,
                            const User& acting) {
  const auto stored = existing_employee(db, acting.business_id, employee_id);
  // Keeps the first end date from being overwritten by a second termination, and a second
  // offboarding checklist from being opened by it.
  if (stored.status == STATUS_TERMINATED) throw ValueError("this employee is already terminated");
  const auto why = trim(reason);
  if (why.empty()) throw ValueError("terminate_employee requires a reason");
  const auto employee = written(db::rows_of<Employee>(db, employee_from_row, kTerminate, STATUS_TERMINATED,
                                                      format_date(end_date), acting.id, employee_id));
  // `stored` was read before the update and so still has the old status. The reason goes only into
  // this row, as kTerminate has no column for it.
  _audit(db, std::string(kEmployeesTable), employee_id, "update",
         nlohmann::json{{"status", nlohmann::json::array({stored.status, std::string(STATUS_TERMINATED)})},
                        {"reason", std::string(why)}},
         acting.id);
  (void)open_checklist(db, employee, OFFBOARDING);
  return employee;
}

std::vector<std::string> employee_warnings(db::Session& db, std::int64_t business_id, const EmployeeFields& input,
                                           std::optional<std::int64_t> leave_out) {
  // Cleaned as for saving, so the checks see the text that would be stored. They are independent
  // of each other: several sentences can come back, in the order of the code below.
  const auto fields = cleaned(input);
  std::vector<std::string> warnings;
  if (fields.phone && db.scalar_int64(kActiveColleagueWithPhone, business_id, *fields.phone, leave_out)) {
    warnings.push_back(fmt::format("Another active employee already has the phone number {}.", *fields.phone));
  }
  // Counted in characters, not bytes, so a letter outside ASCII counts once.
  if (fields.national_id && utf8_length(*fields.national_id) != 14) {
    warnings.emplace_back("NIN is usually 14 characters — double-check it.");
  }
  // Gives at most one of the two TIN sentences: "12A" gets the numeric one only. In the second
  // branch every character is a digit of one byte, so size() is the number of digits.
  if (fields.tin_number && !all_digits(*fields.tin_number)) {
    warnings.emplace_back("TIN is usually numeric — double-check it.");
  } else if (fields.tin_number && fields.tin_number->size() != 10) {
    warnings.emplace_back("TIN is usually 10 digits — double-check it.");
  }
  // With the limits at 16 and 18 this covers the ages 16 and 17. A younger person gets no sentence
  // here because `validate` refuses the record.
  if (const auto age = age_at_hire(fields);
      age && *age >= MINIMUM_HIRE_AGE_YEARS && *age < YOUNG_WORKER_WARNING_AGE_YEARS) {
    warnings.push_back(
        fmt::format("This employee is {} at hire — Uganda restricts the kind of work a 16-17 year old may do.", *age));
  }
  if (fields.hire_date && sys_days{*fields.hire_date} < sys_days{days_from(local_today(), -kHireDateWindow)}) {
    warnings.emplace_back("The hire date is more than a year in the past — double-check it.");
  }
  return warnings;
}

Employee link_employee_to_user(db::Session& db, std::int64_t employee_id, std::int64_t user_id, const User* acting) {
  // Without an acting user the employee is found in any business. The comparison with the user's
  // business below applies either way.
  const auto found = acting ? find_employee(db, acting->business_id, employee_id)
                            : find_employee_by_id(db, employee_id);
  if (!found) throw unknown("employee_id", employee_id);
  const auto user = load_user(db, user_id);
  if (!user) throw unknown("user_id", user_id);
  if (user->business_id != found->business_id) {
    throw ValueError("the user and the employee must belong to the same business");
  }
  // Keeps a user account tied to one employee at most, while linking the same pair again is
  // accepted.
  if (db.scalar_int64(kOtherEmployeeOfUser, user_id, employee_id)) {
    throw ValueError(fmt::format("user_id {} is already linked to a different employee", user_id));
  }
  auto employee = written(db::rows_of<Employee>(db, employee_from_row, kLinkUser, user_id, employee_id));
  if (acting) {
    // `found` dates from before the update, so a first link to user 7 is recorded as [null, 7].
    _audit(db, std::string(kEmployeesTable), employee_id, "update",
           nlohmann::json{{"user_id", nlohmann::json::array({audited(found->user_id), user_id})}}, acting->id);
  }
  return employee;
}

std::optional<Employee> find_employee_by_id(db::Session& db, std::int64_t employee_id) {
  return db::first_of(db::rows_of<Employee>(db, employee_from_row, kEmployeeById, employee_id));
}

std::optional<Employee> find_employee(db::Session& db, std::int64_t business_id, std::int64_t employee_id) {
  return db::first_of(db::rows_of<Employee>(db, employee_from_row, kEmployeeOfBusiness, employee_id, business_id));
}

std::vector<UntakenLeave> untaken_leave_summary(db::Session& db, std::int64_t employee_id, std::optional<int> year) {
  const int of_year = year.value_or(static_cast<int>(local_today().year()));
  // An unknown employee, or one with nothing left for the year, gives an empty list and no error.
  return db::rows_of<UntakenLeave>(
      db, [](const db::Query& row) { return UntakenLeave{.leave_type = row.text(0), .balance = row.real(1)}; },
      kUntakenLeave, employee_id, of_year);
}

std::string service_length(const std::optional<Date>& hire_date, const std::optional<Date>& as_of) {
  if (!hire_date) return "—";
  const auto until = as_of.value_or(local_today());
  // Hired 2023-11-20 and seen on 2026-03-10: 36 months from the years, 3 - 11 = -8 from the
  // months, one less because day 10 comes before day 20. That makes 27, shown as "2 years, 3
  // months".
  const auto year_months = (static_cast<int>(until.year()) - static_cast<int>(hire_date->year())) * 12;
  const auto month_difference = static_cast<int>(static_cast<unsigned>(until.month())) -
                                static_cast<int>(static_cast<unsigned>(hire_date->month()));
  // A month counts only once its day is reached, so 31 January to 28 February is still 0 months.
  const auto day_short = until.day() < hire_date->day() ? 1 : 0;
  // A hire date still to come would give a negative count; it is held at 0 and reads "0 months".
  const std::int64_t months = std::max(0, year_months + month_difference - day_short);
  const auto years = months / 12;
  const auto remaining = months % 12;
  // A zero part is left out, so 24 months reads "2 years". Zero is shown only when there are no
  // years either.
  if (years > 0 && remaining > 0) return fmt::format("{}, {}", counted(years, "year"), counted(remaining, "month"));
  if (years > 0) return counted(years, "year");
  return counted(remaining, "month");
}

// ---- Departments and positions

Department create_department(db::Session& db, std::int64_t business_id, std::string_view name,
                             std::optional<std::int64_t> parent_department_id, std::optional<std::int64_t> manager_id,
                             const std::optional<std::string>& cost_centre, const User* acting) {
  const auto trimmed_name = trim(name);
  if (trimmed_name.empty()) throw ValueError("department name is required");
  // No parent is accepted; a given one must already exist in the same business.
  require_department_of(db, business_id, parent_department_id);
  const auto created_by = acting ? std::optional<std::int64_t>(acting->id) : std::nullopt;
  return written(db::rows_of<Department>(db, department_from_row, kInsertDepartment, business_id, trimmed_name,
                                         parent_department_id, manager_id, cleaned_text(cost_centre), created_by));
}

Department update_department(db::Session& db, std::int64_t department_id, std::int64_t business_id,
                             std::string_view name, std::optional<std::int64_t> parent_department_id,
                             std::optional<std::int64_t> manager_id, const std::optional<std::string>& cost_centre,
                             const User& acting) {
  // kUpdateDepartment goes by id alone, so this lookup is what keeps a department of another
  // business from being changed.
  if (db::rows_of<Department>(db, department_from_row, kDepartmentById, department_id, business_id).empty()) {
    throw unknown("department_id", department_id);
  }
  const auto trimmed_name = trim(name);
  if (trimmed_name.empty()) throw ValueError("department name is required");
  // An optional without a value never equals an id, so a department without a parent passes.
  if (parent_department_id == department_id) throw ValueError("a department cannot be its own parent");
  require_department_of(db, business_id, parent_department_id);
  // Overwrites all four columns: a parent, manager or cost centre passed as nothing is cleared.
  return written(db::rows_of<Department>(db, department_from_row, kUpdateDepartment, trimmed_name, parent_department_id,
                                         manager_id, cleaned_text(cost_centre), acting.id, department_id));
}

Position create_position(db::Session& db, std::int64_t business_id, std::string_view title,
                         std::optional<std::int64_t> department_id, const std::optional<std::string>& grade,
                         const std::optional<std::string>& description, const User* acting) {
  const auto trimmed_title = trim(title);
  if (trimmed_title.empty()) throw ValueError("position title is required");
  require_department_of(db, business_id, department_id);
  // Without an acting user the position is stored with no creator.
  const auto created_by = acting ? std::optional<std::int64_t>(acting->id) : std::nullopt;
  return written(db::rows_of<Position>(db, position_from_row, kInsertPosition, business_id, trimmed_title,
                                       department_id, cleaned_text(grade), cleaned_text(description), created_by));
}

Position update_position(db::Session& db, std::int64_t position_id, std::int64_t business_id, std::string_view title,
                         std::optional<std::int64_t> department_id, const std::optional<std::string>& grade,
                         const std::optional<std::string>& description, const User& acting) {
  // As with departments, the business is checked here because the UPDATE itself does not.
  if (db::rows_of<Position>(db, position_from_row, kPositionById, position_id, business_id).empty()) {
    throw unknown("position_id", position_id);
  }
  const auto trimmed_title = trim(title);
  if (trimmed_title.empty()) throw ValueError("position title is required");
  require_department_of(db, business_id, department_id);
  return written(db::rows_of<Position>(db, position_from_row, kUpdatePosition, trimmed_title, department_id,
                                       cleaned_text(grade), cleaned_text(description), acting.id, position_id));
}

std::vector<Department> departments_of(db::Session& db, std::int64_t business_id) {
  // The id in the ordering settles equal names, so the list keeps the same order from one call to
  // the next.
  return db::rows_of<Department>(db, department_from_row, kDepartmentsOfBusiness, business_id);
}

std::vector<Position> positions_of(db::Session& db, std::int64_t business_id) {
  return db::rows_of<Position>(db, position_from_row, kPositionsOfBusiness, business_id);
}

// ---- Contracts

Contract create_contract(db::Session& db, std::int64_t employee_id, const std::optional<std::string>& contract_type,
                         const std::optional<Date>& start_date, const std::optional<Date>& end_date,
                         const std::optional<std::string>& document_path, const std::optional<std::string>& terms) {
  // Goes by id alone, as no business is passed in; whether the employee belongs to the right one
  // is for the caller to settle.
  if (!db.scalar_int64(kEmployeeExists, employee_id)) throw unknown("employee_id", employee_id);
  // The end must be strictly later, so a contract starting and ending on the same day is refused.
  // With either date missing nothing is compared.
  if (start_date && end_date && sys_days{*end_date} <= sys_days{*start_date}) {
    throw ValueError("contract end date must be after the start date");
  }
  // document_path is stored exactly as given, while the type and the terms are cleaned first.
  return written(db::rows_of<Contract>(db, contract_from_row, kInsertContract, employee_id, cleaned_text(contract_type),
                                       date_text(start_date), date_text(end_date), document_path, cleaned_text(terms)));
}

}  // namespace tavrio::hr

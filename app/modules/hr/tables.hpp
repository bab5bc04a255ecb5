#pragma once
// Records of the people of the business and their organisation, and their row mapping. Calendar dates are read
// into dates (a stored text that is not a date reads as none); instants stay in their stored text form.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::db {
class Query;
}  // namespace tavrio::db

namespace tavrio::hr {

using Date = std::chrono::year_month_day;

inline constexpr std::string_view STATUS_ACTIVE = "active";
inline constexpr std::string_view STATUS_TERMINATED = "terminated";
inline constexpr std::string_view RESIDENT = "resident";
inline constexpr std::string_view NON_RESIDENT = "non_resident";
inline constexpr std::string_view DEFAULT_EMPLOYMENT_TYPE = "permanent";

// The twenty fields a person's record is entered and edited with: the employee forms and the importer fill them.
// Everything but the names, hire date, employment type and branch may stay empty, so that a casual worker is
// recorded in seconds.
struct EmployeeFields {
  std::string first_name{};
  std::string last_name{};
  std::optional<Date> hire_date{};
  std::string employment_type{};
  std::optional<std::int64_t> branch_id{};  // required: nothing is refused like an unknown branch
  std::optional<std::int64_t> department_id{};
  std::optional<std::int64_t> position_id{};
  std::optional<std::string> phone{};
  std::optional<std::string> email{};
  std::optional<Date> date_of_birth{};
  std::optional<std::string> gender{};
  std::optional<std::string> address{};
  std::optional<std::string> national_id{};
  std::optional<std::string> tin_number{};
  std::optional<std::string> nssf_number{};
  std::string tax_residency{RESIDENT};
  std::optional<std::string> bank_name{};
  std::optional<std::string> bank_account{};
  std::optional<std::string> mobile_money_number{};
  std::optional<std::string> emergency_contact{};
};

// A new employee's fields; the employment type is "permanent" unless given.
struct EmployeeCreate : EmployeeFields {
  EmployeeCreate() { employment_type = std::string(DEFAULT_EMPLOYMENT_TYPE); }
};

// An edit's fields: all twenty are written, the employment type included (it has no default).
struct EmployeeUpdate : EmployeeFields {};

// One person of a business; never deleted.
struct Employee {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::string> employee_number;
  EmployeeFields fields;
  std::optional<Date> end_date;  // the last day of employment
  std::string status;            // "active" or "terminated" (or the importer's "on_leave")
  std::optional<std::int64_t> user_id;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
  std::string created_at;
  std::string updated_at;
};

// A department of the business; departments form a tree.
struct Department {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string name;
  std::optional<std::int64_t> parent_department_id;
  std::optional<std::int64_t> manager_id;  // an employee's id, not checked
  std::optional<std::string> cost_centre;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
};

// A job title of the business.
struct Position {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string title;
  std::optional<std::int64_t> department_id;
  std::optional<std::string> grade;
  std::optional<std::string> description;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
};

// An employee's contract of employment.
struct Contract {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::optional<std::string> contract_type;
  std::optional<Date> start_date;
  std::optional<Date> end_date;
  std::optional<std::string> document_path;
  std::optional<std::string> terms;
};

// One day of an employee's attendance register. Clock times are wall-clock readings of the business's zone, kept
// as "YYYY-MM-DD HH:MM:SS" and shown as they are.
struct Attendance {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::optional<Date> date;
  std::optional<std::string> clock_in;
  std::optional<std::string> clock_out;
  std::optional<double> hours_worked;
  std::optional<std::string> status;
  std::optional<std::string> notes;
};

// A request for leave of one type over a period of days; `days` counts its weekdays.
struct LeaveRequest {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::int64_t leave_type_id = 0;
  std::optional<Date> start_date;
  std::optional<Date> end_date;
  std::optional<double> days;
  std::optional<std::string> reason;
  std::string status;
  std::optional<std::int64_t> approved_by;
  std::optional<std::string> approved_at;  // UTC
};

// An employee's days of one leave type in one calendar year; a missing number counts as 0.
struct LeaveBalance {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::int64_t leave_type_id = 0;
  int year = 0;
  double entitled = 0;
  double taken = 0;
  double balance = 0;
};

// One task of an employee's onboarding or offboarding list; done while `done_at` holds an instant (UTC).
struct EmployeeChecklistItem {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t employee_id = 0;
  std::string kind;
  std::int64_t sequence = 0;
  std::string task;
  std::optional<std::string> done_at;
  std::optional<std::int64_t> done_by;
  std::optional<std::string> note;
  std::string created_at;
};

// Row mapping. The column lists name the record's fields in their order; `*_from_row` reads a row selected with
// them.
inline constexpr std::string_view EMPLOYEE_COLUMNS =
    "id, business_id, employee_number, first_name, last_name, hire_date, employment_type, branch_id, department_id, "
    "position_id, phone, email, date_of_birth, gender, address, national_id, tin_number, nssf_number, "
    "tax_residency, bank_name, bank_account, mobile_money_number, emergency_contact, end_date, status, user_id, "
    "created_by, updated_by, created_at, updated_at";
inline constexpr std::string_view DEPARTMENT_COLUMNS =
    "id, business_id, name, parent_department_id, manager_id, cost_centre, created_by, updated_by";
inline constexpr std::string_view POSITION_COLUMNS =
    "id, business_id, title, department_id, grade, description, created_by, updated_by";
inline constexpr std::string_view CONTRACT_COLUMNS =
    "id, employee_id, contract_type, start_date, end_date, document_path, terms";
inline constexpr std::string_view ATTENDANCE_COLUMNS =
    "id, employee_id, date, clock_in, clock_out, hours_worked, status, notes";
inline constexpr std::string_view LEAVE_REQUEST_COLUMNS =
    "id, employee_id, leave_type_id, start_date, end_date, days, reason, status, approved_by, approved_at";
inline constexpr std::string_view LEAVE_BALANCE_COLUMNS =
    "id, employee_id, leave_type_id, year, ifnull(entitled, 0), ifnull(taken, 0), ifnull(balance, 0)";
inline constexpr std::string_view CHECKLIST_ITEM_COLUMNS =
    "id, business_id, employee_id, kind, sequence, task, done_at, done_by, note, created_at";

[[nodiscard]] Employee employee_from_row(const db::Query& row);
[[nodiscard]] Department department_from_row(const db::Query& row);
[[nodiscard]] Position position_from_row(const db::Query& row);
[[nodiscard]] Contract contract_from_row(const db::Query& row);
[[nodiscard]] Attendance attendance_from_row(const db::Query& row);
[[nodiscard]] LeaveRequest leave_request_from_row(const db::Query& row);
[[nodiscard]] LeaveBalance leave_balance_from_row(const db::Query& row);
[[nodiscard]] EmployeeChecklistItem checklist_item_from_row(const db::Query& row);

// Days of leave and hours worked as the people of the business read them: rounded to two decimals, so that twelve
// monthly twelfths of 14 days read 14 and not 13.999999999999998.
[[nodiscard]] double to_hundredths(double value);

// A stored date column: nothing for NULL or text that is not a date.
[[nodiscard]] std::optional<Date> date_column(const db::Query& row, int column);
// The text a date is stored in ("YYYY-MM-DD"), or nothing.
[[nodiscard]] std::optional<std::string> date_text(const std::optional<Date>& date);

}  // namespace tavrio::hr

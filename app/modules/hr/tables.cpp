/*
 * Turns rows of the people tables into records, by column position and not by column name. Each
 * mapper reads positions 0 upwards in the order of the matching column list in the header, so a
 * list and its mapper change together. Columns that may be NULL are read through optional readers,
 * and calendar dates all pass through date_column. The mappers keep no state and do not advance
 * the row: the caller steps the query and calls a mapper once for each row.
 */
#include "app/modules/hr/tables.hpp"

#include <cmath>

#include "app/base/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio::hr {

// NULL and text that parse_date rejects both come out as none, so a caller cannot tell a missing
// date from an unreadable one.
std::optional<Date> date_column(const db::Query& row, int column) {
  const auto text = row.optional_text(column);
  return text ? parse_date(*text) : std::nullopt;
}

double to_hundredths(double value) { return std::round(value * 100.0) / 100.0; }

// The optional is spelled out because a plain string and std::nullopt have no common type for the
// conditional.
std::optional<std::string> date_text(const std::optional<Date>& date) {
  return date ? std::optional<std::string>(format_date(*date)) : std::nullopt;
}

// Positions 0 to 29 follow EMPLOYEE_COLUMNS. A column put in the middle of that list shifts every
// later number here, and neighbours of the same type would swap without a compile error.
Employee employee_from_row(const db::Query& row) {
  Employee employee;
  employee.id = row.int64(0);
  employee.business_id = row.int64(1);
  employee.employee_number = row.optional_text(2);
  auto& fields = employee.fields;
  fields.first_name = row.text(3);
  fields.last_name = row.text(4);
  fields.hire_date = date_column(row, 5);
  fields.employment_type = row.text(6);
  fields.branch_id = row.optional_int64(7);
  fields.department_id = row.optional_int64(8);
  fields.position_id = row.optional_int64(9);
  fields.phone = row.optional_text(10);
  fields.email = row.optional_text(11);
  fields.date_of_birth = date_column(row, 12);
  fields.gender = row.optional_text(13);
  fields.address = row.optional_text(14);
  fields.national_id = row.optional_text(15);
  fields.tin_number = row.optional_text(16);
  fields.nssf_number = row.optional_text(17);
  fields.tax_residency = row.text(18);
  fields.bank_name = row.optional_text(19);
  fields.bank_account = row.optional_text(20);
  fields.mobile_money_number = row.optional_text(21);
  fields.emergency_contact = row.optional_text(22);
  // From here on the values belong to the employee itself, not to the fields a form edits.
  employee.end_date = date_column(row, 23);
  employee.status = row.text(24);
  employee.user_id = row.optional_int64(25);
  employee.created_by = row.optional_int64(26);
  employee.updated_by = row.optional_int64(27);
  employee.created_at = row.text(28);
  employee.updated_at = row.text(29);
  return employee;
}

// A department without a parent id stands at the top of the tree.
Department department_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .name = row.text(2),
          .parent_department_id = row.optional_int64(3),
          .manager_id = row.optional_int64(4),
          .cost_centre = row.optional_text(5),
          .created_by = row.optional_int64(6),
          .updated_by = row.optional_int64(7)};
}

Position position_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .title = row.text(2),
          .department_id = row.optional_int64(3),
          .grade = row.optional_text(4),
          .description = row.optional_text(5),
          .created_by = row.optional_int64(6),
          .updated_by = row.optional_int64(7)};
}

// Both dates may be none, so a caller must allow for a contract without a start or an end.
Contract contract_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .employee_id = row.int64(1),
          .contract_type = row.optional_text(2),
          .start_date = date_column(row, 3),
          .end_date = date_column(row, 4),
          .document_path = row.optional_text(5),
          .terms = row.optional_text(6)};
}

namespace {

// Keeps "not recorded" apart from a recorded 0.
std::optional<double> optional_real(const db::Query& row, int column) {
  return row.is_null(column) ? std::nullopt : std::optional<double>(row.real(column));
}

}  // namespace

Attendance attendance_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .employee_id = row.int64(1),
          .date = date_column(row, 2),
          .clock_in = row.optional_text(3),
          .clock_out = row.optional_text(4),
          .hours_worked = optional_real(row, 5),
          .status = row.optional_text(6),
          .notes = row.optional_text(7)};
}

LeaveRequest leave_request_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .employee_id = row.int64(1),
          .leave_type_id = row.int64(2),
          .start_date = date_column(row, 3),
          .end_date = date_column(row, 4),
          .days = optional_real(row, 5),
          .reason = row.optional_text(6),
          .status = row.text(7),
          .approved_by = row.optional_int64(8),
          .approved_at = row.optional_text(9)};
}

// The amounts are read without a NULL check because LEAVE_BALANCE_COLUMNS wraps them in
// ifnull(..., 0); a query that selects the bare columns would lose that rule. The year needs its
// cast, since braces refuse to narrow 64 bits to int.
LeaveBalance leave_balance_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .employee_id = row.int64(1),
          .leave_type_id = row.int64(2),
          .year = static_cast<int>(row.int64(3)),
          .entitled = row.real(4),
          .taken = row.real(5),
          .balance = row.real(6)};
}

// An item carries no done flag of its own: whether done_at has a value is what tells.
EmployeeChecklistItem checklist_item_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .employee_id = row.int64(2),
          .kind = row.text(3),
          .sequence = row.int64(4),
          .task = row.text(5),
          .done_at = row.optional_text(6),
          .done_by = row.optional_int64(7),
          .note = row.optional_text(8),
          .created_at = row.text(9)};
}

}  // namespace tavrio::hr

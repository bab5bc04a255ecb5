/*
 * Builds the hr reports as JSON from SQL over employees, attendance, contracts, departments and
 * leave balances. Each report function binds the business, runs its query and copies columns by
 * position into named keys, so a SELECT list and its reading loop have to change together. Period
 * defaults and day arithmetic start from the local date, and days reach SQL as text written by
 * format_date. The list at the end wraps the functions in report definitions, with the permission
 * for each, and passes on whichever screen parameters the report takes.
 */
#include "app/modules/hr/reports.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/core/reports/report_values.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/module_reports.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::hr {

namespace {

using nlohmann::ordered_json;
using std::chrono::sys_days;

// Columns from the third on follow the order of kIdentifierKeys in employee_register. A null ?2
// switches the branch condition off, and the LEFT JOIN keeps employees who have no department.
constexpr std::string_view kRegisterRows =
    "SELECT e.employee_number, e.first_name || ' ' || e.last_name, d.name, e.employment_type, e.hire_date, "
    "e.national_id, e.tin_number, e.nssf_number, e.bank_name, e.bank_account, e.mobile_money_number, e.phone "
    "FROM employees e LEFT JOIN departments d ON d.id = e.department_id "
    "WHERE e.business_id = ?1 AND e.status = 'active' AND (?2 IS NULL OR e.branch_id = ?2) "
    "ORDER BY e.last_name, e.first_name, e.id";
// Days of another status, or of none, count nowhere, their hours included.
constexpr std::string_view kAttendanceRows =
    "SELECT e.employee_number, e.first_name || ' ' || e.last_name, "
    "ifnull(sum(a.status = 'present'), 0), ifnull(sum(a.status = 'absent'), 0), ifnull(sum(a.status = 'late'), 0), "
    "ifnull(sum(a.status = 'half_day'), 0), ifnull(sum(a.status = 'on_leave'), 0), "
    "total(CASE WHEN a.status IN ('present', 'absent', 'late', 'half_day', 'on_leave') "
    "THEN ifnull(a.hours_worked, 0) ELSE 0 END) "
    "FROM employees e LEFT JOIN attendance a ON a.employee_id = e.id AND a.date BETWEEN ?3 AND ?4 "
    "WHERE e.business_id = ?1 AND (?2 IS NULL OR e.branch_id = ?2) GROUP BY e.id ORDER BY e.id";
// There is no lower bound on end_date, which is how contracts already past stay in the list. The
// upper bound is text from format_date, so stored dates need the same sortable form to compare
// rightly.
constexpr std::string_view kExpiringContracts =
    "SELECT e.employee_number, e.first_name || ' ' || e.last_name, c.contract_type, c.end_date "
    "FROM contracts c JOIN employees e ON e.id = c.employee_id "
    "WHERE e.business_id = ? AND c.end_date IS NOT NULL AND c.end_date <= ? ORDER BY c.end_date, c.id";
// Counting in a subquery, not through a join and GROUP BY, gives a department without active
// employees its row with 0.
constexpr std::string_view kDepartmentHeadcounts =
    "SELECT d.name, (SELECT count(*) FROM employees e WHERE e.department_id = d.id AND e.business_id = d.business_id "
    "AND e.status = 'active') FROM departments d WHERE d.business_id = ? ORDER BY d.id";
constexpr std::string_view kActiveWithoutDepartment =
    "SELECT count(*) FROM employees WHERE business_id = ? AND status = 'active' AND department_id IS NULL";
// Both ends of the period count, and so does a joiner who has since left: someone hired and
// terminated within the period is one joiner and one leaver.
constexpr std::string_view kJoiners =
    "SELECT count(*) FROM employees WHERE business_id = ? AND hire_date BETWEEN ? AND ?";
// Needs both the terminated status and an end date in the period; an end date on an employee of
// another status is not a departure here.
constexpr std::string_view kLeavers =
    "SELECT count(*) FROM employees WHERE business_id = ? AND status = 'terminated' AND end_date BETWEEN ? AND ?";
// Someone whose end date is the first day of the period still counts at the start, because
// kLeavers counts that same day as a departure. With a start of 1 January, an end date of 1
// January is in both figures and one of 31 December is in neither.
constexpr std::string_view kHeadcountAtStart =
    "SELECT count(*) FROM employees WHERE business_id = ?1 AND hire_date < ?2 AND (end_date IS NULL OR end_date >= ?2)";

Date first_of_month(const Date& day) { return day.year() / day.month() / 1; }
Date first_of_year(const Date& day) { return day.year() / std::chrono::January / 1; }

ordered_json optional_text_json(const db::Query& row, int column) { return optional_json(row.optional_text(column)); }

// Serves the queries that take the business and then the two ends of a period, in that order.
std::int64_t count_of(db::Session& db, std::string_view sql, std::int64_t business_id, const std::string& from,
                      const std::string& to) {
  return db.scalar_int64(sql, business_id, from, to).value_or(0);
}

// Fills in what the module's reports have in common, so that an entry of the list below gives just
// its key, texts, permission and function.
ReportSpec hr_report(std::string key, std::string name, std::string description, std::string permission,
                     ReportRun run) {
  return {.key = std::move(key),
          .name = std::move(name),
          .module = "hr",
          .description = std::move(description),
          .required_permission = std::move(permission),
          .run = std::move(run)};
}

// A balance row's leave type is named only when the type is the employee's business's own.
const std::string kLeaveBalanceRows =
    "SELECT e.employee_number, e.first_name || ' ' || e.last_name, ifnull(t.name, 'Unknown'), "
    "ifnull(b.entitled, 0), ifnull(b.taken, 0), ifnull(b.balance, 0), e.id "
    "FROM leave_balances b JOIN employees e ON e.id = b.employee_id "
    "LEFT JOIN leave_types t ON t.id = b.leave_type_id AND t.business_id = e.business_id "
    "WHERE e.business_id = ?1 AND e.status = ?2 AND (?3 IS NULL OR e.branch_id = ?3) AND b.year = ?4 "
    "ORDER BY b.id";

}  // namespace

ReportResult employee_register(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> branch_id) {
  // The keys stand in the order of the query's columns, starting at its third; inserting one in
  // the middle of either list shifts every value after it.
  static constexpr std::array<const char*, 10> kIdentifierKeys{
      "department",  "employment_type", "hire_date",    "national_id",         "tin_number",
      "nssf_number", "bank_name",       "bank_account", "mobile_money_number", "phone"};
  auto rows = ordered_json::array();
  auto query = db.query(kRegisterRows, business_id, branch_id);
  while (query.next()) {
    ordered_json row;
    row["employee_number"] = optional_text_json(query, 0);
    row["name"] = query.text(1);
    // Columns 0 and 1 are the number and the name, hence the offset: key 0, "department", reads
    // column 2 and key 9, "phone", reads column 11.
    for (std::size_t key = 0; key < kIdentifierKeys.size(); ++key) {
      row[kIdentifierKeys[key]] = optional_text_json(query, static_cast<int>(key) + 2);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

ReportResult attendance_summary(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                                std::optional<Date> date_to, std::optional<std::int64_t> branch_id) {
  const auto today = local_today();
  auto rows = ordered_json::array();
  // The two ends default separately. A period that ends before it starts matches no attendance
  // day, yet the LEFT JOIN still gives every employee of the business or branch a row of zeros.
  auto query = db.query(kAttendanceRows, business_id, branch_id, format_date(date_from.value_or(first_of_month(today))),
                        format_date(date_to.value_or(today)));
  while (query.next()) {
    ordered_json row;
    row["employee_number"] = optional_text_json(query, 0);
    row["name"] = query.text(1);
    row["present"] = query.int64(2);
    row["absent"] = query.int64(3);
    row["late"] = query.int64(4);
    row["half_day"] = query.int64(5);
    row["on_leave"] = query.int64(6);
    row["hours"] = to_hundredths(query.real(7));
    rows.push_back(std::move(row));
  }
  return rows;
}

ReportResult contract_expiries(db::Session& db, std::int64_t business_id, int days) {
  // Kept as a day count, because adding days and subtracting dates needs sys_days and not a
  // year-month-day value.
  const auto today = sys_days{local_today()};
  auto rows = ordered_json::array();
  // The last day is included: with 90 days from 1 March, a contract ending on 30 May is listed and
  // one ending on 31 May is not.
  auto query = db.query(kExpiringContracts, business_id, format_date(Date{today + std::chrono::days{days}}));
  while (query.next()) {
    const auto end_date = date_column(query, 3);
    if (!end_date) continue;  // an end date that is not a date ends nothing
    ordered_json row;
    row["employee_number"] = optional_text_json(query, 0);
    row["name"] = query.text(1);
    row["contract_type"] = optional_text_json(query, 2);
    row["end_date"] = format_date(*end_date);
    // Both sides are whole days, so a contract ending today gives 0, one ending tomorrow 1 and one
    // that ended two days ago -2.
    row["days_remaining"] = (sys_days{*end_date} - today).count();
    rows.push_back(std::move(row));
  }
  return rows;
}

ReportResult headcount_by_department(db::Session& db, std::int64_t business_id) {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (auto query = db.query(kDepartmentHeadcounts, business_id); query.next();) {
    counts.emplace_back(query.text(0), query.int64(1));
  }
  // Added after the departments and before the sort, which is what puts it behind a department of
  // equal size. It is left out when everyone active has a department.
  if (const auto unassigned = db.scalar_int64(kActiveWithoutDepartment, business_id).value_or(0); unassigned > 0) {
    counts.emplace_back("Unassigned", unassigned);
  }
  // The sort has to be stable to keep department order among equals: Sales 3, Stores 5 and
  // Unassigned 3 come out as Stores, Sales, Unassigned.
  std::ranges::stable_sort(counts, std::ranges::greater{}, &std::pair<std::string, std::int64_t>::second);
  auto rows = ordered_json::array();
  for (const auto& [department, headcount] : counts) {
    ordered_json row;
    row["department"] = department;
    row["headcount"] = headcount;
    rows.push_back(std::move(row));
  }
  return rows;
}

ReportResult turnover(db::Session& db, std::int64_t business_id, std::optional<Date> date_from,
                      std::optional<Date> date_to) {
  const auto today = local_today();
  // The formatted texts serve both as query bounds and as the dates in the result, so the report
  // states exactly the period it counted.
  const auto from = format_date(date_from.value_or(first_of_year(today)));
  const auto to = format_date(date_to.value_or(today));
  const auto joiners = count_of(db, kJoiners, business_id, from, to);
  const auto leavers = count_of(db, kLeavers, business_id, from, to);
  const auto at_start = db.scalar_int64(kHeadcountAtStart, business_id, from).value_or(0);
  // The headcount at the end is derived from the start plus joiners less leavers, and the average
  // is the mean of the two. The floor of 1 avoids dividing by zero for a business with nobody on
  // its books.
  const double average = std::max(1.0, static_cast<double>(at_start + (at_start + joiners - leavers)) / 2.0);
  ordered_json result;
  result["date_from"] = from;
  result["date_to"] = to;
  result["joiners"] = joiners;
  result["leavers"] = leavers;
  // Multiplying by 1000, rounding and dividing by 10 keeps one decimal. With 20 at the start, 4
  // joiners and 2 leavers, the end is 22, the average 21, and 2 / 21 gives 95.2, rounded to 95, so
  // 9.5 percent.
  result["turnover_rate_percent"] = std::round(static_cast<double>(leavers) / average * 1000.0) / 10.0;
  return result;
}

ReportResult leave_balances_report(db::Session& db, std::int64_t business_id, std::optional<int> year,
                                   std::optional<std::int64_t> branch_id) {
  const int of_year = year.value_or(static_cast<int>(local_today().year()));
  auto rows = ordered_json::array();
  // The status is the second parameter here, which moves the branch to ?3 and the year to ?4,
  // unlike the other branch queries of these reports.
  auto query = db.query(kLeaveBalanceRows, business_id, STATUS_ACTIVE, branch_id, of_year);
  while (query.next()) {
    ordered_json row;
    row["employee_number"] = optional_json(query.optional_text(0));
    row["name"] = query.text(1);
    row["leave_type"] = query.text(2);
    row["entitled"] = to_hundredths(query.real(3));
    row["taken"] = to_hundredths(query.real(4));
    row["balance"] = to_hundredths(query.real(5));
    // Not a column for reading but a key: two employees can share a name, so rows are matched to a
    // person by this id.
    row["employee_id"] = query.int64(6);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The report screens give a period and a branch only: the leave balances are those of the current year and the
// contract window keeps its 90 days.
const std::vector<ReportSpec> MODULE_REPORTS = {
    hr_report("employee_register", "Employee Register", "Full active roster with statutory identifiers.",
              "hr.view_sensitive",
              [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                return employee_register(db, business_id, parameters.branch_id);
              }),
    hr_report("attendance_summary", "Attendance Summary",
              "Days present/absent/late/on-leave and hours per employee for a period.", "hr.view",
              [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                return attendance_summary(db, business_id, parameters.date_from, parameters.date_to,
                                          parameters.branch_id);
              }),
    hr_report("leave_balances", "Leave Balances", "Entitled/taken/remaining per employee per leave type, as at a year.",
              "hr.view",
              [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                return leave_balances_report(db, business_id, std::nullopt, parameters.branch_id);
              }),
    hr_report("contract_expiries", "Contract Expiries", "Contracts expiring within N days.", "hr.view",
              [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                return contract_expiries(db, business_id);
              }),
    hr_report("headcount_by_department", "Headcount by Department", "Active employee count per department.", "hr.view",
              [](db::Session& db, std::int64_t business_id, const ReportParameters&) {
                return headcount_by_department(db, business_id);
              }),
    hr_report("turnover", "Turnover", "Joiners, leavers, and turnover rate for a period.", "hr.view",
              [](db::Session& db, std::int64_t business_id, const ReportParameters& parameters) {
                return turnover(db, business_id, parameters.date_from, parameters.date_to);
              }),
};

}  // namespace tavrio::hr

/*
 * Stores and reads what payroll pays from: dated salary structures, and allowance and deduction
 * types with each employee's amount of them. Creating a structure closes the open one the day
 * before the new start, and the readers settle any overlap by taking the latest start. Allowances
 * and deductions share one set of templates: a ComponentTables value supplies the table and column
 * names, a mapping function builds the row, and the public functions near the end choose that
 * pair. Values are bound as parameters; only fixed text from this file is formatted into the SQL.
 */
#include "app/modules/payroll/pay_setup.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::payroll {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// structure_from_row reads these by position, 0 to 5, so the two must change together.
constexpr std::string_view kStructureColumns =
    "id, employee_id, basic_salary, pay_frequency, effective_from, effective_to";
// Each reader takes the latest to start first: of the structures it finds, that one is in force.
const std::string kOpenStructure = fmt::format(
    "SELECT {} FROM salary_structures WHERE employee_id = ? AND effective_to IS NULL "
    "ORDER BY effective_from DESC, id DESC LIMIT 1",
    kStructureColumns);
// effective_to is not set here: a structure receives its end when the next one is created.
const std::string kInsertStructure = fmt::format(
    "INSERT INTO salary_structures (employee_id, basic_salary, pay_frequency, effective_from) VALUES (?, ?, ?, ?) "
    "RETURNING {}",
    kStructureColumns);
// Sorted as the single-row readers sort, so of two structures with the same start the one with the
// higher id comes first here too.
const std::string kStructureHistory = fmt::format(
    "SELECT {} FROM salary_structures WHERE employee_id = ? ORDER BY effective_from DESC, id DESC", kStructureColumns);
// The structures overlapping a period: started by its end (the first value), not ended before its start.
const std::string kStructureOverPeriod = fmt::format(
    "SELECT {} FROM salary_structures WHERE employee_id = ? AND effective_from <= ? "
    "AND (effective_to IS NULL OR effective_to >= ?) ORDER BY effective_from DESC, id DESC LIMIT 1",
    kStructureColumns);
// The numbered parameters let the day be bound once and compared twice. Each employee's rows come
// together, latest start first, and salary_structures_in_force depends on that order.
const std::string kStructuresOfBusinessOnDay = fmt::format(
    "SELECT {} FROM salary_structures WHERE employee_id IN (SELECT id FROM employees WHERE business_id = ?1) "
    "AND effective_from <= ?2 AND (effective_to IS NULL OR effective_to >= ?2) "
    "ORDER BY employee_id, effective_from DESC, id DESC",
    kStructureColumns);

// Where one kind of pay component is kept: its types, with the flag they carry, and each employee's amounts of
// them. Identifiers only, from this file; the lists and joins below are written from them.
struct ComponentTables {
  std::string_view types;
  std::string_view flag;
  std::string_view assignments;
  // The assignments' column that points at the type; it is also the word shown in the "unknown"
  // refusal.
  std::string_view type_id;
  std::string_view listed;  // which of the types the lists show
};
// The condition "1" is true for every row, so no allowance type is left out of the lists.
constexpr ComponentTables kAllowances{.types = "allowance_types",
                                      .flag = "is_taxable",
                                      .assignments = "employee_allowances",
                                      .type_id = "allowance_type_id",
                                      .listed = "1"};
// The condition keeps statutory types out of listed_types and assigned; a lookup by id does not
// use it. It names its table because assigned places it inside a join.
constexpr ComponentTables kDeductions{.types = "deduction_types",
                                      .flag = "is_statutory",
                                      .assignments = "employee_deductions",
                                      .type_id = "deduction_type_id",
                                      .listed = "deduction_types.is_statutory = 0"};

// Qualified by their table, so that a join reads them as a single-table statement does.
std::string type_columns(const ComponentTables& kind) {
  // Seven columns in the order that allowance_type_at and deduction_type_at read them, with the
  // flag fourth for both kinds.
  return fmt::format("{0}.id, {0}.business_id, {0}.name, {0}.{1}, {0}.default_amount, {0}.created_by, {0}.updated_by",
                     kind.types, kind.flag);
}
// Five columns, which kAssignmentColumnCount below must match: in the join the type's columns
// follow these, and a wrong count would shift every field of the type.
std::string assignment_columns(const ComponentTables& kind) {
  return fmt::format("{0}.id, {0}.employee_id, {0}.{1}, {0}.amount, {0}.effective_from", kind.assignments,
                     kind.type_id);
}
// How many columns an assignment reads, where its type's columns start in a join.
constexpr int kAssignmentColumnCount = 5;

// The frequency and both dates may be null. A null effective_to marks a structure as open, and a
// null effective_from has to be tested for before it is compared.
SalaryStructure structure_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .employee_id = row.int64(1),
          .basic_salary = row.int64(2),
          .pay_frequency = row.optional_text(3),
          .effective_from = hr::date_column(row, 4),
          .effective_to = hr::date_column(row, 5)};
}

// The type's columns from column `first` on.
AllowanceType allowance_type_at(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .business_id = row.int64(first + 1),
          .name = row.text(first + 2),
          .is_taxable = row.boolean(first + 3),
          .default_amount = row.int64(first + 4),
          .created_by = row.optional_int64(first + 5),
          .updated_by = row.optional_int64(first + 6)};
}

// Same layout as allowance_type_at except for the field that receives the flag, so the templates
// below take the mapping as a parameter.
DeductionType deduction_type_at(const db::Query& row, int first) {
  return {.id = row.int64(first),
          .business_id = row.int64(first + 1),
          .name = row.text(first + 2),
          .is_statutory = row.boolean(first + 3),
          .default_amount = row.int64(first + 4),
          .created_by = row.optional_int64(first + 5),
          .updated_by = row.optional_int64(first + 6)};
}

// Column 2 is the allowance type's id or the deduction type's, depending on the tables; the layout
// is otherwise the same, so one mapping serves both kinds.
PayAssignment assignment_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .employee_id = row.int64(1),
          .type_id = row.int64(2),
          .amount = row.int64(3),
          .effective_from = hr::date_column(row, 4)};
}

template <class Row>
Row written(std::vector<Row> rows) {
  return db::only_row(std::move(rows), "a pay set-up write");
}

// The comparison is exact: a different letter case or a surrounding blank is refused.
bool is_pay_frequency(std::string_view frequency) {
  return std::ranges::find(PAY_FREQUENCIES, frequency) != PAY_FREQUENCIES.end();
}

// The open structure with the latest start, or nothing.
std::optional<SalaryStructure> open_structure(db::Session& db, std::int64_t employee_id) {
  return db::first_of(db::rows_of<SalaryStructure>(db, structure_from_row, kOpenStructure, employee_id));
}

// An equal start is also too early, since closing the open structure the day before would end it
// before it began. With one open from 1 March, a new start on 1 March is refused, while 2 March is
// accepted and leaves the old one a single day. With no open structure, or an open one without a
// start date, nothing is too early.
bool starts_too_early(const std::optional<SalaryStructure>& open, const Date& effective_from) {
  return open && open->effective_from && sys_days{effective_from} <= sys_days{*open->effective_from};
}

// The name as stored, refused when blank.
std::string required_name(std::string_view name) {
  auto stored = trimmed(name);
  if (stored.empty()) throw ValueError("name is required");
  return stored;
}

// A type's default or an assignment's monthly amount: from 0 to the largest amount.
Money checked_amount(Money amount) {
  if (amount < 0) throw ValueError("amount cannot be negative");
  require_within_pay_limit(amount);
  return amount;
}

// Builds the error and leaves the throw to the caller; for allowance_type_id and 9 the text is
// "unknown allowance_type_id: 9".
ValueError unknown(std::string_view column, std::int64_t id) {
  return ValueError(fmt::format("unknown {}: {}", column, id));
}

// A plain function pointer, from which the templates below deduce Type: passing allowance_type_at
// makes them return AllowanceType.
template <class Type>
using TypeAt = Type (*)(const db::Query&, int);

// The mapping of a row that holds the type's columns alone.
template <class Type>
auto whole_row(TypeAt<Type> type_at) {
  // The pointer is captured by value, so the mapping stays valid after this function returns.
  return [type_at](const db::Query& row) { return type_at(row, 0); };
}

// A type of another business gives nothing, exactly as an id that does not exist, so a caller
// cannot tell the two apart.
template <class Type>
std::optional<Type> find_type(db::Session& db, const ComponentTables& kind, TypeAt<Type> type_at,
                              std::int64_t business_id, std::int64_t type_id) {
  return db::first_of(db::rows_of<Type>(
      db, whole_row(type_at),
      fmt::format("SELECT {} FROM {} WHERE id = ? AND business_id = ?", type_columns(kind), kind.types), type_id,
      business_id));
}

// NOCASE sorts "bonus" next to "Bonus" instead of after all the capitals, and the id fixes the
// order of names that compare equal.
template <class Type>
std::vector<Type> listed_types(db::Session& db, const ComponentTables& kind, TypeAt<Type> type_at,
                               std::int64_t business_id) {
  return db::rows_of<Type>(
      db, whole_row(type_at),
      fmt::format("SELECT {} FROM {} WHERE business_id = ? AND {} ORDER BY name COLLATE NOCASE, id", type_columns(kind),
                  kind.types, kind.listed),
      business_id);
}

// Name and amount are checked before the statement runs, so a refusal leaves no row behind. The
// acting user is stored both as creator and as last to update.
template <class Type>
Type insert_type(db::Session& db, const ComponentTables& kind, TypeAt<Type> type_at, std::int64_t business_id,
                 std::string_view name, bool flag, Money default_amount, const User& acting) {
  const auto stored_name = required_name(name);
  const auto stored_amount = checked_amount(default_amount);
  return written(
      db::rows_of<Type>(db, whole_row(type_at),
                        fmt::format("INSERT INTO {0} (business_id, name, {1}, default_amount, created_by, updated_by) "
                                    "VALUES (?, ?, ?, ?, ?, ?) RETURNING {2}",
                                    kind.types, kind.flag, type_columns(kind)),
                        business_id, stored_name, flag, stored_amount, acting.id, acting.id));
}

// Replaces the name, the default and, when given, the flag of a type of the acting user's business.
template <class Type>
Type update_type(db::Session& db, const ComponentTables& kind, TypeAt<Type> type_at, std::int64_t type_id,
                 std::string_view name, std::optional<bool> flag, Money default_amount, const User& acting) {
  // This lookup is what ties the update to the acting user's business: the UPDATE below filters by
  // id alone, so the check has to come first.
  if (!find_type(db, kind, type_at, acting.business_id, type_id)) throw unknown(kind.type_id, type_id);
  const auto stored_name = required_name(name);
  const auto stored_amount = checked_amount(default_amount);
  // A flag that is not given is bound as null, and coalesce then keeps the stored one. created_by
  // is not in the list, so the creator survives each update.
  return written(db::rows_of<Type>(
      db, whole_row(type_at),
      fmt::format("UPDATE {0} SET name = ?, {1} = coalesce(?, {1}), default_amount = ?, updated_by = ?, "
                  "updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {2}",
                  kind.types, kind.flag, type_columns(kind)),
      stored_name, flag, stored_amount, acting.id, type_id));
}

// Inserts the employee's row of the type, or replaces only its amount: the unique index on the pair keeps one row
// however many requests assign it at once.
PayAssignment assign(db::Session& db, const ComponentTables& kind, std::int64_t employee_id, std::int64_t type_id,
                     Money amount) {
  // Assigning 50,000 and later 60,000 leaves one row with 60,000 and the date of the first
  // assignment, because the conflict branch sets the amount alone. SQLite rejects the ON CONFLICT
  // clause unless a unique index covers exactly employee_id and the type's column, so that index
  // has to stay.
  const auto stored_amount = checked_amount(amount);
  return written(db::rows_of<PayAssignment>(
      db, assignment_from_row,
      fmt::format("INSERT INTO {0} (employee_id, {1}, amount, effective_from) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (employee_id, {1}) DO UPDATE SET amount = excluded.amount RETURNING {2}",
                  kind.assignments, kind.type_id, assignment_columns(kind)),
      employee_id, type_id, stored_amount, format_date(local_today())));
}

// Removing an amount the employee does not have matches no row and passes quietly. The type itself
// stays, for other employees and for a later assignment.
void remove(db::Session& db, const ComponentTables& kind, std::int64_t employee_id, std::int64_t type_id) {
  db.execute(fmt::format("DELETE FROM {} WHERE employee_id = ? AND {} = ?", kind.assignments, kind.type_id),
             employee_id, type_id);
}

// Each joined row holds the assignment in columns 0 to 4 and its type from column 5 on. The filter
// and the sort are those of listed_types, so an employee's amounts appear in the same order as the
// types do.
template <class Type>
std::vector<Assigned<Type>> assigned(db::Session& db, const ComponentTables& kind, TypeAt<Type> type_at,
                                     std::int64_t employee_id) {
  return db::rows_of<Assigned<Type>>(
      db,
      [type_at](const db::Query& row) {
        return Assigned<Type>{.assignment = assignment_from_row(row), .type = type_at(row, kAssignmentColumnCount)};
      },
      fmt::format("SELECT {0}, {1} FROM {2} JOIN {3} ON {3}.id = {2}.{4} WHERE {2}.employee_id = ? AND {5} "
                  "ORDER BY {3}.name COLLATE NOCASE, {3}.id",
                  assignment_columns(kind), type_columns(kind), kind.assignments, kind.types, kind.type_id,
                  kind.listed),
      employee_id);
}

}  // namespace

// Tests the upper bound only: 999,999,999,999 passes and 1,000,000,000,000 is refused, but a
// negative amount passes too, so callers that need a lower bound test it themselves.
void require_within_pay_limit(Money amount) {
  if (amount > LARGEST_PAYROLL_AMOUNT) throw ValueError("amount is too large");
}

// ---- Salary structures

SalaryStructure create_salary_structure(db::Session& db, std::int64_t employee_id, Money basic_salary,
                                        std::string_view pay_frequency, const Date& effective_from) {
  if (basic_salary < 0) throw ValueError("basic_salary cannot be negative");
  require_within_pay_limit(basic_salary);
  if (!is_pay_frequency(pay_frequency)) {
    throw ValueError(fmt::format("pay_frequency must be one of {}", fmt::join(PAY_FREQUENCIES, ", ")));
  }
  // Read before the insert: the new row is open as well and starts later, so afterwards it would
  // be found in place of the one to close.
  const auto open = open_structure(db, employee_id);
  if (starts_too_early(open, effective_from)) {
    throw ValueError("a new salary structure must take effect after the currently open one's own effective date");
  }
  if (open) {
    // A new start on 1 July ends the old structure on 30 June, so the two neither overlap nor
    // leave a gap. The step goes through sys_days because year_month_day has no arithmetic in
    // days.
    db.execute("UPDATE salary_structures SET effective_to = ? WHERE id = ?",
               format_date(Date{sys_days{effective_from} - days{1}}), open->id);
  }
  return written(db::rows_of<SalaryStructure>(db, structure_from_row, kInsertStructure, employee_id, basic_salary,
                                              pay_frequency, format_date(effective_from)));
}

std::vector<SalaryStructure> salary_structure_history(db::Session& db, std::int64_t employee_id) {
  return db::rows_of<SalaryStructure>(db, structure_from_row, kStructureHistory, employee_id);
}

std::optional<SalaryStructure> current_salary_structure(db::Session& db, std::int64_t employee_id,
                                                        const Date& period_start, const Date& period_end) {
  // The end of the period is bound first, as the query expects. When the salary changes inside the
  // period the later structure counts for all of it: if one ends on 14 June and the next starts on
  // 15 June, June is read with the second.
  return db::first_of(db::rows_of<SalaryStructure>(db, structure_from_row, kStructureOverPeriod, employee_id,
                                                   format_date(period_end), format_date(period_start)));
}

std::map<std::int64_t, SalaryStructure> salary_structures_in_force(db::Session& db, std::int64_t business_id,
                                                                   const Date& day) {
  std::map<std::int64_t, SalaryStructure> in_force;
  for (auto& structure : db::rows_of<SalaryStructure>(db, structure_from_row, kStructuresOfBusinessOnDay, business_id,
                                                      format_date(day))) {
    // try_emplace keeps the first row seen for an employee, the one with the latest start, and
    // ignores the others; overwriting instead would leave the earliest. An employee with no
    // structure on that day has no entry.
    in_force.try_emplace(structure.employee_id, std::move(structure));
  }
  return in_force;
}

// ---- Allowance and deduction types

AllowanceType create_allowance_type(db::Session& db, std::int64_t business_id, std::string_view name, bool is_taxable,
                                    Money default_amount, const User& acting) {
  return insert_type(db, kAllowances, allowance_type_at, business_id, name, is_taxable, default_amount, acting);
}

// The business is taken from the acting user, not from a parameter. The taxable flag is replaced
// on every update, so callers pass the current value to keep it.
AllowanceType update_allowance_type(db::Session& db, std::int64_t allowance_type_id, std::string_view name,
                                    bool is_taxable, Money default_amount, const User& acting) {
  return update_type(db, kAllowances, allowance_type_at, allowance_type_id, name, is_taxable, default_amount, acting);
}

std::vector<AllowanceType> list_allowance_types(db::Session& db, std::int64_t business_id) {
  return listed_types(db, kAllowances, allowance_type_at, business_id);
}

std::optional<AllowanceType> find_allowance_type(db::Session& db, std::int64_t business_id,
                                                 std::int64_t allowance_type_id) {
  return find_type(db, kAllowances, allowance_type_at, business_id, allowance_type_id);
}

DeductionType create_deduction_type(db::Session& db, std::int64_t business_id, std::string_view name,
                                    Money default_amount, const User& acting) {
  // The flag is fixed to false: a type created here is not statutory, and therefore appears in the
  // lists and among an employee's deductions.
  return insert_type(db, kDeductions, deduction_type_at, business_id, name, false, default_amount, acting);
}

DeductionType update_deduction_type(db::Session& db, std::int64_t deduction_type_id, std::string_view name,
                                    Money default_amount, const User& acting) {
  // Passing no flag leaves is_statutory as stored, so an update cannot make a type statutory or
  // take that away.
  return update_type(db, kDeductions, deduction_type_at, deduction_type_id, name, std::nullopt, default_amount, acting);
}

std::vector<DeductionType> list_deduction_types(db::Session& db, std::int64_t business_id) {
  return listed_types(db, kDeductions, deduction_type_at, business_id);
}

std::optional<DeductionType> find_deduction_type(db::Session& db, std::int64_t business_id,
                                                 std::int64_t deduction_type_id) {
  return find_type(db, kDeductions, deduction_type_at, business_id, deduction_type_id);
}

// ---- Each employee's amounts

EmployeeAllowance assign_allowance(db::Session& db, std::int64_t employee_id, std::int64_t allowance_type_id,
                                   Money amount) {
  return assign(db, kAllowances, employee_id, allowance_type_id, amount);
}

EmployeeDeduction assign_deduction(db::Session& db, std::int64_t employee_id, std::int64_t deduction_type_id,
                                   Money amount) {
  return assign(db, kDeductions, employee_id, deduction_type_id, amount);
}

void remove_allowance(db::Session& db, std::int64_t employee_id, std::int64_t allowance_type_id) {
  remove(db, kAllowances, employee_id, allowance_type_id);
}

void remove_deduction(db::Session& db, std::int64_t employee_id, std::int64_t deduction_type_id) {
  remove(db, kDeductions, employee_id, deduction_type_id);
}

std::vector<AssignedAllowance> employee_allowances(db::Session& db, std::int64_t employee_id) {
  return assigned(db, kAllowances, allowance_type_at, employee_id);
}

// The condition in kDeductions drops amounts of statutory types, so a caller that adds up these
// rows does not count such a type among the other deductions.
std::vector<AssignedDeduction> employee_deductions(db::Session& db, std::int64_t employee_id) {
  return assigned(db, kDeductions, deduction_type_at, employee_id);
}

}  // namespace tavrio::payroll

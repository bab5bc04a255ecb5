#pragma once
// What each employee is paid: a dated chain of basic salaries with their pay frequency, and the business's
// allowance and deduction types with each employee's monthly amount of them. The callers have already found the
// employee and the types within the acting business. Writers add in the caller's write transaction and never
// commit; a refusal is a ValueError carrying the sentence the screens show, raised before anything is written.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/money.hpp"
#include "app/core/access/tables.hpp"
#include "app/modules/payroll/amounts.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::payroll {

using Date = std::chrono::year_month_day;

inline constexpr std::string_view MONTHLY = "monthly";
inline constexpr std::string_view WEEKLY = "weekly";
inline constexpr std::string_view DAILY = "daily";
inline constexpr std::array<std::string_view, 3> PAY_FREQUENCIES = {MONTHLY, WEEKLY, DAILY};

// Pay for one unit of the frequency (a month, a week or a day) from `effective_from` to `effective_to`.
struct SalaryStructure {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  Money basic_salary = 0;
  std::optional<std::string> pay_frequency;
  std::optional<Date> effective_from;
  std::optional<Date> effective_to;  // none on the open structure
};

struct AllowanceType {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string name;
  bool is_taxable = true;
  Money default_amount = 0;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
};

struct DeductionType {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string name;
  bool is_statutory = false;
  Money default_amount = 0;
  std::optional<std::int64_t> created_by;
  std::optional<std::int64_t> updated_by;
};

// One employee's monthly amount of one allowance or deduction type.
struct PayAssignment {
  std::int64_t id = 0;
  std::int64_t employee_id = 0;
  std::int64_t type_id = 0;
  Money amount = 0;
  std::optional<Date> effective_from;  // the day the type was first assigned
};
using EmployeeAllowance = PayAssignment;
using EmployeeDeduction = PayAssignment;

template <class Type>
struct Assigned {
  PayAssignment assignment;
  Type type;
};
using AssignedAllowance = Assigned<AllowanceType>;
using AssignedDeduction = Assigned<DeductionType>;

// ---- Salary structures

// Adds an open structure from the day, closing the open one the day before. Refuses, in this order, a negative or
// too large salary, a frequency other than the three, and a day on or before the open structure's own start.
SalaryStructure create_salary_structure(db::Session& db, std::int64_t employee_id, Money basic_salary,
                                        std::string_view pay_frequency, const Date& effective_from);

// All of the employee's structures, the latest start first.
[[nodiscard]] std::vector<SalaryStructure> salary_structure_history(db::Session& db, std::int64_t employee_id);

// The structure in force during the period (both ends included): of those that overlap it, the latest to start.
[[nodiscard]] std::optional<SalaryStructure> current_salary_structure(db::Session& db, std::int64_t employee_id,
                                                                      const Date& period_start, const Date& period_end);

// The structure each of the business's employees is paid by on the day (as current_salary_structure over that one
// day), by employee; an employee with none is not in it. One query for a whole list of employees.
[[nodiscard]] std::map<std::int64_t, SalaryStructure> salary_structures_in_force(db::Session& db,
                                                                                 std::int64_t business_id,
                                                                                 const Date& day);

// ---- Allowance and deduction types
//
// A type's writes refuse a blank name and a default amount below 0 or above the largest; the name is stored
// trimmed, and the acting user as its creator or last editor.

AllowanceType create_allowance_type(db::Session& db, std::int64_t business_id, std::string_view name, bool is_taxable,
                                    Money default_amount, const User& acting);
// Refuses a type that is not one of the acting user's business.
AllowanceType update_allowance_type(db::Session& db, std::int64_t allowance_type_id, std::string_view name,
                                    bool is_taxable, Money default_amount, const User& acting);
// The business's types by name.
[[nodiscard]] std::vector<AllowanceType> list_allowance_types(db::Session& db, std::int64_t business_id);
// The type within the business, or nothing.
[[nodiscard]] std::optional<AllowanceType> find_allowance_type(db::Session& db, std::int64_t business_id,
                                                               std::int64_t allowance_type_id);

// A new type is never statutory, and an edit leaves that as it is.
DeductionType create_deduction_type(db::Session& db, std::int64_t business_id, std::string_view name,
                                    Money default_amount, const User& acting);
DeductionType update_deduction_type(db::Session& db, std::int64_t deduction_type_id, std::string_view name,
                                    Money default_amount, const User& acting);
// The business's types that are not statutory, by name.
[[nodiscard]] std::vector<DeductionType> list_deduction_types(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::optional<DeductionType> find_deduction_type(db::Session& db, std::int64_t business_id,
                                                               std::int64_t deduction_type_id);

// ---- Each employee's amounts

// Sets the employee's monthly amount of the type, refusing one below 0 or above the largest; the day of the first
// assignment (the business's today) is kept.
EmployeeAllowance assign_allowance(db::Session& db, std::int64_t employee_id, std::int64_t allowance_type_id,
                                   Money amount);
EmployeeDeduction assign_deduction(db::Session& db, std::int64_t employee_id, std::int64_t deduction_type_id,
                                   Money amount);

// Takes the type away from the employee; a type the employee does not have is no error.
void remove_allowance(db::Session& db, std::int64_t employee_id, std::int64_t allowance_type_id);
void remove_deduction(db::Session& db, std::int64_t employee_id, std::int64_t deduction_type_id);

// The employee's assignments with their types, by type name; statutory deduction types left out.
[[nodiscard]] std::vector<AssignedAllowance> employee_allowances(db::Session& db, std::int64_t employee_id);
[[nodiscard]] std::vector<AssignedDeduction> employee_deductions(db::Session& db, std::int64_t employee_id);

// Refuses an amount above LARGEST_PAYROLL_AMOUNT with "amount is too large".
void require_within_pay_limit(Money amount);

}  // namespace tavrio::payroll

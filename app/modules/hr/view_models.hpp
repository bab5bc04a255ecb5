#pragma once
// What the hr pages show of the people of the business: the employee list's query, the rows of the profile's
// tabs, and plain JSON view models with their values already in words (labels, not codes; days as people read
// them, instants on the business's clock).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/access/tables.hpp"
#include "app/modules/hr/checklists.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

// ---- Fields of the record

// An optional text field of the record, by its form name.
struct OptionalTextField {
  std::string_view name;
  std::optional<std::string> EmployeeFields::*member;
};

// The statutory and payment identifiers: shown, and sent to a form, only to holders of "hr.view_sensitive".
inline constexpr std::array<OptionalTextField, 6> SENSITIVE_FIELDS{{
    {"national_id", &EmployeeFields::national_id},
    {"tin_number", &EmployeeFields::tin_number},
    {"nssf_number", &EmployeeFields::nssf_number},
    {"bank_name", &EmployeeFields::bank_name},
    {"bank_account", &EmployeeFields::bank_account},
    {"mobile_money_number", &EmployeeFields::mobile_money_number},
}};

// The other optional texts, taken as typed (the phone has a rule of its own).
inline constexpr std::array<OptionalTextField, 4> PLAIN_TEXT_FIELDS{{
    {"email", &EmployeeFields::email},
    {"gender", &EmployeeFields::gender},
    {"address", &EmployeeFields::address},
    {"emergency_contact", &EmployeeFields::emergency_contact},
}};

// Why an employment ends, in the order the termination form offers them.
inline constexpr std::array<std::string_view, 6> TERMINATION_REASONS{"resignation", "contract_end", "dismissal",
                                                                     "redundancy",  "retirement",   "death"};

// ---- Words for codes

[[nodiscard]] std::string employment_type_words(std::string_view code);
[[nodiscard]] std::string tax_residency_words(std::string_view code);
// "Active", "Terminated", "On leave".
[[nodiscard]] std::string employee_status_words(std::string_view code);

// ---- The employee list

inline constexpr std::int64_t EMPLOYEE_LIST_LIMIT = 500;

struct EmployeeListFilter {
  std::string q{};       // trimmed; "%" and "_" match as LIKE wildcards
  std::string status{};  // "" for every status
  std::optional<std::int64_t> department_id{};
  std::optional<std::int64_t> branch_id{};
};

// The business's employees the filter keeps, by last name, then first name; at most EMPLOYEE_LIST_LIMIT. The text
// is looked for in the number, the names, the phone and the national id.
[[nodiscard]] std::vector<Employee> employee_list(db::Session& db, std::int64_t business_id,
                                                  const EmployeeListFilter& filter);

// ---- View models

// Names by id, for showing a record's department, position, branch or user.
using NamesById = std::map<std::int64_t, std::string>;

// The name of the id, or "" for no id or one the names lack.
[[nodiscard]] std::string name_of(const NamesById& names, const std::optional<std::int64_t>& id);

// The employee as the pages show it; the sensitive identifiers only when asked for.
[[nodiscard]] nlohmann::json employee_json(const Employee& employee, bool with_sensitive);

// "Grace Achieng": the first name, then the last.
[[nodiscard]] std::string full_name(const Employee& employee);

// The names of the business's departments, positions and branches, for showing them on the list's rows.
struct OrganisationNames {
  NamesById departments;
  NamesById positions;
  NamesById branches;
};
[[nodiscard]] OrganisationNames organisation_names(db::Session& db, std::int64_t business_id);

// One row of the employee list: only what the list shows, on one level, since the list draws up to 500 of them.
[[nodiscard]] nlohmann::json employee_list_row(const Employee& employee, const OrganisationNames& names);

// What the form's inputs hold for the record: every field by name, as text (dates ISO, ids as numbers' text). The
// sensitive identifiers are empty unless asked for.
[[nodiscard]] nlohmann::json form_values(const EmployeeFields& fields, bool with_sensitive);

// The choices of a select, {id, name, selected}.
[[nodiscard]] nlohmann::json choices(const NamesById& names, std::optional<std::int64_t> selected);
// The choices of a select of codes, {value, label, selected}.
[[nodiscard]] nlohmann::json code_choices(const std::vector<std::pair<std::string, std::string>>& codes_and_words,
                                          std::string_view selected);
[[nodiscard]] nlohmann::json employment_type_choices(std::string_view selected);
[[nodiscard]] nlohmann::json tax_residency_choices(std::string_view selected);

[[nodiscard]] NamesById department_names(db::Session& db, std::int64_t business_id);
[[nodiscard]] NamesById position_names(db::Session& db, std::int64_t business_id);
[[nodiscard]] NamesById branch_names(db::Session& db, std::int64_t business_id);
// Every user of the business by their names, for saying who did what.
[[nodiscard]] NamesById user_names(db::Session& db, std::int64_t business_id);

// ---- The profile's tabs

// The employee's leave requests, latest start first, with their type's name.
[[nodiscard]] nlohmann::json leave_request_rows(db::Session& db, std::int64_t employee_id);
// The rows of the leave-balances report of the business for this year that are the employee's own.
[[nodiscard]] nlohmann::json own_leave_balance_rows(db::Session& db, std::int64_t business_id,
                                                    std::int64_t employee_id);
// The employee's attendance dated on or after the day, latest first; clock times on the business's clock.
[[nodiscard]] nlohmann::json attendance_rows(db::Session& db, std::int64_t employee_id, Date since);
// The employee's disciplinary records, latest incident first.
[[nodiscard]] nlohmann::json disciplinary_rows(db::Session& db, std::int64_t employee_id, const NamesById& users);
// The employee's contracts, latest start first.
[[nodiscard]] nlohmann::json contract_rows(db::Session& db, std::int64_t employee_id);

[[nodiscard]] nlohmann::json checklist_items_json(const std::vector<EmployeeChecklistItem>& items,
                                                  const NamesById& users);
[[nodiscard]] nlohmann::json checklist_summary_json(const ChecklistSummary& summary);

// "27 Dec 2026", or "" for no day.
[[nodiscard]] std::string shown_day(const std::optional<Date>& day);
// The same, or null for no day.
[[nodiscard]] nlohmann::json shown_day_or_null(const std::optional<Date>& day);

}  // namespace tavrio::hr

#pragma once
// The onboarding and offboarding checklists: a default list of practical steps opened once per employee (at
// creation and at termination), tasks HR may append, and ticks that record who did a task and when. The tasks are
// reminders for people; the one fact checked here is whether a leaver's user account can still sign in. The
// writers add and flush; the caller commits. Rows are never deleted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/tables.hpp"
#include "app/modules/hr/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

inline constexpr std::string_view ONBOARDING = "onboarding";
inline constexpr std::string_view OFFBOARDING = "offboarding";
inline constexpr std::array<std::string_view, 2> KINDS{ONBOARDING, OFFBOARDING};

inline constexpr std::array<std::string_view, 8> ONBOARDING_TASKS{
    "Signed contract and job description on file",
    "National ID copy and next-of-kin details recorded",
    "TIN and NSSF number recorded (statutory tab)",
    "Bank or mobile money details for payroll recorded",
    "Salary structure set and effective from the start date",
    "Leave entitlement and balances opened",
    "System user created and linked, with the right role",
    "Induction: safety, till and cash handling rules explained",
};

inline constexpr std::array<std::string_view, 8> OFFBOARDING_TASKS{
    "Resignation or termination letter and reason on file",
    "Untaken leave computed; payment in lieu included in the final pay",
    "Final payroll run calculated, approved and paid",
    "Loans and advances recovered or written off with approval",
    "Company property returned (keys, phone, laptop, uniform, stock)",
    "System user account disabled and till sessions revoked",
    "Handover of customers, suppliers and open jobs recorded",
    "NSSF and PAYE final schedules include the leaver",
};

// The kind's list of the employee, in sequence order. The first opening writes the kind's default tasks
// (sequence 1, 2, 3 and so on); any later one returns the rows there are and writes nothing. An unknown kind is
// refused.
std::vector<EmployeeChecklistItem> open_checklist(db::Session& db, const Employee& employee, std::string_view kind);

// The kind's rows of the employee, by sequence, then id.
[[nodiscard]] std::vector<EmployeeChecklistItem> items_for(db::Session& db, std::int64_t employee_id,
                                                           std::string_view kind);

// A task of HR's own after the kind's existing rows (sequence: their number plus 1). An unknown kind and a task
// of only blanks are refused.
EmployeeChecklistItem add_task(db::Session& db, const Employee& employee, std::string_view kind,
                               std::string_view task);

// Ticks the row (now, in UTC, by the user) or clears the tick (both who and when). A given note, also an empty
// one, replaces the stored one, trimmed, an empty result clearing it; no note leaves it as it is.
EmployeeChecklistItem set_done(db::Session& db, const EmployeeChecklistItem& item, bool done, const User& user,
                               const std::optional<std::string>& note = std::nullopt);

struct ChecklistSummary {
  std::string kind;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t open = 0;
  bool complete = false;  // at least one row, and every row done
};
[[nodiscard]] ChecklistSummary summary(db::Session& db, std::int64_t employee_id, std::string_view kind);

// What the offboarding list warns about: a linked user account that is still active.
[[nodiscard]] std::vector<std::string> offboarding_warnings(db::Session& db, const Employee& employee);

}  // namespace tavrio::hr

#pragma once
// The kinds of leave of a business ("Annual leave", 21 days a year, paid): read for the forms and lists, and saved
// from the leave-type form. Names are unique within a business ignoring case. Writers add in the caller's write
// transaction and never commit; a refusal is a ValueError carrying the sentence the form shows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::hr {

struct LeaveType {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string name;
  std::optional<int> days_per_year;  // none: it never accrues
  bool is_paid = true;
  bool carries_forward = false;
};

// What the form sets on a type.
struct LeaveTypeFields {
  std::string name;
  int days_per_year = 0;
  bool is_paid = false;
  bool carries_forward = false;
};

inline constexpr int MOST_LEAVE_DAYS_PER_YEAR = 366;

// The business's leave types by name.
[[nodiscard]] std::vector<LeaveType> leave_types_of(db::Session& db, std::int64_t business_id);
// The type within the business, or nothing.
[[nodiscard]] std::optional<LeaveType> find_leave_type(db::Session& db, std::int64_t business_id,
                                                       std::int64_t leave_type_id);

// Creates a type of the acting user's business, or changes `existing` (a type of that business), audited as
// "create" or "update". Refuses a blank name and the name of another of the business's types in any letter case.
LeaveType save_leave_type(db::Session& db, const std::optional<LeaveType>& existing, const LeaveTypeFields& fields,
                          const User& acting);

}  // namespace tavrio::hr

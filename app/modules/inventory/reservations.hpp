#pragma once
// Stock held for jobs, and the material issued to them.
//
// A reservation holds a quantity of one product at one branch for one job without moving it: the stock stays on
// the shelf but is no longer available to other jobs. A material issue takes stock out for a job with one
// "job_issue" movement, consumes the job's own reservations oldest first, may also draw unreserved stock, never
// stock reserved for another job, and stays open until the employee who received the goods acknowledges them.
// Each position's reserved_quantity caches the outstanding quantity of its active reservations, and every
// operation here leaves it equal to that sum.
//
// Every operation runs in the caller's write transaction and never commits. Bad input or state is refused with a
// ValueError; a record of another business, or the wrong person, with a PermissionRefused.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/core/access/tables.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::inventory {

// A refusal for who is asking rather than for what is asked; a screen answers it 403.
class PermissionRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* RESERVATION_ACTIVE = "active";
inline constexpr const char* RESERVATION_CONSUMED = "consumed";
inline constexpr const char* RESERVATION_RELEASED = "released";
inline constexpr const char* ISSUE_PENDING = "acknowledgement_pending";
inline constexpr const char* ISSUE_ACKNOWLEDGED = "acknowledged";

struct StockReservation {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t branch_id = 0;
  std::int64_t product_id = 0;
  std::int64_t job_id = 0;
  std::int64_t quantity = 0;
  std::int64_t consumed_quantity = 0;
  std::string status;
  std::optional<std::int64_t> released_by;
  std::optional<std::string> released_at;
  std::optional<std::int64_t> created_by;

  [[nodiscard]] std::int64_t outstanding() const { return quantity - consumed_quantity; }
};

struct MaterialIssue {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::int64_t branch_id = 0;
  std::string issue_number;
  std::int64_t job_id = 0;
  std::int64_t employee_id = 0;
  std::string purpose;
  std::string status;
  std::optional<std::int64_t> acknowledged_by;
  std::optional<std::string> acknowledged_at;
  std::optional<std::int64_t> created_by;
};

// The position's stock less the outstanding quantity of the active reservations there; may be negative.
[[nodiscard]] std::int64_t available_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id);

// Holds `quantity` of the product at the branch for the job. Refuses a quantity of 0 or less ("reservation
// quantity must be positive") and one above the available stock ("insufficient available stock for this
// reservation"). Moves no stock.
StockReservation reserve_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id, std::int64_t quantity,
                               std::int64_t job_id, const User& user);

// Releases an active reservation, its outstanding quantity available again at once. Refuses one that does not
// exist ("stock reservation not found"), one of another business (PermissionRefused "stock reservation belongs
// to another business") and one not active ("only active reservations can be released").
StockReservation release_reservation(db::Session& db, std::int64_t reservation_id, const User& user);

// Issues `quantity` of the product to the job, received by the employee, from the user's own branch or, for a
// user of all branches, the employee's ("a branch is required to issue job material" with neither). Numbered
// "material_issue" at that branch; one "job_issue" at the average cost; the job's reservations consumed oldest
// first and an item written for each part, the unreserved remainder an item of its own. Refuses a quantity of 0
// or less ("issue quantity must be positive"), a blank purpose ("a material issue requires a purpose") and more
// than the stock less what other jobs hold ("requested material is reserved for a different job").
MaterialIssue issue_material(db::Session& db, std::int64_t product_id, std::int64_t quantity, std::int64_t job_id,
                             std::int64_t employee_id, const std::string& purpose, const User& user);

// The receiving employee's acknowledgement. Refuses an issue that does not exist ("material issue not found"),
// one of another business (PermissionRefused "material issue belongs to another business"), a user who is not
// the issue's employee (PermissionRefused "only the receiving person can acknowledge this issue") and an issue
// already acknowledged ("material issue is already acknowledged").
MaterialIssue acknowledge_issue(db::Session& db, std::int64_t issue_id, const User& user);

// The sum of the outstanding quantities of the active reservations of the product at the branch; 0 without any.
[[nodiscard]] std::int64_t _active_reserved_quantity(db::Session& db, std::int64_t product_id, std::int64_t branch_id);

// Writes that sum into the position's reserved_quantity; nothing when there is no position.
void _sync_reserved_quantity(db::Session& db, std::int64_t product_id, std::int64_t branch_id);

// The branch an issue is made from: the user's own, else the receiving employee's; refused without either.
[[nodiscard]] std::int64_t _issue_branch_id(db::Session& db, const User& user, std::int64_t employee_id);

}  // namespace tavrio::inventory

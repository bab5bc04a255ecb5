/*
 * Sets stock aside for jobs and hands it out to employees on numbered issues, which the recipient
 * then acknowledges. A reservation moves no stock: it lowers what others can take until it is
 * released or used up. An issue writes a header, one stock movement and its items, and draws down
 * the job's own reservations. inventory.reserved_quantity is a stored copy of the sum over active
 * reservations, recomputed after each change to them. These functions begin and commit no
 * transaction themselves, so the several writes of one call hold together only if the surrounding
 * session provides for it.
 */
#include "app/modules/inventory/reservations.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/organisation/sequences.hpp"
#include "app/db/session.hpp"
#include "app/modules/inventory/stock.hpp"

namespace tavrio::inventory {

namespace {

constexpr std::string_view kSequenceKey = "material_issue";

// reservation_from_row reads these by position, so a column added in the middle would shift the
// fields after it.
constexpr std::string_view kReservationColumns =
    "id, business_id, branch_id, product_id, job_id, quantity, consumed_quantity, status, released_by, released_at, "
    "created_by";
// Tied in the same way to the positions in issue_from_row.
constexpr std::string_view kIssueColumns =
    "id, business_id, branch_id, issue_number, job_id, employee_id, purpose, status, acknowledged_by, "
    "acknowledged_at, created_by";

// Only the part not yet consumed still holds stock: a reservation of 10 with 4 consumed counts as
// 6. Released and used-up reservations drop out through their status. SUM over no rows is NULL,
// hence the COALESCE.
constexpr std::string_view kActiveReserved =
    "SELECT COALESCE(SUM(quantity - consumed_quantity), 0) FROM stock_reservations "
    "WHERE product_id = ? AND branch_id = ? AND status = 'active'";
// Overwrites the stored figure instead of adding to it, so an earlier deviation does not carry on.
// Without an inventory row for the product and branch, nothing is updated.
constexpr std::string_view kSyncReserved =
    "UPDATE inventory SET reserved_quantity = ?, updated_at = ? WHERE product_id = ? AND branch_id = ?";
// Status and consumed quantity are not given, so a new row takes the table's defaults;
// reserve_stock reads the row back to return them.
constexpr std::string_view kInsertReservation =
    "INSERT INTO stock_reservations (business_id, branch_id, product_id, job_id, quantity, created_by, updated_by) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// ?1 and ?2 each serve two columns, so the release and the update carry the same user and time.
// consumed_quantity is left alone, which keeps the record of what was issued before the release.
constexpr std::string_view kRelease =
    "UPDATE stock_reservations SET status = 'released', released_by = ?1, released_at = ?2, updated_by = ?1, "
    "updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kConsume =
    "UPDATE stock_reservations SET consumed_quantity = ?1, status = ?2, updated_by = ?3, updated_at = ?4 "
    "WHERE id = ?5";
constexpr std::string_view kInsertIssue =
    "INSERT INTO material_issues (business_id, branch_id, issue_number, job_id, employee_id, purpose, created_by, "
    "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view kInsertIssueItem =
    "INSERT INTO material_issue_items (issue_id, product_id, quantity, reservation_id, stock_movement_id) "
    "VALUES (?, ?, ?, ?, ?)";
constexpr std::string_view kAcknowledge =
    "UPDATE material_issues SET status = 'acknowledged', acknowledged_by = ?1, acknowledged_at = ?2, "
    "updated_by = ?1, updated_at = ?2 WHERE id = ?3";
constexpr std::string_view kEmployeeBranch = "SELECT branch_id FROM employees WHERE id = ? AND business_id = ?";
// If several employee records name the same user, the one with the lowest id decides.
constexpr std::string_view kEmployeeOfUser =
    "SELECT id FROM employees WHERE user_id = ? AND business_id = ? ORDER BY id LIMIT 1";

StockReservation reservation_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .branch_id = row.int64(2),
          .product_id = row.int64(3),
          .job_id = row.int64(4),
          .quantity = row.int64(5),
          .consumed_quantity = row.int64(6),
          .status = row.text(7),
          .released_by = row.optional_int64(8),
          .released_at = row.optional_text(9),
          .created_by = row.optional_int64(10)};
}

MaterialIssue issue_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .branch_id = row.int64(2),
          .issue_number = row.text(3),
          .job_id = row.int64(4),
          .employee_id = row.int64(5),
          .purpose = row.text(6),
          .status = row.text(7),
          .acknowledged_by = row.optional_int64(8),
          .acknowledged_at = row.optional_text(9),
          .created_by = row.optional_int64(10)};
}

std::optional<StockReservation> reservation_by_id(db::Session& db, std::int64_t reservation_id) {
  auto row = db.query(fmt::format("SELECT {} FROM stock_reservations WHERE id = ?", kReservationColumns),
                      reservation_id);
  if (!row.next()) return std::nullopt;
  return reservation_from_row(row);
}

std::optional<MaterialIssue> issue_by_id(db::Session& db, std::int64_t issue_id) {
  auto row = db.query(fmt::format("SELECT {} FROM material_issues WHERE id = ?", kIssueColumns), issue_id);
  if (!row.next()) return std::nullopt;
  return issue_from_row(row);
}

// The active reservations of the product at the branch, oldest first.
std::vector<StockReservation> active_reservations(db::Session& db, std::int64_t product_id, std::int64_t branch_id) {
  std::vector<StockReservation> reservations;
  auto row = db.query(fmt::format("SELECT {} FROM stock_reservations WHERE product_id = ? AND branch_id = ? AND "
                                  "status = 'active' ORDER BY created_at, id",
                                  kReservationColumns),
                      product_id, branch_id);
  while (row.next()) reservations.push_back(reservation_from_row(row));
  return reservations;
}

// A branch, job, employee or product named by id must be the business's: another business's counts as not existing.
struct ScopedTable {
  // Pasted into the SQL text, since a table name cannot be bound as a parameter; it has to come
  // from the constants below, never from input.
  std::string_view table;
  std::string_view noun;
};
constexpr ScopedTable kBranches{"branches", "branch"};
constexpr ScopedTable kJobs{"jobs", "job"};
constexpr ScopedTable kEmployees{"employees", "employee"};
constexpr ScopedTable kProducts{"products", "product"};

void require_of_business(db::Session& db, const ScopedTable& scoped, std::int64_t id, std::int64_t business_id) {
  const auto found = db.scalar_int64(fmt::format("SELECT 1 FROM {} WHERE id = ? AND business_id = ?", scoped.table), id,
                                     business_id);
  if (!found) throw ValueError(fmt::format("{} {} not found", scoped.noun, id));
}

// Adds up what jobs other than the given one still hold. The job's own reservations are passed
// over, because its issue may draw on them.
std::int64_t reserved_for_other_jobs(const std::vector<StockReservation>& reservations, std::int64_t job_id) {
  std::int64_t held = 0;
  for (const auto& reservation : reservations) {
    if (reservation.job_id != job_id) held += reservation.outstanding();
  }
  return held;
}

// Spreads the issued quantity over the job's own reservations, oldest first, with an item for each part and one
// for what no reservation covered.
void consume_reservations(db::Session& db, const MaterialIssue& issue, std::int64_t product_id, std::int64_t quantity,
                          const std::vector<StockReservation>& reservations, std::int64_t movement_id,
                          const User& user) {
  // With 10 to issue and own reservations with 4 and 3 outstanding, the items are 4, 3 and an
  // unreserved 3. With 5 to issue, the first reservation is used up, and the second gives 1 and
  // stays active.
  auto remaining = quantity;
  const auto now = format_utc(utc_now());
  for (const auto& reservation : reservations) {
    if (remaining == 0) break;
    if (reservation.job_id != issue.job_id) continue;
    const auto allocation = std::min(remaining, reservation.outstanding());
    // Avoids an item of quantity 0; a negative allocation would also raise the remainder instead
    // of lowering it.
    if (allocation <= 0) continue;
    const auto consumed = reservation.consumed_quantity + allocation;
    // Once the consumed amount reaches the reserved quantity, the new status takes the reservation
    // out of the active sum and out of later issues.
    const auto* status = consumed >= reservation.quantity ? RESERVATION_CONSUMED : RESERVATION_ACTIVE;
    db.execute(kConsume, consumed, status, user.id, now, reservation.id);
    db.execute(kInsertIssueItem, issue.id, product_id, allocation, reservation.id, movement_id);
    remaining -= allocation;
  }
  // This part came from free stock, so the empty optional leaves the item without a reservation.
  if (remaining > 0) {
    db.execute(kInsertIssueItem, issue.id, product_id, remaining, std::optional<std::int64_t>{}, movement_id);
  }
}

}  // namespace

std::int64_t _active_reserved_quantity(db::Session& db, std::int64_t product_id, std::int64_t branch_id) {
  return db.scalar_int64(kActiveReserved, product_id, branch_id).value_or(0);
}

// Has to run after the write to stock_reservations, since it sums the rows as they stand at that
// moment; run before, it would store the old figure.
void _sync_reserved_quantity(db::Session& db, std::int64_t product_id, std::int64_t branch_id) {
  db.execute(kSyncReserved, _active_reserved_quantity(db, product_id, branch_id), format_utc(utc_now()), product_id,
             branch_id);
}

// The user's own branch wins. Only a user without one falls back on the receiving employee's
// branch, looked up within the user's business, and when that yields nothing the issue is refused,
// since stock is kept per branch.
std::int64_t _issue_branch_id(db::Session& db, const User& user, std::int64_t employee_id) {
  if (user.branch_id) return *user.branch_id;
  const auto employee_branch = db.scalar_int64(kEmployeeBranch, employee_id, user.business_id);
  if (!employee_branch) throw ValueError("a branch is required to issue job material");
  return *employee_branch;
}

// Subtracts the holds of all jobs: 10 in stock with 4 held leaves 6. The result falls below 0 when
// stock has dropped under what is held, and reserve_stock then refuses any quantity.
std::int64_t available_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id) {
  return current_stock(db, product_id, branch_id) - _active_reserved_quantity(db, product_id, branch_id);
}

// Records a hold and leaves the physical quantity alone. Each call adds a row of its own, so one
// job can have several reservations of the same product, which an issue later uses up in order of
// age.
StockReservation reserve_stock(db::Session& db, std::int64_t product_id, std::int64_t branch_id, std::int64_t quantity,
                               std::int64_t job_id, const User& user) {
  if (quantity <= 0) throw ValueError("reservation quantity must be positive");
  if (quantity > available_stock(db, product_id, branch_id)) {
    throw ValueError("insufficient available stock for this reservation");
  }
  require_of_business(db, kBranches, branch_id, user.business_id);
  require_of_business(db, kProducts, product_id, user.business_id);
  require_of_business(db, kJobs, job_id, user.business_id);
  db.execute(kInsertReservation, user.business_id, branch_id, product_id, job_id, quantity, user.id, user.id);
  const auto reservation_id = db.last_insert_rowid();
  _sync_reserved_quantity(db, product_id, branch_id);
  return reservation_by_id(db, reservation_id).value();
}

// Frees whatever is still outstanding. A partly consumed reservation is still active and can be
// released; one already released or used up is refused, so its release details are not
// overwritten.
StockReservation release_reservation(db::Session& db, std::int64_t reservation_id, const User& user) {
  const auto reservation = reservation_by_id(db, reservation_id);
  if (!reservation) throw ValueError("stock reservation not found");
  if (reservation->business_id != user.business_id) {
    throw PermissionRefused("stock reservation belongs to another business");
  }
  if (reservation->status != RESERVATION_ACTIVE) throw ValueError("only active reservations can be released");
  db.execute(kRelease, user.id, format_utc(utc_now()), reservation_id);
  _sync_reserved_quantity(db, reservation->product_id, reservation->branch_id);
  return reservation_by_id(db, reservation_id).value();
}

// The checks come before the first write. After them the ids dictate the order: the movement
// refers to the issue, and the items refer to both.
MaterialIssue issue_material(db::Session& db, std::int64_t product_id, std::int64_t quantity, std::int64_t job_id,
                             std::int64_t employee_id, const std::string& purpose, const User& user) {
  if (quantity <= 0) throw ValueError("issue quantity must be positive");
  const auto trimmed_purpose = trim(purpose);
  if (trimmed_purpose.empty()) throw ValueError("a material issue requires a purpose");
  const auto branch_id = _issue_branch_id(db, user, employee_id);

  const auto physical = current_stock(db, product_id, branch_id);
  // The same list serves the check below and the draw-down at the end, so both work from the same
  // outstanding amounts.
  const auto reservations = active_reservations(db, product_id, branch_id);
  // Unlike available_stock, only the holds of other jobs count against the request. With 10 in
  // stock, 4 held for this job and 3 for others, up to 7 can be issued, 3 of them from free stock.
  // A quantity above the physical stock fails here as well.
  if (quantity > physical - reserved_for_other_jobs(reservations, job_id)) {
    throw ValueError("requested material is reserved for a different job");
  }
  require_of_business(db, kProducts, product_id, user.business_id);
  require_of_business(db, kJobs, job_id, user.business_id);
  require_of_business(db, kEmployees, employee_id, user.business_id);

  // Drawn after the checks, so a request refused above uses up no number.
  const auto number = next_number(db, std::string(kSequenceKey), branch_id);
  db.execute(kInsertIssue, user.business_id, branch_id, number, job_id, employee_id, trimmed_purpose, user.id, user.id);
  // The new id must be read before the item inserts below, which would change last_insert_rowid.
  const auto issue = issue_by_id(db, db.last_insert_rowid()).value();
  // One movement covers the full quantity, negative because the stock leaves the branch. The items
  // written next all point to it, however many reservations they draw on.
  const auto movement = record_movement(
      db,
      {.product_id = product_id,
       .branch_id = branch_id,
       .movement_type = "job_issue",
       .quantity_change = -quantity,
       .unit_cost = weighted_average_cost(db, product_id),
       .reference_module = std::string("jobs"),
       .reference_id = issue.id,
       .reason = fmt::format("Material issue {} for job {}: {}", number, job_id, trimmed_purpose)},
      &user);
  consume_reservations(db, issue, product_id, quantity, reservations, movement.id, user);
  // The draw-down lowered what is held, so the stored figure is refreshed after it.
  _sync_reserved_quantity(db, product_id, branch_id);
  return issue;
}

// Lets the employee named on the issue confirm it once. The person is checked before the status,
// so anyone else gets the same refusal whether or not the issue is still pending.
MaterialIssue acknowledge_issue(db::Session& db, std::int64_t issue_id, const User& user) {
  const auto issue = issue_by_id(db, issue_id);
  if (!issue) throw ValueError("material issue not found");
  if (issue->business_id != user.business_id) throw PermissionRefused("material issue belongs to another business");
  const auto employee = db.scalar_int64(kEmployeeOfUser, user.id, user.business_id);
  // A user without an employee record yields an empty optional, which is unequal to any id and so
  // is refused too.
  if (employee != issue->employee_id) throw PermissionRefused("only the receiving person can acknowledge this issue");
  if (issue->status != ISSUE_PENDING) throw ValueError("material issue is already acknowledged");
  db.execute(kAcknowledge, user.id, format_utc(utc_now()), issue_id);
  return issue_by_id(db, issue_id).value();
}

}  // namespace tavrio::inventory

/*
 * Reads and writes a business's kinds of leave through rows that share one column list and one row
 * reader, so a type looks the same whether it was listed, found, created or changed. A save trims
 * the name, refuses a blank or a duplicate before touching the table, then updates or inserts and
 * takes the result from RETURNING. The audit entry follows in the same session, under the id of
 * the row just written, and the commit is left to the caller.
 */
#include "app/modules/hr/leave_types.hpp"

#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::hr {

namespace {

// The order matters: leave_type_from_row reads these columns by position, so a column added or
// moved here must change there too.
constexpr std::string_view kColumns = "id, business_id, name, days_per_year, is_paid, carries_forward";

LeaveType leave_type_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .name = row.text(2),
          .days_per_year = row.is_null(3) ? std::nullopt : std::optional<int>(static_cast<int>(row.int64(3))),
          .is_paid = row.int64(4) != 0,
          .carries_forward = row.int64(5) != 0};
}

// Another type of the business (not `leave_out`) under the name in any letter case.
bool name_taken(db::Session& db, std::int64_t business_id, const std::string& name, std::int64_t leave_out) {
  // SQLite's built-in lower() folds ASCII letters only, so "Annual" and "ANNUAL" clash while "É"
  // and "é" count as different.
  return db
      .scalar_int64("SELECT id FROM leave_types WHERE business_id = ? AND lower(name) = lower(?) AND id <> ? LIMIT 1",
                    business_id, name, leave_out)
      .has_value();
}

LeaveType written(std::vector<LeaveType> rows) { return db::only_row(std::move(rows), "a leave type write"); }

}  // namespace

std::vector<LeaveType> leave_types_of(db::Session& db, std::int64_t business_id) {
  return db::rows_of<LeaveType>(
      db, leave_type_from_row,
      fmt::format("SELECT {} FROM leave_types WHERE business_id = ? ORDER BY name COLLATE NOCASE, id", kColumns),
      business_id);
}

std::optional<LeaveType> find_leave_type(db::Session& db, std::int64_t business_id, std::int64_t leave_type_id) {
  return db::first_of(db::rows_of<LeaveType>(
      db, leave_type_from_row, fmt::format("SELECT {} FROM leave_types WHERE id = ? AND business_id = ?", kColumns),
      leave_type_id, business_id));
}

LeaveType save_leave_type(db::Session& db, const std::optional<LeaveType>& existing, const LeaveTypeFields& fields,
                          const User& acting) {
  const auto name = trimmed(fields.name);
  if (name.empty()) throw ValueError("Leave type name is required");
  // A new type has no id to leave out, so 0 is passed, which excludes nothing as long as row ids
  // start at 1. An edited type leaves itself out and may keep its name or change just its letter
  // case.
  if (name_taken(db, acting.business_id, name, existing ? existing->id : 0)) {
    throw ValueError("A leave type with that name already exists");
  }
  if (existing) {
    // The row is matched by id alone, so `existing` must already have been looked up within the
    // business.
    auto saved = written(db::rows_of<LeaveType>(
        db, leave_type_from_row,
        fmt::format("UPDATE leave_types SET name = ?, days_per_year = ?, is_paid = ?, carries_forward = ?, "
                    "updated_by = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ? RETURNING {}",
                    kColumns),
        name, fields.days_per_year, fields.is_paid ? 1 : 0, fields.carries_forward ? 1 : 0, acting.id, existing->id));
    _audit(db, "leave_types", saved.id, "update", std::nullopt, acting.id);
    return saved;
  }
  auto created = written(db::rows_of<LeaveType>(
      db, leave_type_from_row,
      fmt::format("INSERT INTO leave_types (business_id, name, days_per_year, is_paid, carries_forward, created_by, "
                  "updated_by) VALUES (?, ?, ?, ?, ?, ?, ?) RETURNING {}",
                  kColumns),
      acting.business_id, name, fields.days_per_year, fields.is_paid ? 1 : 0, fields.carries_forward ? 1 : 0, acting.id,
      acting.id));
  _audit(db, "leave_types", created.id, "create", std::nullopt, acting.id);
  return created;
}

}  // namespace tavrio::hr

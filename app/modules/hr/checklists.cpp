/*
 * Keeps each employee's onboarding and offboarding tasks as rows of one table, told apart by kind.
 * open_checklist fills a kind from its default tasks when it has no rows, add_task appends to it,
 * and set_done rewrites the tick and note of a single row. summary counts the stored rows instead
 * of keeping totals, so it follows every tick made before it in the same session. Each write
 * returns the row as stored, through RETURNING.
 */
#include "app/modules/hr/checklists.hpp"

#include <algorithm>
#include <span>
#include <stdexcept>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::hr {

namespace {

// The id decides between rows that share a sequence number, which the query does not rule out.
const std::string kItemsOfKind = fmt::format(
    "SELECT {} FROM employee_checklist_items WHERE employee_id = ? AND kind = ? ORDER BY sequence, id",
    CHECKLIST_ITEM_COLUMNS);
const std::string kInsertItem = fmt::format(
    "INSERT INTO employee_checklist_items (business_id, employee_id, kind, sequence, task) VALUES (?, ?, ?, ?, ?) "
    "RETURNING {}",
    CHECKLIST_ITEM_COLUMNS);
// Always sets the note along with the tick, so set_done has to pass the old note back in to keep
// it.
const std::string kSetTick = fmt::format(
    "UPDATE employee_checklist_items SET done_at = ?, done_by = ?, note = ? WHERE id = ? RETURNING {}",
    CHECKLIST_ITEM_COLUMNS);
constexpr std::string_view kRowsOfKind =
    "SELECT count(*) FROM employee_checklist_items WHERE employee_id = ? AND kind = ?";
constexpr std::string_view kDoneOfKind =
    "SELECT count(*) FROM employee_checklist_items WHERE employee_id = ? AND kind = ? AND done_at IS NOT NULL";
constexpr std::string_view kUserIsActive = "SELECT is_active FROM users WHERE id = ?";

// The kind's default tasks; an unknown kind is refused.
std::span<const std::string_view> default_tasks(std::string_view kind) {
  // The one place that knows the valid kinds: opening and adding both go through it, so a new kind
  // needs a branch here.
  if (kind == ONBOARDING) return ONBOARDING_TASKS;
  if (kind == OFFBOARDING) return OFFBOARDING_TASKS;
  throw ValueError(fmt::format("unknown checklist kind: {}", kind));
}

// Called for the refusal alone; the tasks are discarded.
void require_kind(std::string_view kind) { (void)default_tasks(kind); }

EmployeeChecklistItem written_item(std::vector<EmployeeChecklistItem> rows) {
  return db::only_row(std::move(rows), "a checklist write");
}

EmployeeChecklistItem insert_item(db::Session& db, const Employee& employee, std::string_view kind,
                                  std::int64_t sequence, std::string_view task) {
  return written_item(db::rows_of<EmployeeChecklistItem>(db, checklist_item_from_row, kInsertItem, employee.business_id,
                                                         employee.id, kind, sequence, task));
}

std::int64_t rows_of_kind(db::Session& db, std::int64_t employee_id, std::string_view kind) {
  return db.scalar_int64(kRowsOfKind, employee_id, kind).value_or(0);
}

}  // namespace

std::vector<EmployeeChecklistItem> open_checklist(db::Session& db, const Employee& employee, std::string_view kind) {
  // Comes before the read, so an unknown kind is refused rather than found empty.
  const auto tasks = default_tasks(kind);
  auto existing = items_for(db, employee.id, kind);
  // Any row counts as an opened list, even a lone task from add_task; the default tasks are then
  // not written.
  if (!existing.empty()) return existing;
  std::vector<EmployeeChecklistItem> opened;
  std::int64_t sequence = 0;
  // Incremented before use, so the eight default tasks are numbered 1 to 8.
  for (const auto task : tasks) opened.push_back(insert_item(db, employee, kind, ++sequence, task));
  return opened;
}

std::vector<EmployeeChecklistItem> items_for(db::Session& db, std::int64_t employee_id, std::string_view kind) {
  return db::rows_of<EmployeeChecklistItem>(db, checklist_item_from_row, kItemsOfKind, employee_id, kind);
}

EmployeeChecklistItem add_task(db::Session& db, const Employee& employee, std::string_view kind,
                               std::string_view task) {
  require_kind(kind);
  const auto text = trim(task);
  if (text.empty()) throw ValueError("A task needs a description.");
  // After the eight default tasks the first added one gets 9. Counting works as the next number
  // because rows are not deleted.
  return insert_item(db, employee, kind, rows_of_kind(db, employee.id, kind) + 1, text);
}

// Ticking a row that is already done stamps it again with the new time and user.
EmployeeChecklistItem set_done(db::Session& db, const EmployeeChecklistItem& item, bool done, const User& user,
                               const std::optional<std::string>& note) {
  const auto done_at = done ? std::optional<std::string>(format_utc(utc_now())) : std::nullopt;
  const auto done_by = done ? std::optional<std::int64_t>(user.id) : std::nullopt;
  // No note keeps the one on the item passed in, which is the note as the caller last read it, not
  // a fresh read.
  const auto kept_note = note ? text_or_null(*note) : item.note;
  return written_item(
      db::rows_of<EmployeeChecklistItem>(db, checklist_item_from_row, kSetTick, done_at, done_by, kept_note, item.id));
}

// With 8 rows and 5 done, 3 are open. A kind without rows is not complete, although nothing in it
// is open.
ChecklistSummary summary(db::Session& db, std::int64_t employee_id, std::string_view kind) {
  const auto total = rows_of_kind(db, employee_id, kind);
  const auto done = db.scalar_int64(kDoneOfKind, employee_id, kind).value_or(0);
  return {.kind = std::string(kind),
          .total = total,
          .done = done,
          .open = total - done,
          .complete = total > 0 && done == total};
}

std::vector<std::string> offboarding_warnings(db::Session& db, const Employee& employee) {
  // No linked account, or a linked id without a user row, counts as inactive and gives no warning.
  if (!employee.user_id || db.scalar_int64(kUserIsActive, *employee.user_id).value_or(0) == 0) return {};
  return {"The linked user account is still active: it can still sign in."};
}

}  // namespace tavrio::hr

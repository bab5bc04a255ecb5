/*
 * Stores sales leads and their activities, and returns each new or changed record as the database
 * holds it. A write checks its input and, where it concerns an existing lead, that the lead
 * belongs to the user's business; then it runs one statement and reads the row back by id. The
 * queries take their column lists from the same shared constants that the row mappers go with, so
 * a column change has to be made in both.
 */
#include "app/modules/quotations/leads.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"

namespace tavrio::quotations {

namespace {

std::optional<Lead> find_lead(db::Session& db, std::int64_t lead_id) {
  return db::first_of(
      db::rows_of<Lead>(db, lead_from_row, fmt::format("SELECT {} FROM leads l WHERE l.id = ?", LEAD_COLUMNS), lead_id));
}

// find_lead looks by id alone, so the business comparison here is what stops a user from changing
// another business's lead. The writers call this for the check and drop the result.
Lead lead_for_user(db::Session& db, std::int64_t lead_id, const User& user) {
  auto lead = find_lead(db, lead_id);
  if (!lead || lead->business_id != user.business_id) throw ValueError("lead not found");
  return *lead;
}

}  // namespace

bool is_lead_status(std::string_view status) { return std::ranges::find(LEAD_STATUSES, status) != LEAD_STATUSES.end(); }

Lead create_lead(db::Session& db, const LeadInput& input, const User& user) {
  const auto description = trimmed(input.description);
  if (description.empty()) throw ValueError("a lead needs a description");
  if (input.estimated_value < 0) throw ValueError("a lead's estimated value cannot be negative");
  // The customer id is stored as given, so the caller must have checked it, as lead_submit does.
  db.execute(
      "INSERT INTO leads (business_id, customer_id, date, description, estimated_value, salesperson_id, source, "
      "followup_date, status, created_by, updated_by) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'new', ?, ?)",
      user.business_id, input.customer_id, format_date(local_today()), description, input.estimated_value,
      input.salesperson_id.value_or(user.id), text_or_null(input.source.value_or("")), input.followup_date, user.id,
      user.id);
  // The row id has to be read before this session inserts anything else.
  return *find_lead(db, db.last_insert_rowid());
}

Lead update_lead_status(db::Session& db, std::int64_t lead_id, std::string_view status, const User& user) {
  if (!is_lead_status(status)) throw ValueError(fmt::format("unsupported lead status: {}", status));
  (void)lead_for_user(db, lead_id, user);
  // The WHERE clause names just the id and relies on the ownership check above.
  db.execute("UPDATE leads SET status = ?, updated_by = ?, updated_at = ? WHERE id = ?", status, user.id,
             format_utc(utc_now()), lead_id);
  return *find_lead(db, lead_id);
}

LeadActivity log_activity(db::Session& db, std::int64_t lead_id, std::string_view activity_type,
                          const std::optional<std::string>& notes, const User& user) {
  (void)lead_for_user(db, lead_id, user);
  const auto type = trimmed(activity_type);
  if (type.empty()) throw ValueError("an activity needs a type");
  // One clock reading serves both columns, so a new activity has equal created_at and updated_at.
  const auto now = format_utc(utc_now());
  db.execute("INSERT INTO lead_activities (lead_id, activity_type, notes, user_id, created_at, updated_at) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             lead_id, type, text_or_null(notes.value_or("")), user.id, now, now);
  return *db::first_of(db::rows_of<LeadActivity>(
      db, lead_activity_from_row,
      fmt::format("SELECT {} FROM lead_activities a WHERE a.id = ?", LEAD_ACTIVITY_COLUMNS), db.last_insert_rowid()));
}

std::vector<Lead> business_leads(db::Session& db, std::int64_t business_id) {
  return db::rows_of<Lead>(
      db, lead_from_row,
      fmt::format("SELECT {} FROM leads l WHERE l.business_id = ? ORDER BY l.date DESC, l.id DESC", LEAD_COLUMNS),
      business_id);
}

}  // namespace tavrio::quotations

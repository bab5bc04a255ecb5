/*
 * Reads and writes the contact people, follow-ups and notes of one business through plain SQL on
 * the caller's session. Each of the three list functions pairs a SELECT with a row reader that
 * picks columns by position, so the two have to change together. Customers are joined in for their
 * name and, for contacts and notes, also for the business filter. The add functions insert one row
 * and answer its id, and nothing here commits.
 */
#include "app/modules/crm/workspace.hpp"

#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/modules/crm/tables.hpp"

namespace tavrio::crm {

namespace {

// Turns an unsigned limit into the signed 64-bit integer bound to LIMIT; the limits passed here
// are 200, 100 and 12, so the cast loses nothing.
std::int64_t row_limit(std::size_t limit) { return static_cast<std::int64_t>(limit); }

// Column numbers follow the SELECT in workspace_contacts: 0 is k.id and 6 is c.business_name. A
// column added in the middle there shifts each index after it. The optional reads let a NULL
// through as no value.
WorkspaceContact contact_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .customer_id = row.int64(1),
          .name = row.text(2),
          .role = row.optional_text(3),
          .phone = row.optional_text(4),
          .email = row.optional_text(5),
          .customer_name = row.optional_text(6)};
}

// Index 5 is the owner's first name, which is NULL when the LEFT JOIN in pending_follow_ups finds
// no user.
PendingFollowUp follow_up_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .customer_id = row.int64(1),
          .subject = row.text(2),
          .due_date = row.text(3),
          .customer_name = row.optional_text(4),
          .owner_first_name = row.optional_text(5)};
}

RecentNote note_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .customer_id = row.int64(1),
          .note = row.text(2),
          .created_at = row.text(3),
          .customer_name = row.optional_text(4)};
}

}  // namespace

// An empty text makes ?2 = '' true, so the LIKE tests no longer narrow the list. The numbered
// parameters let the one pattern ?3 serve three columns. The id breaks ties between equal names,
// which keeps the order stable.
std::vector<WorkspaceContact> workspace_contacts(db::Session& db, std::int64_t business_id, const std::string& text) {
  return db::rows_of<WorkspaceContact>(
      db, contact_from_row,
      "SELECT k.id, k.customer_id, k.name, k.role, k.phone, k.email, c.business_name FROM customer_contacts k "
      "JOIN customers c ON c.id = k.customer_id WHERE c.business_id = ?1 "
      "AND (?2 = '' OR k.name LIKE ?3 OR k.phone LIKE ?3 OR c.business_name LIKE ?3) ORDER BY k.name, k.id LIMIT ?4",
      business_id, text, contains_pattern(text), row_limit(WORKSPACE_CONTACT_LIMIT));
}

// The LEFT JOIN keeps a follow-up whose owner has no users row; a plain JOIN would drop it from
// the list. Due dates are text written year first, so sorting them as text sorts them by day, the
// most overdue on top.
std::vector<PendingFollowUp> pending_follow_ups(db::Session& db, std::int64_t business_id) {
  return db::rows_of<PendingFollowUp>(
      db, follow_up_from_row,
      "SELECT f.id, f.customer_id, f.subject, f.due_date, c.business_name, u.first_name FROM customer_follow_ups f "
      "JOIN customers c ON c.id = f.customer_id LEFT JOIN users u ON u.id = f.owner_id "
      "WHERE f.business_id = ? AND f.completed_at IS NULL ORDER BY f.due_date, f.id LIMIT ?",
      business_id, row_limit(PENDING_FOLLOW_UP_LIMIT));
}

// Notes are tied to the business through their customer. Of two notes with the same created_at the
// higher id comes first.
std::vector<RecentNote> recent_notes(db::Session& db, std::int64_t business_id) {
  return db::rows_of<RecentNote>(
      db, note_from_row,
      "SELECT n.id, n.customer_id, n.note, n.created_at, c.business_name FROM customer_notes n "
      "JOIN customers c ON c.id = n.customer_id WHERE c.business_id = ? ORDER BY n.created_at DESC, n.id DESC LIMIT ?",
      business_id, row_limit(RECENT_NOTE_LIMIT));
}

std::int64_t add_contact(db::Session& db, const ContactCreate& contact) {
  db.execute("INSERT INTO customer_contacts (customer_id, name, role, phone, email) VALUES (?, ?, ?, ?, ?)",
             contact.customer_id, contact.name, contact.role, contact.phone, contact.email);
  // Has to follow the insert directly: another insert on this session in between would change the
  // id it answers.
  return db.last_insert_rowid();
}

std::int64_t add_follow_up(db::Session& db, const FollowUpCreate& follow_up) {
  db.execute("INSERT INTO customer_follow_ups (business_id, customer_id, owner_id, subject, due_date) "
             "VALUES (?, ?, ?, ?, ?)",
             follow_up.business_id, follow_up.customer_id, follow_up.owner_id, follow_up.subject,
             format_date(follow_up.due_date));
  return db.last_insert_rowid();
}

// Finds completed follow-ups too, so a caller can tell one that complete_follow_up left alone from
// one the business does not have.
bool has_follow_up(db::Session& db, std::int64_t business_id, std::int64_t follow_up_id) {
  return db.scalar_int64("SELECT 1 FROM customer_follow_ups WHERE id = ? AND business_id = ?", follow_up_id,
                         business_id)
      .has_value();
}

// The completed_at IS NULL test sits in the UPDATE itself, so check and write are one step. A
// second call for the same follow-up changes 0 rows, answers false and leaves the first time in
// place.
bool complete_follow_up(db::Session& db, std::int64_t business_id, std::int64_t follow_up_id, UtcTime at) {
  return db.execute("UPDATE customer_follow_ups SET completed_at = ? "
                    "WHERE id = ? AND business_id = ? AND completed_at IS NULL",
                    format_utc(at), follow_up_id, business_id) > 0;
}

}  // namespace tavrio::crm

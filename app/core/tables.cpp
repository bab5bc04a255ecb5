/*
 * Reads users rows into User values: each loader adds its own WHERE clause to one shared SELECT,
 * and a single mapper fills the struct by column position.
 */
#include "app/core/tables.hpp"

#include "app/db/session.hpp"

namespace tavrio {

namespace {

// user_from_row reads these columns by index, so inserting one shifts the rest; a column appended
// at the end gets index 15.
constexpr const char* kUserColumns =
    "SELECT id, business_id, branch_id, role_id, first_name, last_name, email, phone, username, password_hash, "
    "is_active, last_login_at, must_change_password, failed_login_attempts, locked_until FROM users ";

User user_from_row(const db::Query& q) {
  User u;
  u.id = q.int64(0);
  u.business_id = q.int64(1);
  u.branch_id = q.optional_int64(2);
  u.role_id = q.optional_int64(3);
  u.first_name = q.text(4);
  u.last_name = q.text(5);
  u.email = q.optional_text(6);
  u.phone = q.optional_text(7);
  u.username = q.text(8);
  u.password_hash = q.text(9);
  u.is_active = q.boolean(10);
  u.last_login_at = q.optional_text(11);
  u.must_change_password = q.boolean(12);
  u.failed_login_attempts = static_cast<int>(q.int64(13));
  u.locked_until = q.optional_text(14);
  return u;
}

}  // namespace

// The space comes only with a last name, so "Ana" alone stays "Ana".
std::string User::display_name() const {
  const auto full = first_name + (last_name.empty() ? "" : " " + last_name);
  return full.empty() ? username : full;
}

std::optional<User> load_user(db::Session& db, std::int64_t id) {
  auto q = db.query(std::string(kUserColumns) + "WHERE id = ?", id);
  if (!q.next()) return std::nullopt;
  return user_from_row(q);
}

// `condition` goes into the SQL as written, so it must be fixed text with one placeholder for
// `value`; of several matches the lowest id wins.
std::optional<User> load_user_where(db::Session& db, const char* condition, const std::string& value) {
  auto q = db.query(std::string(kUserColumns) + "WHERE " + condition + " ORDER BY id LIMIT 1", value);
  if (!q.next()) return std::nullopt;
  return user_from_row(q);
}

std::vector<User> load_business_users(db::Session& db, std::int64_t business_id) {
  // The id breaks ties, keeping namesakes in a stable order.
  auto q = db.query(std::string(kUserColumns) + "WHERE business_id = ? ORDER BY first_name, last_name, id", business_id);
  std::vector<User> users;
  while (q.next()) users.push_back(user_from_row(q));
  return users;
}

}  // namespace tavrio

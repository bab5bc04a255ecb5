/*
 * Reads rows of the users table into User records and builds the names and initials shown for
 * people. One list of column names feeds the SELECT text, and the row mapping picks the values up
 * by position in that same order, so the two must change together. The loaders share one SELECT
 * prefix and add their own condition to it; those for a single user answer nothing when no row
 * matches.
 */
#include "app/core/access/tables.hpp"
#include "app/core/access/user_rows.hpp"

#include <array>

#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// In the order user_from_row reads them.
constexpr std::array<const char*, 15> kUserColumnNames = {
    "id",        "business_id",   "branch_id", "role_id",       "first_name",           "last_name",
    "email",     "phone",         "username",  "password_hash", "is_active",            "last_login_at",
    "must_change_password",       "failed_login_attempts",      "locked_until"};

const std::string& user_select() {
  // Built once, on the first call, and reused by later ones.
  static const auto select = "SELECT " + user_columns("users") + " FROM users ";
  return select;
}

const std::string& user_by_id_sql() {
  static const auto sql = user_select() + "WHERE id = ?";
  return sql;
}

// The bytes of the first character of a UTF-8 text.
std::string_view first_character(std::string_view text) {
  // Starts at 1 so the lead byte counts; each following byte of the form 10xxxxxx belongs to the
  // same character. "é" is C3 A9, so the length ends at 2.
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) ++length;
  return text.substr(0, length);
}

}  // namespace

std::string user_columns(std::string_view table) {
  std::string columns;
  for (const auto* name : kUserColumnNames) {
    if (!columns.empty()) columns += ", ";
    columns.append(table).append(".").append(name);
  }
  return columns;
}

// Column `first + n` must hold entry n of kUserColumnNames: with first = 2, the id comes from
// column 2 and locked_until from column 16.
User user_from_row(const db::Query& q, int first) {
  User u;
  u.id = q.int64(first);
  u.business_id = q.int64(first + 1);
  u.branch_id = q.optional_int64(first + 2);
  u.role_id = q.optional_int64(first + 3);
  u.first_name = q.text(first + 4);
  u.last_name = q.text(first + 5);
  u.email = q.optional_text(first + 6);
  u.phone = q.optional_text(first + 7);
  u.username = q.text(first + 8);
  u.password_hash = q.text(first + 9);
  u.is_active = q.boolean(first + 10);
  u.last_login_at = q.optional_text(first + 11);
  u.must_change_password = q.boolean(first + 12);
  u.failed_login_attempts = static_cast<int>(q.int64(first + 13));
  u.locked_until = q.optional_text(first + 14);
  return u;
}

std::string User::display_name() const {
  const auto full = first_name + (last_name.empty() ? "" : " " + last_name);
  return full.empty() ? username : full;
}

std::optional<User> load_user(db::Session& db, std::int64_t id) {
  auto q = db.query(user_by_id_sql(), id);
  if (!q.next()) return std::nullopt;
  return user_from_row(q);
}

std::optional<User> load_user_where(db::Session& db, const char* condition, const std::string& value) {
  // The condition goes into the SQL as it stands and must hold one placeholder, which `value`
  // fills. Ordering by id keeps the pick the same when several rows match.
  auto q = db.query(user_select() + "WHERE " + condition + " ORDER BY id LIMIT 1", value);
  if (!q.next()) return std::nullopt;
  return user_from_row(q);
}

std::vector<User> load_business_users(db::Session& db, std::int64_t business_id) {
  auto q = db.query(user_select() + "WHERE business_id = ? ORDER BY first_name, last_name, id", business_id);
  std::vector<User> users;
  while (q.next()) users.push_back(user_from_row(q));
  return users;
}

std::string person_name(std::string_view first_name, std::string_view last_name, std::string_view username) {
  std::string name(first_name);
  if (!name.empty() && !last_name.empty()) name += ' ';
  name += last_name;
  return name.empty() ? std::string(username) : name;
}

std::string name_initials(std::string_view name) {
  std::string initials;
  int words = 0;
  std::size_t at = 0;
  while (words < 2) {
    // After a single word the search for its end gives npos, this search then finds nothing, and
    // the loop ends with one initial. A blank name gives an empty text.
    at = name.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    initials += ascii_upper(first_character(name.substr(at)));
    ++words;
    at = name.find_first_of(" \t", at);
  }
  return initials;
}

}  // namespace tavrio

#pragma once
// Records of the core tables that code reads as a whole, with their row mapping.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio {

namespace db {
class Session;
}

struct User {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::optional<std::int64_t> branch_id;  // nothing: a user of all branches
  std::optional<std::int64_t> role_id;
  std::string first_name;
  std::string last_name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string username;
  std::string password_hash;
  bool is_active = true;
  std::optional<std::string> last_login_at;
  bool must_change_password = false;
  int failed_login_attempts = 0;
  std::optional<std::string> locked_until;

  [[nodiscard]] std::string display_name() const;
  auto operator<=>(const User&) const = default;
};

// The user with that id, or nothing.
[[nodiscard]] std::optional<User> load_user(db::Session& db, std::int64_t id);
// The first user (by id) matching a column value; `column` comes from fixed code, never from input.
[[nodiscard]] std::optional<User> load_user_where(db::Session& db, const char* condition, const std::string& value);
// Every user of the business, ordered by first name, then last name and id.
[[nodiscard]] std::vector<User> load_business_users(db::Session& db, std::int64_t business_id);

// First and last name joined by one space (empty parts skipped), else the username.
[[nodiscard]] std::string person_name(std::string_view first_name, std::string_view last_name,
                                      std::string_view username);
// The first letter of each of the first two words of a name, upper-cased.
[[nodiscard]] std::string name_initials(std::string_view name);

}  // namespace tavrio

/*
 * Checks and writes the changes one signed-in person makes to the user records of their business.
 * Each writing function runs its checks before its first statement, so a refusal leaves the
 * database untouched, and adds an audit row after its write in the same transaction. Form answers
 * arrive as text; role and branch ids are turned into numbers and matched to the actor's business
 * before they reach a statement. The Owner rules rest on the role's is_system_role flag, not on
 * its name. Callers hand in User records they have already read, and edits are compared with those
 * records.
 */
#include "app/core/access/users.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/phone.hpp"
#include "app/base/text.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kNamesRequired = "First and last name are required.";
constexpr const char* kNoLoginName = "Provide a phone, email, or username so this person can log in.";
constexpr const char* kUnknownRole = "Choose a role from the list.";
constexpr const char* kUnknownBranch = "Choose a branch from the list.";
constexpr const char* kOwnerRoleIsTheOwners = "Only an Owner can give the Owner role or take it away.";
constexpr const char* kLastOwnerKeepsTheRole =
    "This is the only active Owner. Make someone else an Owner before taking this role away.";

constexpr const char* kAuditTable = "users";

std::string username_taken(const std::string& username) { return "Username '" + username + "' is already in use."; }
std::string phone_taken(const std::string& phone) { return "Phone number '" + phone + "' is already in use."; }

// Expects the columns id, name and system flag in that order; a query without such a flag has to
// select a constant in its place.
std::vector<Choice> read_choices(db::Query q) {
  std::vector<Choice> choices;
  while (q.next()) choices.push_back({.id = q.int64(0), .name = q.text(1), .is_system_role = q.boolean(2)});
  return choices;
}

// No role counts as an ordinary one, and so does an id without a row. The business is not looked
// at here, unlike in has_system_role.
bool is_system_role(db::Session& db, std::optional<std::int64_t> role_id) {
  return role_id && db.scalar_int64("SELECT is_system_role FROM roles WHERE id = ?", *role_id).value_or(0) != 0;
}

// The id a role or branch field names: nothing for an empty field; refused unless it is a row of the business.
// `table` is "roles" or "branches", from this file only.
std::optional<std::int64_t> chosen_id(db::Session& db, const char* table, std::int64_t business_id,
                                      const std::string& field, const char* refusal) {
  if (field.empty()) return std::nullopt;
  const auto id = whole_number(json(field));
  // The query runs only when the text parsed as a number. Text that is no number, an unknown id
  // and a row of another business all end in the same refusal.
  const bool of_business =
      id && db.scalar_int64(std::string("SELECT 1 FROM ") + table + " WHERE id = ? AND business_id = ?",
                            static_cast<std::int64_t>(*id), business_id)
                .has_value();
  if (!of_business) throw ValueError(refusal);
  return static_cast<std::int64_t>(*id);
}

// Whether another person already signs in with this name. Sign-in tries a name that reads as a Ugandan phone
// number as a phone first, in any of its stored forms, and only then as a username; so such a name belongs to
// whoever has that number as phone or as username, and any other name to the one whose username it is exactly.
bool signs_in_someone_else(db::Session& db, const std::string& name, std::optional<std::int64_t> self) {
  const auto own_id = self.value_or(0);  // ids start at 1
  const auto as_phone = normalize_phone(name);
  if (!as_phone) {
    // For a new person own_id is 0, which equals no id, so the condition leaves nobody out.
    return db.scalar_int64("SELECT 1 FROM users WHERE username = ? AND id != ?", name, own_id).has_value();
  }
  // The stored forms of one number can differ, so SQL equality would miss matches. Each other
  // user's username and phone is normalized here and compared instead, which reads the users of
  // all businesses.
  auto others = db.query("SELECT username, phone FROM users WHERE id != ?", own_id);
  while (others.next()) {
    if (normalize_phone(others.text(0)) == as_phone) return true;
    if (const auto phone = others.optional_text(1); phone && normalize_phone(*phone) == as_phone) return true;
  }
  return false;
}

void check_names(const UserAnswers& answers) {
  if (answers.first_name.empty() || answers.last_name.empty()) throw ValueError(kNamesRequired);
}

// A phone that reads as a Ugandan number must not sign anyone else in.
void check_phone_is_free(db::Session& db, const std::string& phone, std::optional<std::int64_t> self) {
  // A phone that does not normalize passes without a look at the database, an empty one included
  // if it gives no number.
  const auto normal = normalize_phone(phone);
  if (normal && signs_in_someone_else(db, *normal, self)) throw ValueError(phone_taken(*normal));
}

// The role and branch the answers name, each checked against the business.
struct Placement {
  std::optional<std::int64_t> role_id;
  std::optional<std::int64_t> branch_id;
};

Placement checked_placement(db::Session& db, std::int64_t business_id, const UserAnswers& answers) {
  // The role is looked up first, so when both fields are wrong the refusal names the role.
  return {.role_id = chosen_id(db, "roles", business_id, answers.role_id, kUnknownRole),
          .branch_id = chosen_id(db, "branches", business_id, answers.branch_id, kUnknownBranch)};
}

// Only a holder of the Owner role may give it or take it away.
void check_owner_role_change(db::Session& db, const User& actor, std::optional<std::int64_t> role_before,
                             std::optional<std::int64_t> role_after) {
  // Only a change of the flag matters: moving between two ordinary roles, or staying an Owner,
  // passes for any actor. A new user has no role before, so giving them the Owner role counts as a
  // change.
  if (is_system_role(db, role_before) == is_system_role(db, role_after)) return;
  if (!has_system_role(db, actor)) throw ValueError(kOwnerRoleIsTheOwners);
}

// The first failed check decides the message. Returns the checked ids so that add_user can insert
// them without parsing the answers again.
Placement checked_new_user(db::Session& db, const User& actor, const UserAnswers& answers) {
  check_names(answers);
  const auto username = new_username(answers);
  if (username.empty()) throw ValueError(kNoLoginName);
  // Comes before the username check: with no username typed, the username is the phone's
  // normalized form, and a number already in use is then reported as a phone, not as a username
  // the person never typed.
  check_phone_is_free(db, answers.phone, std::nullopt);
  if (signs_in_someone_else(db, username, std::nullopt)) throw ValueError(username_taken(username));
  const auto placement = checked_placement(db, actor.business_id, answers);
  check_owner_role_change(db, actor, std::nullopt, placement.role_id);
  return placement;
}

// An empty optional becomes JSON null, so an audit entry can tell "none" from an empty text.
json optional_json(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }
json optional_json(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }

// Adds "field": [old, new] when the values differ.
template <class T>
void note_change(json& changes, const char* field, const T& before, const T& after) {
  // A role moved from 3 to none is noted as "role_id": [3, null]. Equal values add nothing, which
  // lets edit_user see an unchanged form as an empty object.
  if (before != after) changes[field] = json::array({optional_json(before), optional_json(after)});
}

std::string now_text() { return format_utc(utc_now()); }

}  // namespace

std::vector<Choice> role_choices(db::Session& db, std::int64_t business_id) {
  return read_choices(db.query(
      "SELECT id, role_name, is_system_role FROM roles WHERE business_id = ? ORDER BY role_name, id", business_id));
}

std::vector<Choice> branch_choices(db::Session& db, std::int64_t business_id) {
  // Branches have no system flag; the constant 0 fills the third column read_choices reads.
  return read_choices(
      db.query("SELECT id, branch_name, 0 FROM branches WHERE business_id = ? ORDER BY branch_name, id", business_id));
}

std::optional<User> business_user(db::Session& db, std::int64_t business_id, std::int64_t user_id) {
  auto user = load_user(db, user_id);
  if (!user || user->business_id != business_id) return std::nullopt;
  return user;
}

bool has_system_role(db::Session& db, const User& user) {
  // The role must belong to the user's own business as well as carry the flag. A user without a
  // role is answered without a query.
  return user.role_id && db.scalar_int64("SELECT 1 FROM roles WHERE id = ? AND business_id = ? AND is_system_role = 1",
                                         *user.role_id, user.business_id)
                             .has_value();
}

bool may_manage(db::Session& db, const User& actor, const User& target) {
  // The actor's role is looked up only when the target is an Owner.
  return !has_system_role(db, target) || has_system_role(db, actor);
}

void check_may_manage(db::Session& db, const User& actor, const User& target) {
  if (!may_manage(db, actor, target)) throw ValueError(ONLY_AN_OWNER_CHANGES_AN_OWNER);
}

bool is_only_active_system_role_user(db::Session& db, const User& user) {
  // An inactive Owner is not the one keeping the business going, so this answers false and
  // toggle_active can switch them on again.
  if (!user.is_active || !has_system_role(db, user)) return false;
  const auto active_owners = db.scalar_int64(
      "SELECT count(*) FROM users u JOIN roles r ON r.id = u.role_id "
      "WHERE u.business_id = ? AND u.is_active = 1 AND r.is_system_role = 1",
      user.business_id);
  // The user passed the checks above and is normally among those counted, so 1 means nobody else;
  // with two active Owners the count is 2 and the answer false.
  return active_owners.value_or(0) <= 1;
}

std::string new_username(const UserAnswers& answers) {
  if (!answers.username.empty()) return answers.username;
  if (auto phone = normalize_phone(answers.phone)) return std::move(*phone);
  if (!answers.email.empty()) return answers.email.substr(0, answers.email.find('@'));
  return {};
}

// Runs the same checks as add_user without writing, and drops the placement they return.
void check_new_user(db::Session& db, const User& actor, const UserAnswers& answers) {
  (void)checked_new_user(db, actor, answers);
}

std::int64_t add_user(db::Session& db, const User& actor, const UserAnswers& answers,
                      const std::string& password_hash) {
  const auto placement = checked_new_user(db, actor, answers);
  db.execute(
      "INSERT INTO users (business_id, branch_id, role_id, first_name, last_name, phone, email, username, "
      "password_hash, is_active, must_change_password, created_by, updated_by) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1, ?, ?)",
      actor.business_id, placement.branch_id, placement.role_id, answers.first_name, answers.last_name,
      stored_phone(answers.phone), text_or_null(answers.email), new_username(answers), password_hash, actor.id,
      actor.id);
  // Read before the audit call, since a later insert on the same connection would replace this
  // value.
  const auto id = db.last_insert_rowid();
  _audit(db, kAuditTable, id, "create", std::nullopt, actor.id);
  return id;
}

void edit_user(db::Session& db, const User& actor, const User& target, const UserAnswers& answers) {
  check_may_manage(db, actor, target);
  check_names(answers);
  const auto phone = stored_phone(answers.phone);
  // Checked only when the stored form changes, so a person whose present number clashes with
  // another's can still have the other fields edited.
  if (phone != target.phone) check_phone_is_free(db, answers.phone, target.id);
  const auto placement = checked_placement(db, actor.business_id, answers);
  check_owner_role_change(db, actor, target.role_id, placement.role_id);
  // Covers a sole Owner editing themselves: the check above lets them through because they hold
  // the role, and this one stops them from giving it up. An inactive target is not held back.
  if (!is_system_role(db, placement.role_id) && is_only_active_system_role_user(db, target)) {
    throw ValueError(kLastOwnerKeepsTheRole);
  }
  const auto email = text_or_null(answers.email);

  auto changes = json::object();
  // The names are wrapped because note_change turns its values to JSON through optional_json,
  // which takes optionals.
  note_change(changes, "first_name", std::optional(target.first_name), std::optional(answers.first_name));
  note_change(changes, "last_name", std::optional(target.last_name), std::optional(answers.last_name));
  note_change(changes, "phone", target.phone, phone);
  note_change(changes, "email", target.email, email);
  note_change(changes, "role_id", target.role_id, placement.role_id);
  note_change(changes, "branch_id", target.branch_id, placement.branch_id);
  // A form saved without changes writes nothing: updated_by and updated_at stay as they were and
  // no audit row is added.
  if (changes.empty()) return;
  db.execute("UPDATE users SET first_name = ?, last_name = ?, phone = ?, email = ?, role_id = ?, branch_id = ?, "
             "updated_by = ?, updated_at = ? WHERE id = ?",
             answers.first_name, answers.last_name, phone, email, placement.role_id, placement.branch_id, actor.id,
             now_text(), target.id);
  _audit(db, kAuditTable, target.id, "update", changes, actor.id);
}

bool toggle_active(db::Session& db, const User& actor, const User& target) {
  check_may_manage(db, actor, target);
  if (is_only_active_system_role_user(db, target)) return false;
  // The new state is the opposite of the record handed in, not of the row as it is now, so the
  // target should be freshly read.
  const bool now_active = !target.is_active;
  db.execute("UPDATE users SET is_active = ?, updated_by = ?, updated_at = ? WHERE id = ?", now_active, actor.id,
             now_text(), target.id);
  _audit(db, kAuditTable, target.id, "update", json{{"is_active", {target.is_active, now_active}}}, actor.id);
  return true;
}

void reset_password(db::Session& db, const User& actor, const User& target, const std::string& password_hash) {
  // The only check here: a reset leaves role and active state alone, so it is allowed for the only
  // active Owner too.
  check_may_manage(db, actor, target);
  db.execute("UPDATE users SET password_hash = ?, must_change_password = 1, failed_login_attempts = 0, "
             "locked_until = NULL, updated_by = ?, updated_at = ? WHERE id = ?",
             password_hash, actor.id, now_text(), target.id);
  // Runs in the same transaction as the new hash, so the old slot and the old password go together
  // or not at all.
  db.execute("DELETE FROM user_vault_slots WHERE user_id = ?", target.id);
  _audit(db, kAuditTable, target.id, "update", json{{"password", {"***", "***"}}}, actor.id);
}

}  // namespace tavrio

#pragma once
// The people of a business as the users screens manage them: adding one with a temporary password, editing,
// activating and deactivating, and the Owner's password reset, with the rules that keep the business an active
// Owner and keep every person able to sign in under their own name. Services add to the caller's transaction
// and never commit; the password's hash is made by the caller (outside the write lock) and handed in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/access/tables.hpp"

namespace tavrio {

namespace db {
class Session;
}

// A role or a branch as a form offers it.
struct Choice {
  std::int64_t id = 0;
  std::string name;
  bool is_system_role = false;  // of a role: the Owner role
};

// The user form as posted, text trimmed. `role_id` and `branch_id` are empty (none) or an id as text; the edit
// form sends no username.
struct UserAnswers {
  std::string first_name{};
  std::string last_name{};
  std::string phone{};
  std::string email{};
  std::string username{};
  std::string role_id{};
  std::string branch_id{};
};

// The business's roles and branches, each ordered by name.
[[nodiscard]] std::vector<Choice> role_choices(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::vector<Choice> branch_choices(db::Session& db, std::int64_t business_id);

// The user of that id in the business; one of another business is treated as none.
[[nodiscard]] std::optional<User> business_user(db::Session& db, std::int64_t business_id, std::int64_t user_id);

// Whether the user holds the system role (the Owner role) of their business.
[[nodiscard]] bool has_system_role(db::Session& db, const User& user);
inline constexpr const char* ONLY_AN_OWNER_CHANGES_AN_OWNER = "Only an Owner can change another Owner.";

// Whether the actor may edit, activate or deactivate, or reset the password of the target: anyone with the users
// screens may manage a person who is not an Owner, and only an Owner may manage an Owner.
[[nodiscard]] bool may_manage(db::Session& db, const User& actor, const User& target);
// Refuses (ValueError, one sentence) what `may_manage` does not allow.
void check_may_manage(db::Session& db, const User& actor, const User& target);
// Whether the user is active, holds the system role and no other active user of the business does.
[[nodiscard]] bool is_only_active_system_role_user(db::Session& db, const User& user);

// The username a new person signs in with: the one typed, else the phone's "+256" form when the phone is a
// Ugandan number, else the part of the e-mail address before its first "@"; empty when none of them gives one.
[[nodiscard]] std::string new_username(const UserAnswers& answers);

// Refuses (ValueError, one sentence) what a new user's answers cannot be: a missing first or last name, no name to
// sign in with, a phone or a username another person already signs in with (whatever the business, since sign-in
// looks in all of them), a role or branch not of the actor's business, and the Owner role given by someone who
// does not hold it.
void check_new_user(db::Session& db, const User& actor, const UserAnswers& answers);
// Checks the answers again (the caller's transaction may have been paused since) and adds the user, active, with
// the temporary password's hash and `must_change_password` set, and its audit row; answers the new id.
[[nodiscard]] std::int64_t add_user(db::Session& db, const User& actor, const UserAnswers& answers,
                                    const std::string& password_hash);

// Saves the edit form (the username never changes here) and audits the fields that changed, when any. Refuses as
// for a new user, an Owner edited by someone who is not one, and taking the Owner role from its only active holder.
void edit_user(db::Session& db, const User& actor, const User& target, const UserAnswers& answers);

// Activates or deactivates the user and audits it; false, with nothing changed, when that would deactivate the
// business's only active Owner. Refuses (ValueError) an Owner switched by someone who is not one.
[[nodiscard]] bool toggle_active(db::Session& db, const User& actor, const User& target);

// Gives the user a new temporary password (its hash handed in): the change is forced at the next sign-in, a lock
// is lifted and the failure count cleared, and the wrapped backup key of the old password is deleted (the next
// sign-in writes it again). Audited with the password masked. Refuses (ValueError) an Owner's reset by someone who
// is not one.
void reset_password(db::Session& db, const User& actor, const User& target, const std::string& password_hash);

}  // namespace tavrio

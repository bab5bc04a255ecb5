#pragma once
// The roles of a business as the roles screens manage them: their names and the permission codes they hold. The
// Owner role (the system role the setup wizard makes) always holds every code, whatever its form posts. Services
// add to the caller's transaction and never commit.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrio {

namespace db {
class Session;
}

struct Role {
  std::int64_t id = 0;
  std::string role_name;
  std::optional<std::string> description;
  bool is_system_role = false;
};

// The role form as posted: name and description trimmed, and the ticked codes ("module.action").
struct RoleAnswers {
  std::string role_name{};
  std::string description{};
  std::set<std::string> codes{};
};

// The business's roles ordered by name.
[[nodiscard]] std::vector<Role> roles_by_name(db::Session& db, std::int64_t business_id);
// The role of that id in the business; one of another business is treated as none.
[[nodiscard]] std::optional<Role> business_role(db::Session& db, std::int64_t business_id, std::int64_t role_id);

// How many active users hold each role of the business; users without a role are counted under nothing.
[[nodiscard]] std::map<std::optional<std::int64_t>, std::int64_t> active_user_counts(db::Session& db,
                                                                                    std::int64_t business_id);

// The codes the role's form shows ticked: every code of the catalogue for the Owner role, else the role's own.
[[nodiscard]] std::set<std::string> shown_codes(db::Session& db, const Role& role);

// Adds a role (never a system role) linked to the ticked codes that name a permission of the catalogue (others are
// dropped), with its audit row; answers its id. Refuses an empty name and one another role of the business has.
[[nodiscard]] std::int64_t add_role(db::Session& db, std::int64_t business_id, std::int64_t actor_id,
                                    const RoleAnswers& answers);
// Renames the role and replaces its codes: the ticked ones, or every code of the catalogue for the Owner role,
// whose ticks are ignored. Audited only when the codes changed. Refuses names as add_role does.
void edit_role(db::Session& db, std::int64_t business_id, std::int64_t actor_id, const Role& role,
               const RoleAnswers& answers);

}  // namespace tavrio

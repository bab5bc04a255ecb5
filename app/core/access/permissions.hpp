#pragma once
// What a signed-in person may do: the permission catalogue every package declares, the seeding of the
// global `permissions` table, the implied codes, the Owner role that holds everything, and `require`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/access/permission_def.hpp"
#include "app/core/access/tables.hpp"
#include "app/web/router.hpp"

namespace tavrio {

namespace db {
class Session;
}

// The core's own codes, and the two the people screens require by name.
extern const std::vector<PermissionDef> CORE_PERMISSIONS;
inline constexpr const char* MANAGE_USERS_PERMISSION = "core.manage_users";
inline constexpr const char* MANAGE_ROLES_PERMISSION = "core.manage_roles";

// Held code → the code it also grants (one step only).
extern const std::map<std::string, std::string> IMPLIED_PERMISSIONS;

// The registry: code → declaration, in declaration order of first appearance. Filled once at start from
// every package's list (a later declaration of a code replaces the earlier one), then only read.
class PermissionRegistry {
 public:
  void add(const std::vector<PermissionDef>& declarations);
  [[nodiscard]] const std::vector<PermissionDef>& all() const { return ordered_; }
  [[nodiscard]] bool contains(const std::string& code) const { return index_.contains(code); }

 private:
  std::vector<PermissionDef> ordered_;
  std::map<std::string, std::size_t> index_;
};

// The process's registry; `install_permission_registry` is called once by the assembly before serving.
// Held by the caller while it reads, so that a registry replaced meanwhile stays whole until then.
[[nodiscard]] std::shared_ptr<const PermissionRegistry> PERMISSIONS();
void install_permission_registry(PermissionRegistry registry);

// Writes the missing catalogue rows and brings every system role's rows up to the whole table; commits.
void seed_permissions(db::Session& db);

// Every code of the registry.
[[nodiscard]] std::set<std::string> catalogue_codes();
// The codes of the role's own rows: no implied code, no Owner shortcut.
[[nodiscard]] std::set<std::string> role_codes(db::Session& db, std::int64_t role_id);
// Whether one of the role's own rows is the code ("module.action"): one lookup, no implied code, no Owner shortcut.
[[nodiscard]] bool role_holds(db::Session& db, std::int64_t role_id, const std::string& code);

// The codes a role holds: nothing for no role, every code for a system role, else its rows and their
// implied codes.
[[nodiscard]] std::set<std::string> granted_permissions(db::Session& db, std::optional<std::int64_t> role_id);

// Both sets of a role at once: its own rows (`role_codes`) and what it is granted (`granted_permissions`).
struct RoleCodes {
  std::set<std::string> own;
  std::set<std::string> granted;
};
// The role's codes, kept between requests under its business's frame version (which every change to a role, its
// rows or the catalogue bumps in the same transaction) and the registry installed, so that a grant or a revoke
// is seen by the very next request. Read afresh inside a write transaction, whose changes may yet roll back.
// Nothing for no role.
[[nodiscard]] std::shared_ptr<const RoleCodes> held_codes(db::Session& db, std::optional<std::int64_t> role_id);
[[nodiscard]] bool has_permission(db::Session& db, const User& user, const std::string& code);

// A route guard: the signed-in user (401 without one, 303 for a temporary password), then 403 "Missing
// permission: {code}" unless the user holds the code.
[[nodiscard]] web::Guard require(std::string code);
// The same check for a handler that needs the user: answers the user when the code is held.
User require_permission(web::Request& request, const std::string& code);

}  // namespace tavrio

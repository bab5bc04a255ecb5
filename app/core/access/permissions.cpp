/*
 * Keeps the process-wide registry of declared permission codes, writes it into the permissions
 * table and answers what a role may do. Installing a registry comes before seeding, which copies
 * its codes to the database and fills up the system roles. After that, requests ask either for one
 * code through has_permission and the guards, or for a role's whole set through held_codes, which
 * keeps sets between requests under a versioned key.
 */
#include "app/core/access/permissions.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "app/base/kept_values.hpp"
#include "app/core/access/security.hpp"
#include "app/db/session.hpp"

namespace tavrio {

const std::vector<PermissionDef> CORE_PERMISSIONS = {
    {"core", "manage_users", "Create, edit, and deactivate user accounts"},
    {"core", "manage_roles", "Create roles and edit their permissions"},
    {"core", "manage_branches", "Create and edit branches"},
    {"core", "manage_settings", "Change business and system settings"},
};

// Holding the code on the left also grants the one on the right. Both readers follow this a single
// step, so an implied code does not bring in a further one.
const std::map<std::string, std::string> IMPLIED_PERMISSIONS = {
    {"sales.create", "sales.view"},
    {"sales.void", "sales.view"},
    {"sales.refund", "sales.view"},
};

namespace {

// Guards the pointer and the version together. It is held only briefly, as readers take a shared
// pointer and then work without the lock.
std::mutex g_registry_mutex;
std::shared_ptr<const PermissionRegistry> g_registry;
std::uint64_t g_registry_version = 0;  // bumped by every install, under the registry's mutex

std::uint64_t registry_version() {
  const std::lock_guard lock(g_registry_mutex);
  return g_registry_version;
}

// A role that does not exist counts as an ordinary one.
bool is_system_role(db::Session& db, std::int64_t role_id) {
  return db.scalar_int64("SELECT is_system_role FROM roles WHERE id = ?", role_id).value_or(0) != 0;
}

// Only adds rows. An existing row keeps its old description, and rows of codes no longer declared
// stay.
void add_missing_catalogue_rows(db::Session& db) {
  std::set<std::pair<std::string, std::string>> existing;
  auto rows = db.query("SELECT module, action FROM permissions");
  while (rows.next()) existing.emplace(rows.text(0), rows.text(1));
  const auto registry = PERMISSIONS();
  for (const auto& def : registry->all()) {
    if (existing.contains({def.module, def.action})) continue;
    db.execute("INSERT INTO permissions (module, action, description) VALUES (?, ?, ?)", def.module, def.action,
               def.description);
  }
}

// Compares counts, not contents: with 40 permissions, a system role holding 38 has its rows
// deleted and 40 written anew, while one holding 40 is left alone. The ids are gathered first, so
// that no role is rewritten while the query is still being read.
void give_system_roles_every_row(db::Session& db) {
  const auto all = db.scalar_int64("SELECT count(*) FROM permissions").value_or(0);
  std::vector<std::int64_t> behind;
  auto roles = db.query(
      "SELECT r.id FROM roles r WHERE r.is_system_role = 1 AND "
      "(SELECT count(*) FROM role_permissions rp WHERE rp.role_id = r.id) != ?",
      all);
  while (roles.next()) behind.push_back(roles.int64(0));
  for (const auto role_id : behind) {
    db.execute("DELETE FROM role_permissions WHERE role_id = ?", role_id);
    db.execute("INSERT INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions", role_id);
  }
}

// The order matters: the system roles are measured against the table after the new rows are in it.
void write_catalogue(db::Session& db) {
  add_missing_catalogue_rows(db);
  give_system_roles_every_row(db);
}

}  // namespace

// A code declared again replaces the earlier definition at its old position. index_ maps a code to
// its place in ordered_, so the size is taken before the push.
void PermissionRegistry::add(const std::vector<PermissionDef>& declarations) {
  for (const auto& def : declarations) {
    const auto code = def.key();
    if (const auto it = index_.find(code); it != index_.end()) {
      ordered_[it->second] = def;
    } else {
      index_.emplace(code, ordered_.size());
      ordered_.push_back(def);
    }
  }
}

// Falls back to the core codes until a registry is installed. A caller's pointer keeps its
// registry alive and unchanged even if another is installed meanwhile.
std::shared_ptr<const PermissionRegistry> PERMISSIONS() {
  const std::lock_guard lock(g_registry_mutex);
  if (!g_registry) {
    auto core_only = std::make_shared<PermissionRegistry>();
    core_only->add(CORE_PERMISSIONS);
    g_registry = std::move(core_only);
  }
  return g_registry;
}

// The version rises under the same lock as the swap, so sets that held_codes kept under the former
// registry are no longer found.
void install_permission_registry(PermissionRegistry registry) {
  const std::lock_guard lock(g_registry_mutex);
  g_registry = std::make_shared<const PermissionRegistry>(std::move(registry));
  ++g_registry_version;
}

void seed_permissions(db::Session& db) {
  // Inside a caller's write transaction the commit also takes in whatever the caller had written
  // before.
  if (db.transaction_mode() == db::TxMode::Write) {
    write_catalogue(db);
    db.commit_and_continue();
    return;
  }
  const db::TransactionPause outside_the_read(db);  // never write inside a read transaction
  db.begin(db::TxMode::Write);
  write_catalogue(db);
  db.commit();
}

std::set<std::string> catalogue_codes() {
  std::set<std::string> codes;
  const auto registry = PERMISSIONS();
  for (const auto& def : registry->all()) codes.insert(def.key());
  return codes;
}

// Only the role's stored rows, without implied codes or the extra reach of a system role.
std::set<std::string> role_codes(db::Session& db, std::int64_t role_id) {
  std::set<std::string> codes;
  auto q = db.query(
      "SELECT p.module || '.' || p.action FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
      "WHERE rp.role_id = ?",
      role_id);
  while (q.next()) codes.insert(q.text(0));
  return codes;
}

namespace {

// What a role is granted, from its own rows.
std::set<std::string> granted_from_own(db::Session& db, std::int64_t role_id, std::set<std::string> codes) {
  if (is_system_role(db, role_id)) {
    auto every = catalogue_codes();
    // Rows of codes no longer declared still count for the role that holds them.
    every.merge(codes);
    return every;
  }
  // Loops over a copy, so codes inserted here are not themselves visited: {"sales.void"} becomes
  // {"sales.view", "sales.void"}.
  for (const auto& code : std::set<std::string>(codes)) {
    if (const auto implied = IMPLIED_PERMISSIONS.find(code); implied != IMPLIED_PERMISSIONS.end()) {
      codes.insert(implied->second);
    }
  }
  return codes;
}

}  // namespace

std::set<std::string> granted_permissions(db::Session& db, std::optional<std::int64_t> role_id) {
  if (!role_id) return {};
  return granted_from_own(db, *role_id, role_codes(db, *role_id));
}

namespace {

// A change in one of these parts makes a new key, so an outdated set is missed, not corrected. An
// edit to a role's rows therefore shows only once the frame_version of its business has changed.
struct HeldCodesKey {
  std::uint64_t data_generation = 0;  // a restore replaces the data under every kept set
  std::uint64_t registry_version = 0;
  std::int64_t role_id = 0;
  std::int64_t frame_version = 0;  // of the role's business
  auto operator<=>(const HeldCodesKey&) const = default;
};

// Sets kept at most; beyond that every kept set goes and the next requests read their own again.
constexpr std::size_t kMaxKeptRoles = 512;

KeptValues<HeldCodesKey, RoleCodes>& held_codes_cache() {
  static KeptValues<HeldCodesKey, RoleCodes> cache(kMaxKeptRoles);
  return cache;
}

// granted_from_own gets its own copy of the codes, so the original can still be moved into the
// result afterwards.
RoleCodes read_held_codes(db::Session& db, std::int64_t role_id) {
  auto own = role_codes(db, role_id);
  auto granted = granted_from_own(db, role_id, own);
  return {.own = std::move(own), .granted = std::move(granted)};
}

}  // namespace

std::shared_ptr<const RoleCodes> held_codes(db::Session& db, std::optional<std::int64_t> role_id) {
  if (!role_id) return std::make_shared<const RoleCodes>();
  // A write transaction may have changed the role without committing yet. It reads its own rows
  // directly and leaves the shared cache alone.
  if (db.transaction_mode() == db::TxMode::Write) return std::make_shared<const RoleCodes>(read_held_codes(db, *role_id));
  const auto frame_version = db.scalar_int64(
      "SELECT b.frame_version FROM roles r JOIN businesses b ON b.id = r.business_id WHERE r.id = ?", *role_id);
  if (!frame_version) return std::make_shared<const RoleCodes>();  // no such role: it holds nothing
  // The versions are read before the set is made. If a registry is installed in between, the newer
  // set lands under the old version, which later requests do not ask for; the reverse order could
  // keep an old set under the new version.
  const HeldCodesKey key{db.engine().generation(), registry_version(), *role_id, *frame_version};
  return held_codes_cache().find_or_make(key, [&] { return read_held_codes(db, *role_id); });
}

// Looks for a stored row only. The code is split at its first dot, "sales.view" into "sales" and
// "view", so a module's name must not contain one.
bool role_holds(db::Session& db, std::int64_t role_id, const std::string& code) {
  const auto dot = code.find('.');
  if (dot == std::string::npos) return false;
  return db
      .scalar_int64("SELECT 1 FROM role_permissions rp JOIN permissions p ON p.id = rp.permission_id "
                    "WHERE rp.role_id = ? AND p.module = ? AND p.action = ?",
                    role_id, code.substr(0, dot), code.substr(dot + 1))
      .has_value();
}

// The same answer as looking the code up in `granted_permissions`, without gathering every code of the role.
bool has_permission(db::Session& db, const User& user, const std::string& code) {
  if (!user.role_id) return false;
  const auto role = *user.role_id;
  // A system role holds each declared code even before seeding has written its row, and an
  // undeclared one only through a row of its own.
  if (is_system_role(db, role)) return PERMISSIONS()->contains(code) || role_holds(db, role, code);
  if (role_holds(db, role, code)) return true;
  // Reads the implications backwards: for "sales.view" it asks whether the role holds
  // sales.create, sales.refund or sales.void, stopping at the first hit.
  return std::ranges::any_of(IMPLIED_PERMISSIONS, [&](const auto& implication) {
    return implication.second == code && role_holds(db, role, implication.first);
  });
}

User require_permission(web::Request& request, const std::string& code) {
  auto user = get_current_user(request);
  if (!has_permission(request.db(), user, code)) throw HttpError(403, "Missing permission: " + code);
  return user;
}

// The guard owns its copy of the code, as it outlives this call. It lets a request through by
// returning and refuses by throwing.
web::Guard require(std::string code) {
  return [code = std::move(code)](web::Request& request) { (void)require_permission(request, code); };
}

}  // namespace tavrio

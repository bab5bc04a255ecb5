/*
 * Creates roles and reads audit rows directly through the database engine, each call in a session
 * of its own.
 */
#include "tests/support/test_records.hpp"

#include "app/core/access/permissions.hpp"
#include "app/db/session.hpp"

namespace tavrio::testing {

std::int64_t insert_role(db::Engine& engine, std::int64_t business_id, const std::string& name,
                         const std::vector<std::string>& codes, bool system) {
  db::Session s(engine);
  seed_permissions(s);
  s.begin(db::TxMode::Write);
  s.execute("INSERT INTO roles (business_id, role_name, is_system_role) VALUES (?, ?, ?)", business_id, name, system);
  const auto role = s.last_insert_rowid();
  for (const auto& code : codes) {
    // For "sales.view" the dot is at 5, giving module "sales" and action "view". A code missing
    // from the permissions table selects no row, so it adds nothing and raises no error.
    const auto dot = code.find('.');
    s.execute("INSERT INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions "
              "WHERE module = ? AND action = ?",
              role, code.substr(0, dot), code.substr(dot + 1));
  }
  // The role and its permissions become visible together.
  s.commit();
  return role;
}

std::vector<AuditEntry> audit_entries(db::Engine& engine, const std::string& table_name) {
  db::Session s(engine);
  s.begin(db::TxMode::Read);
  std::vector<AuditEntry> entries;
  // A row without a user reads as user id 0, while missing changes become a JSON null below.
  auto q = s.query("SELECT record_id, action, changes, ifnull(user_id, 0) FROM audit_log WHERE table_name = ? "
                   "ORDER BY id",
                   table_name);
  while (q.next()) {
    const auto changes = q.optional_text(2);
    entries.push_back({q.int64(0), q.text(1), changes ? nlohmann::json::parse(*changes) : nlohmann::json(nullptr),
                       q.int64(3)});
  }
  return entries;
}

}  // namespace tavrio::testing

#include "tests/support/test_records.hpp"

#include "app/core/permissions.hpp"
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
    const auto dot = code.find('.');
    s.execute("INSERT INTO role_permissions (role_id, permission_id) SELECT ?, id FROM permissions "
              "WHERE module = ? AND action = ?",
              role, code.substr(0, dot), code.substr(dot + 1));
  }
  s.commit();
  return role;
}

}  // namespace tavrio::testing

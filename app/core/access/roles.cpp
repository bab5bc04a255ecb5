/*
 * Reads a business's roles and writes their names and permission links, turning posted codes into
 * rows of role_permissions. Adding and editing take the same path: check the name, write the roles
 * row, load the catalogue, drop the codes it lacks, then link the rest and write an audit row. An
 * edit that leaves the codes as they were stops before the links.
 */
#include "app/core/access/roles.hpp"

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/text.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

constexpr const char* kNameRequired = "Role name is required.";
constexpr const char* kAuditTable = "roles";
constexpr const char* kRoleColumns = "SELECT id, role_name, description, is_system_role FROM roles ";

// Reads by position, so the order here must match kRoleColumns; the caller has already moved q
// onto a row.
Role role_from_row(const db::Query& q) {
  return {.id = q.int64(0), .role_name = q.text(1), .description = q.optional_text(2), .is_system_role = q.boolean(3)};
}

// own_id leaves the role being edited out of the search, so keeping its name is no clash; add_role
// passes 0, having no id yet.
void check_name(db::Session& db, std::int64_t business_id, const std::string& name, std::int64_t own_id) {
  if (name.empty()) throw ValueError(kNameRequired);
  if (db.scalar_int64("SELECT 1 FROM roles WHERE business_id = ? AND role_name = ? AND id != ?", business_id, name,
                      own_id)) {
    throw ValueError("A role named '" + name + "' already exists.");
  }
}

// Code → id of every row of the permission catalogue.
std::map<std::string, std::int64_t> catalogue_rows(db::Session& db) {
  std::map<std::string, std::int64_t> rows;
  // Builds the key in the form the posted codes use: module "core" and action "manage_users" give
  // "core.manage_users".
  auto q = db.query("SELECT module || '.' || action, id FROM permissions");
  while (q.next()) rows.emplace(q.text(0), q.int64(1));
  return rows;
}

// The codes among the wanted ones that name a row of the catalogue.
std::set<std::string> linkable(const std::set<std::string>& wanted, const std::map<std::string, std::int64_t>& rows) {
  std::set<std::string> codes;
  for (const auto& code : wanted) {
    if (rows.contains(code)) codes.insert(code);
  }
  return codes;
}

// Only inserts, and rows.at throws for a code outside the catalogue, so callers pass codes through
// linkable first.
void link(db::Session& db, std::int64_t role_id, const std::set<std::string>& codes,
          const std::map<std::string, std::int64_t>& rows) {
  for (const auto& code : codes) {
    db.execute("INSERT INTO role_permissions (role_id, permission_id) VALUES (?, ?)", role_id, rows.at(code));
  }
}

nlohmann::json code_list(const std::set<std::string>& codes) {
  return nlohmann::json(std::vector<std::string>(codes.begin(), codes.end()));
}

}  // namespace

std::vector<Role> roles_by_name(db::Session& db, std::int64_t business_id) {
  std::vector<Role> roles;
  auto q = db.query(std::string(kRoleColumns) + "WHERE business_id = ? ORDER BY role_name, id", business_id);
  while (q.next()) roles.push_back(role_from_row(q));
  return roles;
}

std::optional<Role> business_role(db::Session& db, std::int64_t business_id, std::int64_t role_id) {
  auto q = db.query(std::string(kRoleColumns) + "WHERE id = ? AND business_id = ?", role_id, business_id);
  if (!q.next()) return std::nullopt;
  return role_from_row(q);
}

// A role with no active user gets no entry, so a missing key means zero.
std::map<std::optional<std::int64_t>, std::int64_t> active_user_counts(db::Session& db, std::int64_t business_id) {
  std::map<std::optional<std::int64_t>, std::int64_t> counts;
  auto q = db.query("SELECT role_id, count(*) FROM users WHERE business_id = ? AND is_active = 1 GROUP BY role_id",
                    business_id);
  while (q.next()) counts[q.optional_int64(0)] = q.int64(1);
  return counts;
}

std::set<std::string> shown_codes(db::Session& db, const Role& role) {
  return role.is_system_role ? catalogue_codes() : role_codes(db, role.id);
}

std::int64_t add_role(db::Session& db, std::int64_t business_id, std::int64_t actor_id, const RoleAnswers& answers) {
  check_name(db, business_id, answers.role_name, 0);
  db.execute("INSERT INTO roles (business_id, role_name, description, is_system_role) VALUES (?, ?, ?, 0)",
             business_id, answers.role_name, text_or_null(answers.description));
  // Read before link and the audit insert rows of their own, which could change the last id.
  const auto role_id = db.last_insert_rowid();
  const auto rows = catalogue_rows(db);
  const auto codes = linkable(answers.codes, rows);
  link(db, role_id, codes, rows);
  _audit(db, kAuditTable, role_id, "create", nlohmann::json{{"permissions", {nullptr, code_list(codes)}}}, actor_id);
  return role_id;
}

void edit_role(db::Session& db, std::int64_t business_id, std::int64_t actor_id, const Role& role,
               const RoleAnswers& answers) {
  check_name(db, business_id, answers.role_name, role.id);
  // Matches by id alone, so the role must already be known to belong to business_id, as one from
  // business_role is.
  db.execute("UPDATE roles SET role_name = ?, description = ?, updated_at = ? WHERE id = ?", answers.role_name,
             text_or_null(answers.description), format_utc(utc_now()), role.id);
  const auto rows = catalogue_rows(db);
  const auto codes = linkable(role.is_system_role ? catalogue_codes() : answers.codes, rows);
  const auto before = role_codes(db, role.id);
  // Compared after linkable: a role holding {a.x} and posted {a.x, b.y}, with b.y not in the
  // catalogue, counts as unchanged. The new name and description are already written by then.
  if (codes == before) return;
  // Clears every link first, since link would otherwise insert the kept codes again: going from
  // {a.x, a.y} to {a.y, a.z} removes both, then adds a.y and a.z.
  db.execute("DELETE FROM role_permissions WHERE role_id = ?", role.id);
  link(db, role.id, codes, rows);
  _audit(db, kAuditTable, role.id, "update", nlohmann::json{{"permissions", {code_list(before), code_list(codes)}}},
         actor_id);
}

}  // namespace tavrio

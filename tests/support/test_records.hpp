#pragma once
// Records the tests make directly in the database, in one place.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrio::db {
class Engine;
}

namespace tavrio::testing {

// A role of the business holding the codes given ("module.action"), committed; the permission catalogue is seeded
// first so that every code has its row.
std::int64_t insert_role(db::Engine& engine, std::int64_t business_id, const std::string& name,
                         const std::vector<std::string>& codes, bool system = false);

// One committed audit row, its changes parsed (null when it has none).
struct AuditEntry {
  std::int64_t record_id = 0;
  std::string action;
  nlohmann::json changes;
  std::int64_t user_id = 0;
};

// The audit rows about a table, oldest first.
[[nodiscard]] std::vector<AuditEntry> audit_entries(db::Engine& engine, const std::string& table_name);

}  // namespace tavrio::testing

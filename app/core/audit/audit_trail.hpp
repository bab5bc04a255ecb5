#pragma once
// The audit trail's writer: one `audit_log` row per change a person makes, written in the transaction of the change
// itself. The audit-log viewer reads the rows back (audit_log.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrio {

namespace db {
class Session;
}

// Adds one audit row to the caller's transaction (it commits or rolls back with the change it records).
// `changes` maps a field to [old, new]; a field named like a secret is written as "***" on both sides. The branch
// is the one the change was made at, when it was made at one.
void _audit(db::Session& db, const std::string& table_name, std::int64_t record_id, const std::string& action,
            const std::optional<nlohmann::json>& changes, std::optional<std::int64_t> user_id,
            std::optional<std::int64_t> branch_id = std::nullopt);

// The changes an audit row records between two versions of a record's fields (objects with the same keys): each
// field whose value differs, as [old, new]; an empty object when nothing differs.
[[nodiscard]] nlohmann::json changed_fields(const nlohmann::json& before, const nlohmann::json& after);

}  // namespace tavrio

/*
 * Writes audit rows and works out the field differences they record. changed_fields builds the
 * [old, new] pairs, and _audit masks them, turns them into JSON text and inserts the row.
 */
#include "app/core/audit/audit_trail.hpp"

#include <array>
#include <string_view>

#include "app/db/session.hpp"

namespace tavrio {

namespace {

// Matches anywhere in the name, so "password_hash" counts as well as "password".
bool names_a_secret(const std::string& field) {
  static constexpr std::array<std::string_view, 5> kWords = {"password", "passwd", "secret", "token", "api_key"};
  for (const auto word : kWords) {
    if (field.find(word) != std::string::npos) return true;
  }
  return false;
}

nlohmann::json mask_secrets(const nlohmann::json& changes) {
  if (!changes.is_object()) return changes;
  nlohmann::json masked = changes;
  for (auto& [field, pair] : masked.items()) {
    if (names_a_secret(field)) pair = nlohmann::json::array({"***", "***"});
  }
  return masked;
}

}  // namespace

void _audit(db::Session& db, const std::string& table_name, std::int64_t record_id, const std::string& action,
            const std::optional<nlohmann::json>& changes, std::optional<std::int64_t> user_id,
            std::optional<std::int64_t> branch_id) {
  std::optional<std::string> changes_text;
  // Absent changes and a JSON null both leave the column NULL instead of storing the text "null".
  if (changes && !changes->is_null()) changes_text = mask_secrets(*changes).dump();
  db.execute("INSERT INTO audit_log (table_name, record_id, action, changes, user_id, branch_id) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             table_name, record_id, action, changes_text, user_id, branch_id);
}

nlohmann::json changed_fields(const nlohmann::json& before, const nlohmann::json& after) {
  auto changes = nlohmann::json::object();
  for (const auto& [field, value] : after.items()) {
    // A field missing from `before` counts as null. The conditional yields a temporary copy, which
    // the reference keeps alive through the iteration.
    const auto& old_value = before.contains(field) ? before.at(field) : nlohmann::json(nullptr);
    // A quantity going from 1 to 2 gives {"quantity": [1, 2]}; fields found only in `before` are
    // not visited.
    if (old_value != value) changes[field] = nlohmann::json::array({old_value, value});
  }
  return changes;
}

}  // namespace tavrio

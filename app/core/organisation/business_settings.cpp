/*
 * Reads and writes a business's settings one row at a time, each with a single SQL statement,
 * inside whatever transaction the caller has open.
 */
#include "app/core/organisation/business_settings.hpp"

#include "app/db/session.hpp"

namespace tavrio {

std::string _get_setting(db::Session& db, std::int64_t business_id, std::string_view key,
                         std::string_view default_value) {
  return db.scalar_text("SELECT value FROM settings WHERE business_id = ? AND key = ?", business_id, key)
      .value_or(std::string(default_value));
}

void _set_setting(db::Session& db, std::int64_t business_id, std::string_view key, std::string_view value,
                  std::string_view value_type, std::string_view module) {
  // The conflict target needs a unique index on exactly (business_id, key); SQLite refuses the
  // statement without one.
  db.execute("INSERT INTO settings (business_id, key, value, value_type, module) VALUES (?, ?, ?, ?, ?) "
             "ON CONFLICT (business_id, key) DO UPDATE SET value = excluded.value",
             business_id, key, value, value_type, module);
}

}  // namespace tavrio

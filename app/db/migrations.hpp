#pragma once
// The schema's only source: numbered SQL scripts "NNNN_slug.sql", applied in order, each in its own
// transaction together with the revision row that records it (a rebuild with foreign keys off: REBUILD_MARKER).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/engine.hpp"

namespace tavrio::db {

// The table and column holding the applied revision (one row).
inline constexpr const char* REVISION_TABLE = "schema_revision";

// The first line of a script that rebuilds a table other tables refer to (create the new table, copy the rows,
// drop the old one, rename the new one: SQLite cannot add every kind of column in place). With foreign keys on,
// dropping the old table counts its referring rows as broken and the commit fails although the new table holds
// the same ids. Such a script runs with foreign keys off on its connection; before its commit every reference
// in the database is checked (`PRAGMA foreign_key_check`) and any that points at nothing rolls the script back;
// foreign keys are on again afterwards, however the script ended.
inline constexpr std::string_view REBUILD_MARKER = "-- rebuild";

class MigrationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct MigrationScript {
  std::string revision;  // the number, as in the file name: "0001"
  std::string slug;      // "core_tables"
  std::filesystem::path path;
};

// The scripts of a folder in order. Refuses (MigrationError) a folder that cannot be read, a file name that
// is not "NNNN_slug.sql", two scripts with one number (two heads) and a folder whose first script is not 0001.
// Numbers may skip, since they are handed out ahead to work under way; a database only ever moves past its own
// revision, so a script that arrives later with a number below it is not applied to that database.
[[nodiscard]] std::vector<MigrationScript> discover_migrations(const std::filesystem::path& folder);

// The newest revision of the scripts.
[[nodiscard]] std::string head_revision(const std::filesystem::path& folder);

// The revision the database is at; nothing when it has no revision table or no row. More than one row
// is refused.
[[nodiscard]] std::optional<std::string> current_revision(Engine& engine);

// Upgrades the database to the newest revision; a failing script is rolled back whole and raised.
void run_migrations(Engine& engine, const std::filesystem::path& folder);

// The migrations folder of the resource folder.
[[nodiscard]] std::filesystem::path migrations_folder();

}  // namespace tavrio::db

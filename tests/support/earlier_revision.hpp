#pragma once
// A database migrated to the newest revision before a given one, for tests of what that revision's script does to
// the rows already there. The earlier scripts are copied into a folder of the test's own, where a test may also
// change them.

#include <filesystem>
#include <string>

#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"

namespace tavrio::testing {

inline const std::filesystem::path& project_migrations() {
  static const std::filesystem::path folder = std::filesystem::path(TAVRIO_SOURCE_DIR) / "migrations";
  return folder;
}

inline void migrate_to_just_before(db::Engine& engine, const std::string& revision,
                                   const std::filesystem::path& scripts_folder) {
  std::filesystem::create_directories(scripts_folder);
  for (const auto& script : db::discover_migrations(project_migrations())) {
    if (script.revision < revision) {
      std::filesystem::copy_file(script.path, scripts_folder / script.path.filename());
    }
  }
  db::run_migrations(engine, scripts_folder);
}

}  // namespace tavrio::testing

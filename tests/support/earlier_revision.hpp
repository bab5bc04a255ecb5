#pragma once
// A database migrated to the newest revision before a given one, for tests of what that revision's script does to
// the rows already there. The earlier scripts are copied into a folder of the test's own, where a test may also
// change them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/db/engine.hpp"
#include "app/db/migrations.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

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

// A test's own database in a folder of its own, for tests of one migration over the rows already there.
class EarlierRevisionTest : public ::testing::Test {
 protected:
  // The database at the newest revision before `revision`, holding the rows `rows_sql` inserts.
  void migrate_to_just_before(const std::string& revision, const std::string& rows_sql = {}) {
    testing::migrate_to_just_before(engine_, revision, earlier_scripts_);
    if (rows_sql.empty()) return;
    db::Session s(engine_);
    s.execute_script(rows_sql);
  }

  TempFolder folder_;
  std::filesystem::path earlier_scripts_ = folder_.path() / "migrations";
  db::Engine engine_{"sqlite:///" + (folder_.path() / "tavrio.db").generic_string()};
};

}  // namespace tavrio::testing

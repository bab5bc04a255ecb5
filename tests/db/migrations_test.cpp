// The migration runner over scripts written into a temporary folder and a real SQLite file beside them,
// and over the project's own scripts.

#include "app/db/migrations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using tavrio::testing::TempFolder;

// A migrations folder and a database file side by side.
class Workspace {
 public:
  // The initialiser hands the engine a path whose folder may not exist yet, so the folders have to
  // be in place before a session first opens the file. Building a workspace leaves no database
  // file behind, which the tests that expect the file to be absent rely on.
  explicit Workspace(const fs::path& root)
      : scripts_(root / "migrations"), database_file_(root / "tavrio.db"),
        engine_("sqlite:///" + database_file_.generic_string()) {
    // Creates the root as well as the scripts folder. Several tests pass a numbered subfolder that
    // does not exist yet, and SQLite does not make missing parent folders for a database file.
    fs::create_directories(scripts_);
  }

  // Writing a name a second time replaces the script. The temporary stream closes at the end of
  // the statement, so the text is on disk before a migration run reads it, and binary mode keeps a
  // "\r\n" in a script as it stands.
  void write_script(const std::string& name, const std::string& sql) const {
    std::ofstream(scripts_ / name, std::ios::binary | std::ios::trunc) << sql;
  }

  // The first column of every row, as text.
  [[nodiscard]] std::vector<std::string> column(const std::string& sql) {
    // The session lives for this call alone, so its connection is back with the engine when the
    // values are returned.
    Session session(engine_);
    auto rows = session.query(sql);
    std::vector<std::string> values;
    while (rows.next()) values.push_back(rows.text(0));
    return values;
  }

  // Reads the table itself instead of asking current_revision, so a leftover or extra row would
  // show up in the list.
  [[nodiscard]] std::vector<std::string> recorded_revisions() {
    return column("SELECT version_num FROM schema_revision");
  }
  // Each script that adds an item adds a different name, so this list shows which of them took
  // effect, in the order they ran.
  [[nodiscard]] std::vector<std::string> item_names() { return column("SELECT name FROM items ORDER BY id"); }
  [[nodiscard]] bool has_table(const std::string& name) {
    Session session(engine_);
    return session.scalar_int64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", name) == 1;
  }

  [[nodiscard]] const fs::path& scripts() const { return scripts_; }
  [[nodiscard]] const fs::path& database_file() const { return database_file_; }
  [[nodiscard]] Engine& engine() { return engine_; }

 private:
  // Members are initialised in this order whatever the initialiser list says, and engine_ is built
  // from database_file_, so it must stay below it.
  fs::path scripts_;
  fs::path database_file_;
  Engine engine_;
};

// Running this twice fails on the existing table, and the UNIQUE name lets a later script provoke
// a constraint failure by inserting 'first' again.
constexpr const char* kCreateItems =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);\n"
    "INSERT INTO items (name) VALUES ('first');\n";
// Needs the items table, so it fails unless kCreateItems ran before it.
constexpr const char* kAddTags =
    "CREATE TABLE tags (id INTEGER PRIMARY KEY, label TEXT NOT NULL);\n"
    "INSERT INTO items (name) VALUES ('second');\n";
constexpr const char* kAddNotes = "ALTER TABLE items ADD COLUMN note TEXT;\n";

class Migrations : public ::testing::Test {
 protected:
  // Must stay above workspace_, which takes its path from it. Destruction runs the other way, so
  // the engine is gone before the folder object is.
  TempFolder folder_;
  Workspace workspace_{folder_.path()};
};

TEST_F(Migrations, DiscoversScriptsInNumberOrder) {
  // Written as 3, 1, 2, so neither the order of writing nor that of the slugs gives the expected
  // result.
  workspace_.write_script("0003_stock_levels.sql", kAddNotes);
  workspace_.write_script("0001_core_tables.sql", kCreateItems);
  workspace_.write_script("0002_add_tags.sql", kAddTags);

  const auto scripts = discover_migrations(workspace_.scripts());
  std::vector<std::string> revisions;
  std::vector<std::string> slugs;
  for (const auto& script : scripts) {
    revisions.push_back(script.revision);
    slugs.push_back(script.slug);
    // Puts the file name together again from its parts: "0003" and "stock_levels" give
    // "0003_stock_levels.sql". The slug may hold underscores itself, so the name is split at the
    // first one.
    EXPECT_EQ(script.path.filename().string(), script.revision + "_" + script.slug + ".sql");
  }
  EXPECT_THAT(revisions, ElementsAre("0001", "0002", "0003"));
  EXPECT_THAT(slugs, ElementsAre("core_tables", "add_tags", "stock_levels"));
  EXPECT_EQ(head_revision(workspace_.scripts()), "0003");
}

TEST_F(Migrations, RefusesAFolderOfBadNamesTwoHeadsOrNoFirstScript) {
  struct FolderCase {
    const char* what;
    std::vector<std::string> files;
  };
  // Beside a good first script, so that a bad name cannot pass by being skipped.
  const std::vector<FolderCase> cases = {
      {"a number of one digit", {"0001_core.sql", "1_x.sql"}},
      {"no slug", {"0001_core.sql", "0001.sql"}},
      {"not an SQL file", {"0001_core.sql", "0001_x.txt"}},
      {"two scripts with one number", {"0001_core.sql", "0002_a.sql", "0002_b.sql"}},
      {"no first script", {"0002_core.sql"}},
      {"an empty folder", {}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A subfolder for each case, "1" to "6", keeps one case's files out of the next. The
    // constructor creates the folder, so the empty case is a folder that exists and holds nothing,
    // not a missing one.
    const Workspace workspace(folder_.path() / std::to_string(++index));
    for (const auto& file : c.files) workspace.write_script(file, "SELECT 1;");
    EXPECT_THROW((void)discover_migrations(workspace.scripts()), MigrationError);
  }
}

// The scripts depend on their order: 0004 inserts into items and 0009 alters it, so either would
// fail ahead of 0001.
TEST_F(Migrations, NumbersMaySkipAndRunInTheirOrder) {
  workspace_.write_script("0001_core_tables.sql", kCreateItems);
  workspace_.write_script("0004_add_tags.sql", kAddTags);
  workspace_.write_script("0009_add_notes.sql", kAddNotes);
  EXPECT_EQ(head_revision(workspace_.scripts()), "0009");

  run_migrations(workspace_.engine(), workspace_.scripts());
  // One row after three scripts: the recorded revision is replaced at each step, not added to.
  EXPECT_THAT(workspace_.recorded_revisions(), ElementsAre("0009"));
  EXPECT_THAT(workspace_.item_names(), ElementsAre("first", "second"));
}

TEST_F(Migrations, RefusesAFolderThatCannotBeRead) {
  const auto missing = folder_.path() / "absent";
  EXPECT_THROW((void)discover_migrations(missing), MigrationError);
  EXPECT_THROW((void)head_revision(missing), MigrationError);
  EXPECT_THROW(run_migrations(workspace_.engine(), missing), MigrationError);
  // Opening a session would create the file, so its absence shows that the scripts folder is read
  // before the database is touched.
  EXPECT_FALSE(fs::exists(workspace_.database_file()));
}

// Asking for the revision must not have the side effect of an ordinary SQLite open, which creates
// a missing file.
TEST_F(Migrations, CurrentRevisionOfAMissingFileIsNothingAndCreatesNoFile) {
  EXPECT_EQ(current_revision(workspace_.engine()), std::nullopt);
  EXPECT_FALSE(fs::exists(workspace_.database_file()));
}

// Covers two states in turn: no schema_revision table at all, then the table without a row. Both
// give nullopt, not an error.
TEST_F(Migrations, CurrentRevisionOfADatabaseWithoutARevisionIsNothing) {
  {
    // The inner scope ends this session before current_revision looks at the same database.
    Session session(workspace_.engine());
    session.execute_script("CREATE TABLE unrelated (id INTEGER PRIMARY KEY)");
  }
  EXPECT_EQ(current_revision(workspace_.engine()), std::nullopt);

  {
    Session session(workspace_.engine());
    session.execute_script("CREATE TABLE schema_revision (version_num TEXT NOT NULL PRIMARY KEY)");
  }
  EXPECT_EQ(current_revision(workspace_.engine()), std::nullopt);
}

TEST_F(Migrations, MoreThanOneRevisionRowIsRefused) {
  workspace_.write_script("0001_core_tables.sql", kCreateItems);
  {
    Session session(workspace_.engine());
    session.execute_script(
        "CREATE TABLE schema_revision (version_num TEXT NOT NULL PRIMARY KEY);"
        "INSERT INTO schema_revision (version_num) VALUES ('0001'), ('0002');");
  }
  EXPECT_THROW((void)current_revision(workspace_.engine()), MigrationError);
  EXPECT_THROW(run_migrations(workspace_.engine(), workspace_.scripts()), MigrationError);
  // Script 0001 would have created items, so its absence shows that the refused run left no
  // script's work behind.
  EXPECT_FALSE(workspace_.has_table("items"));
}

TEST_F(Migrations, AppliesEveryScriptAndRecordsTheNewest) {
  workspace_.write_script("0001_core_tables.sql", kCreateItems);
  workspace_.write_script("0002_add_tags.sql", kAddTags);

  run_migrations(workspace_.engine(), workspace_.scripts());

  EXPECT_THAT(workspace_.recorded_revisions(), ElementsAre("0002"));
  EXPECT_EQ(current_revision(workspace_.engine()), "0002");
  EXPECT_THAT(workspace_.item_names(), ElementsAre("first", "second"));
  EXPECT_TRUE(workspace_.has_table("tags"));
}

TEST_F(Migrations, RunningAgainAppliesOnlyNewerScripts) {
  workspace_.write_script("0001_core_tables.sql", kCreateItems);
  run_migrations(workspace_.engine(), workspace_.scripts());
  // With nothing new to apply this has to be a quiet no-op; running 0001 again would throw,
  // because items already exists.
  run_migrations(workspace_.engine(), workspace_.scripts());
  EXPECT_THAT(workspace_.item_names(), ElementsAre("first"));
  EXPECT_THAT(workspace_.recorded_revisions(), ElementsAre("0001"));

  workspace_.write_script("0002_add_tags.sql", kAddTags);
  run_migrations(workspace_.engine(), workspace_.scripts());
  EXPECT_THAT(workspace_.item_names(), ElementsAre("first", "second"));
  EXPECT_THAT(workspace_.recorded_revisions(), ElementsAre("0002"));
}

// Each script stands or falls by itself: 0001 stays applied and recorded when 0002 fails, while
// the table and the row that 0002 had already made disappear.
TEST_F(Migrations, FailingScriptIsRolledBackWholeAndNamed) {
  struct FailureCase {
    const char* what;
    const char* second_script;
  };
  // Each fails on its last statement, after statements of its own that did succeed.
  const std::vector<FailureCase> cases = {
      {"a syntax error",
       "CREATE TABLE tags (id INTEGER PRIMARY KEY, label TEXT NOT NULL);\n"
       "INSERT INTO items (name) VALUES ('second');\n"
       "INSERT INTO items (name VALUES ('broken');\n"},
      {"a constraint failure",
       "CREATE TABLE tags (id INTEGER PRIMARY KEY, label TEXT NOT NULL);\n"
       "INSERT INTO items (name) VALUES ('second');\n"
       "INSERT INTO items (name) VALUES ('first');\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh database, since the previous one ends at revision 0002. Unlike the
    // workspace of the discovery cases this one is not const, because running scripts and reading
    // rows need the non-const members.
    Workspace workspace(folder_.path() / std::to_string(++index));
    workspace.write_script("0001_core_tables.sql", kCreateItems);
    workspace.write_script("0002_add_tags.sql", c.second_script);

    try {
      run_migrations(workspace.engine(), workspace.scripts());
      // Records a failure without leaving the test, so the state checks below still run.
      ADD_FAILURE() << "the failing script was accepted";
    } catch (const MigrationError& e) {
      EXPECT_THAT(e.what(), HasSubstr("0002_add_tags"));
    }
    EXPECT_EQ(current_revision(workspace.engine()), "0001");
    EXPECT_THAT(workspace.recorded_revisions(), ElementsAre("0001"));
    EXPECT_THAT(workspace.item_names(), ElementsAre("first"));
    EXPECT_FALSE(workspace.has_table("tags"));

    // Once the script is put right, the next run applies it.
    workspace.write_script("0002_add_tags.sql", kAddTags);
    run_migrations(workspace.engine(), workspace.scripts());
    EXPECT_THAT(workspace.recorded_revisions(), ElementsAre("0002"));
    EXPECT_THAT(workspace.item_names(), ElementsAre("first", "second"));
  }
}

// ---- Rebuilds of a table other tables refer to ---------------------------------------------------------------

// Parent 7 with a child referring to it.
constexpr const char* kParentAndChild =
    "CREATE TABLE parents (id INTEGER PRIMARY KEY, name TEXT NOT NULL);\n"
    "CREATE TABLE children (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parents (id));\n"
    "INSERT INTO parents (id, name) VALUES (7, 'first');\n"
    "INSERT INTO children (parent_id) VALUES (7);\n";
// Gives parents a column with a database-clock default, which ALTER TABLE cannot add.
constexpr const char* kRebuildParents =
    "CREATE TABLE parents_rebuilt (id INTEGER PRIMARY KEY, name TEXT NOT NULL,\n"
    "                              added_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);\n"
    "INSERT INTO parents_rebuilt (id, name) SELECT id, name FROM parents;\n"
    "DROP TABLE parents;\n"
    "ALTER TABLE parents_rebuilt RENAME TO parents;\n";

// Dropping a table that others refer to makes SQLite delete its rows first, which breaks those
// references while foreign keys are enforced. These tests cover the marker that lets a script do
// so anyway, and the state of the connection afterwards.
class Rebuilds : public Migrations {
 protected:
  // A workspace at revision 0001 with the parent and its child, and the rebuild as 0002.
  Workspace& at_first_revision_with_rebuild(const std::string& rebuild_script) {
    // The size is read before the new element is added, so the folders are named "0", "1" and so
    // on, and do not clash within a test.
    workspaces_.push_back(std::make_unique<Workspace>(folder_.path() / std::to_string(workspaces_.size())));
    auto& workspace = *workspaces_.back();
    workspace.write_script("0001_parents.sql", kParentAndChild);
    // Runs before 0002 is written, so the database stops at 0001 with the rebuild still pending
    // for the caller.
    run_migrations(workspace.engine(), workspace.scripts());
    workspace.write_script("0002_rebuild_parents.sql", rebuild_script);
    return workspace;
  }

  // What the next session of the pool meets: foreign keys on, and a child naming a missing parent refused.
  static void expect_foreign_keys_enforced(Workspace& workspace) {
    // The foreign_keys setting belongs to a connection, not to the file. With exactly one idle
    // connection, the session below gets the one that ran the migration, not a new one with fresh
    // settings. A failed ASSERT leaves this helper only, not the calling test.
    ASSERT_EQ(workspace.engine().idle_count(), 1U) << "the connection the migration ran on";
    Session session(workspace.engine());
    EXPECT_EQ(session.scalar_int64("PRAGMA foreign_keys"), 1);
    EXPECT_THROW(session.execute("INSERT INTO children (parent_id) VALUES (99)"), std::exception);
  }

  // Held by pointer so that the references handed out stay valid when the vector grows.
  std::vector<std::unique_ptr<Workspace>> workspaces_;
};

TEST_F(Rebuilds, OnlyAScriptMarkedOnItsFirstLineRebuildsAReferencedTable) {
  struct MarkerCase {
    const char* what;
    std::string script;
    bool applies;
  };
  const std::string marker(REBUILD_MARKER);
  const std::vector<MarkerCase> cases = {
      {"no marker: the drop breaks the child's reference at the commit", kRebuildParents, false},
      {"the marker below the first line", "-- parents gain added_at\n" + marker + "\n" + kRebuildParents, false},
      {"the marker", marker + "\n" + kRebuildParents, true},
      {"the marker with a carriage return and blanks", marker + "  \r\n" + kRebuildParents, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& workspace = at_first_revision_with_rebuild(c.script);
    if (c.applies) {
      run_migrations(workspace.engine(), workspace.scripts());
      EXPECT_EQ(current_revision(workspace.engine()), "0002");
      // Joined into one text because column() reads the first column only. CURRENT_TIMESTAMP has
      // the form "YYYY-MM-DD HH:MM:SS", which is 10 + 1 + 8 = 19 characters, so the copied row got
      // its default.
      EXPECT_THAT(workspace.column("SELECT id || ' ' || name || ' ' || length(added_at) FROM parents"),
                  ElementsAre("7 first 19"));
      // The child row came through the drop of its parent table unchanged and refers to the
      // rebuilt row 7.
      EXPECT_THAT(workspace.column("SELECT parent_id FROM children"), ElementsAre("7"));
    } else {
      EXPECT_THROW(run_migrations(workspace.engine(), workspace.scripts()), MigrationError);
      EXPECT_EQ(current_revision(workspace.engine()), "0001");
    }
    // Checked after accepted and refused scripts alike, since either could leave the connection
    // with enforcement off.
    expect_foreign_keys_enforced(workspace);
  }
}

TEST_F(Rebuilds, AFailingRebuildRollsBackWholeWithForeignKeysOnAgain) {
  struct FailureCase {
    const char* what;
    const char* appended;
    const char* named;
  };
  // In the first case every statement succeeds, and the fault is found only by a check of the
  // references: the sole child has id 1 and names parent 7, now deleted. In the second, row 7 has
  // already been copied, so inserting it again breaks the primary key, which SQLite reports as a
  // UNIQUE failure.
  const std::vector<FailureCase> cases = {
      {"a reference left pointing at nothing", "DELETE FROM parents WHERE id = 7;\n",
       "children row 1 refers to a missing row of parents"},
      {"a failing statement after the drop", "INSERT INTO parents (id, name) VALUES (7, 'again');\n",
       "UNIQUE constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& workspace = at_first_revision_with_rebuild(std::string(REBUILD_MARKER) + "\n" + kRebuildParents + c.appended);
    try {
      run_migrations(workspace.engine(), workspace.scripts());
      ADD_FAILURE() << "the rebuild was accepted";
    } catch (const MigrationError& e) {
      EXPECT_THAT(e.what(), HasSubstr("0002_rebuild_parents"));
      EXPECT_THAT(e.what(), HasSubstr(c.named));
    }
    EXPECT_EQ(current_revision(workspace.engine()), "0001");
    // No added_at among the columns means the table from 0001 is back, not the rebuilt one under
    // the same name.
    EXPECT_THAT(workspace.column("SELECT name FROM pragma_table_info('parents')"), ElementsAre("id", "name"));
    EXPECT_THAT(workspace.column("SELECT id FROM parents"), ElementsAre("7"));
    EXPECT_FALSE(workspace.has_table("parents_rebuilt"));
    expect_foreign_keys_enforced(workspace);
  }
}

TEST_F(Migrations, ProjectScriptsApplyCleanlyToAFreshFile) {
  // The macro has to be a string literal, because it is joined to "/migrations" at compile time.
  const fs::path project_scripts = TAVRIO_SOURCE_DIR "/migrations";
  const std::string head = head_revision(project_scripts);
  // Compares text, which agrees with number order as long as the revisions have the same number of
  // digits.
  EXPECT_GE(head, "0001");

  run_migrations(workspace_.engine(), project_scripts);
  EXPECT_EQ(current_revision(workspace_.engine()), head);

  // A database at the newest revision is left as it is (the scripts would fail if run twice).
  run_migrations(workspace_.engine(), project_scripts);
  EXPECT_THAT(workspace_.recorded_revisions(), ElementsAre(head));
  EXPECT_THAT(workspace_.column("PRAGMA foreign_key_check"), IsEmpty());
  EXPECT_THAT(workspace_.column("PRAGMA integrity_check"), ElementsAre("ok"));
}

}  // namespace
}  // namespace tavrio::db

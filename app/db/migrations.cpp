#include "app/db/migrations.hpp"

#include <algorithm>

#include "app/base/files.hpp"
#include "app/base/log.hpp"
#include "app/base/resources.hpp"
#include "app/base/text.hpp"
#include "app/db/session.hpp"

namespace tavrio::db {

namespace {

constexpr const char* kFirstRevision = "0001";

bool is_revision_number(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<MigrationScript> parse_script_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (path.extension() != ".sql") return std::nullopt;
  const std::string stem = path.stem().string();
  const auto underscore = stem.find('_');
  if (underscore == std::string::npos || underscore + 1 == stem.size()) return std::nullopt;
  MigrationScript script{stem.substr(0, underscore), stem.substr(underscore + 1), path};
  if (!is_revision_number(script.revision)) return std::nullopt;
  return script;
}

std::string read_script(const std::filesystem::path& path) {
  std::optional<std::string> text;
  try {
    text = read_text_file(path);
  } catch (const std::filesystem::filesystem_error&) {
  }
  if (!text) throw MigrationError("Cannot read migration script " + path.string());
  return std::move(*text);
}

std::optional<std::string> read_revision(Session& session) {
  if (!table_exists(session, REVISION_TABLE)) return std::nullopt;
  auto rows = session.query(std::string("SELECT version_num FROM ") + REVISION_TABLE);
  std::optional<std::string> revision;
  int count = 0;
  while (rows.next()) {
    revision = rows.text(0);
    ++count;
  }
  if (count > 1) throw MigrationError(std::string("The table ") + REVISION_TABLE + " holds more than one row");
  return revision;
}

void record_revision(Session& session, const std::string& revision) {
  session.execute_script(std::string("CREATE TABLE IF NOT EXISTS ") + REVISION_TABLE +
                         " (version_num TEXT NOT NULL PRIMARY KEY)");
  session.execute(std::string("DELETE FROM ") + REVISION_TABLE);
  session.execute(std::string("INSERT INTO ") + REVISION_TABLE + " (version_num) VALUES (?)", revision);
}

bool is_rebuild(std::string_view sql) { return trim(sql.substr(0, sql.find('\n'))) == REBUILD_MARKER; }

// Foreign keys off on the session's connection while this lives. The pragma does nothing inside a transaction, so
// this is made before the script's transaction begins; on the way out it rolls back whatever is still open (a
// script that failed) and only then switches them on again, so that the connection returns to the pool with
// them on whatever happened.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(Session& session) : session_(session) { session_.execute_script("PRAGMA foreign_keys=OFF"); }
  ~ForeignKeysOff() {
    try {
      session_.rollback();
      session_.execute_script("PRAGMA foreign_keys=ON");
    } catch (const std::exception& e) {
      log::get("tavrio.migrations")->error("Could not switch foreign keys on again after a rebuild: {}", e.what());
    }
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  Session& session_;
};

// Refuses what the transaction holds when a row refers to one that does not exist.
void refuse_dangling_references(Session& session) {
  constexpr std::size_t kNamed = 3;
  auto rows = session.query("PRAGMA foreign_key_check");
  std::size_t count = 0;
  std::string named;
  while (rows.next()) {
    if (++count > kNamed) continue;
    if (!named.empty()) named += "; ";
    named += rows.text(0) + " row " + rows.text(1) + " refers to a missing row of " + rows.text(2);
  }
  if (count > 0) {
    throw MigrationError(std::to_string(count) + " rows would refer to rows that do not exist (" + named + ")");
  }
}

// Runs the script and records its revision in one write transaction, unless inside the write lock the database
// turns out to be at or past it already (another process migrated meanwhile). A rebuild's references are
// checked before the commit, since nothing checked them as it ran.
void apply_in_transaction(Session& session, const MigrationScript& script, const std::string& sql, bool rebuild) {
  session.begin(TxMode::Write);
  if (const auto current = read_revision(session); current && *current >= script.revision) return;
  session.execute_script(sql);
  if (rebuild) refuse_dangling_references(session);
  record_revision(session, script.revision);
  session.commit();
}

void apply_script(Engine& engine, const MigrationScript& script) {
  const std::string sql = read_script(script.path);
  const bool rebuild = is_rebuild(sql);
  Session session(engine);
  try {
    std::optional<ForeignKeysOff> references_unchecked;
    if (rebuild) references_unchecked.emplace(session);
    apply_in_transaction(session, script, sql, rebuild);
  } catch (const std::exception& e) {
    throw MigrationError("Migration " + script.revision + "_" + script.slug + " failed: " + e.what());
  }
}

}  // namespace

std::vector<MigrationScript> discover_migrations(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw MigrationError("Cannot read the migrations folder " + folder.string() + ": " + error.message());
  std::vector<MigrationScript> scripts;
  for (const auto& entry : it) {
    if (!entry.is_regular_file()) continue;
    auto script = parse_script_name(entry.path());
    if (!script) throw MigrationError("Not a migration script name (NNNN_slug.sql): " + entry.path().string());
    scripts.push_back(std::move(*script));
  }
  std::sort(scripts.begin(), scripts.end(), [](const auto& a, const auto& b) { return a.revision < b.revision; });
  if (scripts.empty()) throw MigrationError("No migration scripts in " + folder.string());
  if (scripts.front().revision != kFirstRevision) {
    throw MigrationError(std::string("The first migration script must be ") + kFirstRevision + "; found " +
                         scripts.front().revision);
  }
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    if (scripts[i].revision == scripts[i - 1].revision) {
      throw MigrationError("Two migration scripts share the revision " + scripts[i].revision);
    }
  }
  return scripts;
}

std::string head_revision(const std::filesystem::path& folder) { return discover_migrations(folder).back().revision; }

std::optional<std::string> current_revision(Engine& engine) {
  // Asking must not create the database file: a missing file has no revision.
  if (!std::filesystem::exists(engine.file())) return std::nullopt;
  Session session(engine);
  session.begin(TxMode::Read);
  return read_revision(session);
}

void run_migrations(Engine& engine, const std::filesystem::path& folder) {
  const auto scripts = discover_migrations(folder);
  const auto current = current_revision(engine);
  const auto logger = log::get("tavrio.migrations");
  logger->info("Running database migrations from {} to {}", current.value_or("an empty database"),
               scripts.back().revision);
  for (const auto& script : scripts) {
    if (current && script.revision <= *current) continue;
    logger->info("Applying migration {}_{}", script.revision, script.slug);
    apply_script(engine, script);
  }
  logger->info("Database migrations complete");
}

std::filesystem::path migrations_folder() { return resource_dir() / "migrations"; }

}  // namespace tavrio::db

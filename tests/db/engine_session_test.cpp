// The connection pool and sessions over a real SQLite file: connection pragmas, what one session sees of
// another's work, write locking, savepoints, the statement cache, parameter binding and closing the pool.

#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "tests/support/test_app.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tavrio::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

using tavrio::testing::TempFolder;

std::string sqlite_url(const fs::path& file) { return "sqlite:///" + file.generic_string(); }

constexpr std::string_view kInsertName = "INSERT INTO t (name) VALUES (?)";
constexpr std::string_view kSelectIds = "SELECT id FROM t ORDER BY id";

std::vector<std::int64_t> ids_of(Query rows) {
  std::vector<std::int64_t> ids;
  while (rows.next()) ids.push_back(rows.int64(0));
  return ids;
}

std::int64_t row_count(Session& session) { return session.scalar_int64("SELECT count(*) FROM t").value_or(-1); }

// How many prepared statements the session's connection holds for the text.
std::size_t prepared_count(const Session& session, std::string_view sql) {
  sqlite3* const connection = session.raw().getHandle();
  std::size_t count = 0;
  for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(connection, statement)) {
    if (std::string_view(sqlite3_sql(statement)) == sql) ++count;
  }
  return count;
}

// The type and SQL literal SQLite received for one bound value, "integer:1" say.
template <class T>
std::string as_bound(Session& session, const T& value) {
  return session.scalar_text("SELECT typeof(?1) || ':' || quote(?1)", value).value_or("<nothing>");
}

void expect_standard_pragmas(SQLite::Database& connection) {
  EXPECT_EQ(connection.execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(connection.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(connection.execAndGet("PRAGMA busy_timeout").getInt(), 60000);
  EXPECT_EQ(connection.execAndGet("PRAGMA cache_size").getInt(), -SQLITE_PAGE_CACHE_KIB);
  EXPECT_EQ(connection.execAndGet("PRAGMA temp_store").getInt(), 2);  // memory
  EXPECT_EQ(connection.execAndGet("PRAGMA journal_size_limit").getInt64(), SQLITE_LOG_SIZE_LIMIT_BYTES);
  int stable_plans = 0;
  (void)sqlite3_db_config(connection.getHandle(), SQLITE_DBCONFIG_ENABLE_QPSG, -1, &stable_plans);
  EXPECT_EQ(stable_plans, 1);
}

class EngineSession : public ::testing::Test {
 protected:
  EngineSession() {
    Session setup(engine_);
    setup.execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
  }

  [[nodiscard]] std::int64_t committed_rows() {
    Session reader(engine_);
    return row_count(reader);
  }

  [[nodiscard]] std::vector<std::string> committed_names() {
    Session reader(engine_);
    auto rows = reader.query("SELECT name FROM t ORDER BY id");
    std::vector<std::string> names;
    while (rows.next()) names.push_back(rows.text(0));
    return names;
  }

  TempFolder folder_;
  fs::path file_ = folder_.path() / "tavrio.db";
  Engine engine_{sqlite_url(file_)};
};

TEST_F(EngineSession, EveryConnectionCarriesThePragmas) {
  const Session pooled(engine_);
  expect_standard_pragmas(pooled.raw());

  // A connection opened by hand (as the restore rehearsal does) gets the same settings.
  SQLite::Database by_hand((folder_.path() / "copy.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  apply_sqlite_pragmas(by_hand);
  expect_standard_pragmas(by_hand);
}

// A connection opened while another holds the file's lock (a connection closing takes it for a moment) waits
// for it from its very first statement, the pragmas included, instead of failing with "database is locked".
TEST_F(EngineSession, AConnectionOpenedWhileTheFileIsLockedWaitsForTheLock) {
  struct OpenCase {
    const char* how;
    std::function<void()> open_and_read;
  };
  const std::vector<OpenCase> cases = {
      {"pooled", [this] { EXPECT_EQ(committed_rows(), 0); }},
      {"by hand, then the pragmas",
       [this] {
         SQLite::Database by_hand(file_.string(), SQLite::OPEN_READWRITE);
         apply_sqlite_pragmas(by_hand);
         expect_standard_pragmas(by_hand);
       }},
  };
  constexpr auto kHeld = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    engine_.close_all();  // every connection of the pool would hold the file open against the lock
    std::optional<SQLite::Database> holder(std::in_place, file_.string(), SQLite::OPEN_READWRITE);
    holder->exec("PRAGMA locking_mode=EXCLUSIVE");
    holder->exec("BEGIN EXCLUSIVE");
    const auto locked = Clock::now();
    auto opened = std::async(std::launch::async, [&c] {
      c.open_and_read();
      return Clock::now();
    });
    std::this_thread::sleep_for(kHeld);
    holder.reset();
    EXPECT_GE(opened.get() - locked, kHeld) << "the connection did not wait for the lock";
  }
}

TEST_F(EngineSession, OnlySqliteUrlsNameALocalFile) {
  struct UrlCase {
    std::string url;
    std::optional<std::string> file;
  };
  const std::vector<UrlCase> cases = {
      {"sqlite:///C:/Users/amina/AppData/Roaming/Tavrio/tavrio.db", "C:/Users/amina/AppData/Roaming/Tavrio/tavrio.db"},
      {"sqlite:////tmp/a.db", "/tmp/a.db"},
      {"sqlite:///tavrio.db", "tavrio.db"},
      {"/tmp/a.db", std::nullopt},
      {"sqlite:///", std::nullopt},
      {"sqlite://", std::nullopt},
      {"sqlite:/tmp/a.db", std::nullopt},
      {"postgresql://tavrio@localhost/tavrio", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto file = sqlite_file_of(c.url);
    EXPECT_EQ(file ? std::optional(file->generic_string()) : std::nullopt, c.file);
  }
}

TEST_F(EngineSession, EngineRefusesOtherDatabases) {
  for (const std::string url : {"postgresql://tavrio@localhost/tavrio", "sqlite://", "mysql:///tavrio", ""}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(Engine{url}, std::invalid_argument);
  }
  EXPECT_EQ(engine_.file().generic_string(), file_.generic_string());
}

TEST_F(EngineSession, OtherSessionsSeeChangesOnlyAfterCommit) {
  Session writer(engine_);
  Session reader(engine_);
  writer.begin(TxMode::Write);
  writer.execute(kInsertName, "pending");

  EXPECT_EQ(row_count(writer), 1);
  EXPECT_EQ(row_count(reader), 0);
  writer.commit();
  EXPECT_EQ(row_count(reader), 1);
}

TEST_F(EngineSession, SessionEndedWithoutCommitRollsBack) {
  {
    Session abandoned(engine_);
    abandoned.begin(TxMode::Write);
    abandoned.execute(kInsertName, "lost");
  }
  EXPECT_EQ(committed_rows(), 0);

  // Its connection went back to the pool with no transaction left open on it.
  ASSERT_EQ(engine_.idle_count(), 1U);
  Session next(engine_);
  EXPECT_NE(sqlite3_get_autocommit(next.raw().getHandle()), 0);
  next.begin(TxMode::Write);
  next.execute(kInsertName, "kept");
  next.commit();
  EXPECT_EQ(committed_rows(), 1);
}

TEST_F(EngineSession, WriteTransactionTakesTheWriteLockAtBegin) {
  Session first(engine_);
  first.begin(TxMode::Write);  // nothing written yet: only BEGIN IMMEDIATE holds the lock now

  Session second(engine_);
  second.raw().exec("PRAGMA busy_timeout=50");
  try {
    second.begin(TxMode::Write);
    FAIL() << "a second writer began while the first held the lock";
  } catch (const SQLite::Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("database is locked"));
  }
  EXPECT_FALSE(second.in_transaction());

  // Readers are not held up by the writer.
  Session reader(engine_);
  reader.begin(TxMode::Read);
  EXPECT_EQ(row_count(reader), 0);
  reader.commit();

  first.commit();
  second.begin(TxMode::Write);
  EXPECT_EQ(second.transaction_mode(), TxMode::Write);
}

TEST_F(EngineSession, SecondWriterWaitsForTheFirstToCommit) {
  Session first(engine_);
  first.begin(TxMode::Write);
  first.execute(kInsertName, "first");

  std::promise<void> about_to_begin;
  auto second_acquired = std::async(std::launch::async, [this, &about_to_begin] {
    Session second(engine_);
    about_to_begin.set_value();
    second.begin(TxMode::Write);
    const auto acquired = Clock::now();
    second.execute(kInsertName, "second");
    second.commit();
    return acquired;
  });
  about_to_begin.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto released = Clock::now();
  first.commit();

  EXPECT_GE(second_acquired.get(), released);
  EXPECT_THAT(committed_names(), ElementsAre("first", "second"));
}

// Why a GET that must write commits its read first and writes in a transaction of its own: a deferred read
// transaction that writes never took the process's write turn, so its commit is refused; and once somebody else
// has committed since its snapshot, SQLite refuses the write itself at once, without waiting out the busy timeout.
TEST_F(EngineSession, AReadTransactionThatWritesIsRefused) {
  {
    Session alone(engine_);
    alone.begin(TxMode::Read);
    EXPECT_EQ(row_count(alone), 0);
    alone.execute(kInsertName, "upgraded");
    EXPECT_THROW(alone.commit(), SQLite::Exception);
  }
  EXPECT_EQ(committed_rows(), 0);

  Session reader(engine_);
  reader.begin(TxMode::Read);
  EXPECT_EQ(row_count(reader), 0);
  {
    Session writer(engine_);
    writer.begin(TxMode::Write);
    writer.execute(kInsertName, "meanwhile");
    writer.commit();
  }
  const auto start = Clock::now();
  try {
    reader.execute(kInsertName, "stale");
    FAIL() << "a stale read transaction was allowed to write";
  } catch (const SQLite::Exception& e) {
    EXPECT_EQ(e.getExtendedErrorCode(), SQLITE_BUSY_SNAPSHOT);
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 5);
  EXPECT_THAT(committed_names(), ElementsAre("meanwhile"));
}

TEST_F(EngineSession, SavepointRollbackUndoesOnlyItsPartAndReleaseKeepsIt) {
  Session session(engine_);
  session.begin(TxMode::Write);
  session.execute(kInsertName, "before");
  {
    auto undone = session.savepoint();
    session.execute(kInsertName, "undone");
    undone.rollback();
  }
  {
    auto kept = session.savepoint();
    session.execute(kInsertName, "released");
    kept.release();
  }
  {
    auto outer = session.savepoint();
    {
      auto inner = session.savepoint();
      session.execute(kInsertName, "inner");
      inner.release();
    }
    outer.rollback();  // takes the released inner part with it
  }
  session.execute(kInsertName, "after");
  session.commit();

  EXPECT_THAT(committed_names(), ElementsAre("before", "released", "after"));
}

TEST_F(EngineSession, SavepointDestroyedWithoutReleaseRollsBack) {
  Session session(engine_);
  session.begin(TxMode::Write);
  session.execute(kInsertName, "before");
  {
    const auto forgotten = session.savepoint();
    session.execute(kInsertName, "forgotten");
  }
  EXPECT_TRUE(session.in_transaction());
  session.commit();

  EXPECT_THAT(committed_names(), ElementsAre("before"));
}

// The pause in every state a request's session can be in: what was pending is committed, the lock is free for
// another writer meanwhile, and afterwards the session is in a transaction of the kind it had (or none).
TEST_F(EngineSession, APauseCommitsFreesTheLockAndBeginsAgainOfTheSameKind) {
  for (const auto mode : {std::optional<TxMode>(), std::optional(TxMode::Read), std::optional(TxMode::Write)}) {
    SCOPED_TRACE(mode ? (*mode == TxMode::Write ? "write" : "read") : "no transaction");
    Session session(engine_);
    if (mode) session.begin(*mode);
    if (mode == TxMode::Write) session.execute(kInsertName, "pending");
    {
      const TransactionPause pause(session);
      EXPECT_FALSE(session.in_transaction());
      Session other(engine_);
      other.raw().exec("PRAGMA busy_timeout=50");
      other.begin(TxMode::Write);
      other.execute("DELETE FROM t");
      other.execute(kInsertName, "meanwhile");
      other.commit();
    }
    EXPECT_EQ(session.transaction_mode(), mode);
    EXPECT_THAT(committed_names(), ElementsAre("meanwhile")) << "the pending row was committed before the pause";
  }
}

TEST_F(EngineSession, WhatAPausedBodyLeavesOpenIsRolledBackAndAThrowingBodyFindsTheTransactionAgain) {
  Session session(engine_);
  session.begin(TxMode::Write);
  {
    const TransactionPause pause(session);
    session.begin(TxMode::Write);
    session.execute(kInsertName, "left open");
  }
  EXPECT_EQ(session.transaction_mode(), TxMode::Write);
  try {
    const TransactionPause pause(session);
    session.begin(TxMode::Write);
    session.execute(kInsertName, "thrown");
    throw std::runtime_error("the network call failed");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(session.transaction_mode(), TxMode::Write) << "the caller that catches goes on as before";
  }
  session.execute(kInsertName, "after");
  session.commit();
  EXPECT_THAT(committed_names(), ElementsAre("after"));
}

// Stepping back into a write transaction waits for the lock like any begin; when it cannot have it, an ordinary
// exit fails with SQLite's refusal, and a body that threw keeps its own exception.
TEST_F(EngineSession, AWriteLockNotToBeHadOnTheWayBackInFailsOnlyABodyThatDidNotThrow) {
  Session session(engine_);
  session.raw().exec("PRAGMA busy_timeout=50");
  Session holder(engine_);
  const auto paused_while_held = [&](bool body_throws) {
    session.begin(TxMode::Write);
    const TransactionPause pause(session);
    holder.begin(TxMode::Write);
    if (body_throws) throw std::invalid_argument("the body's own failure");
  };
  EXPECT_THROW(paused_while_held(false), SQLite::Exception);
  EXPECT_FALSE(session.in_transaction());
  holder.rollback();
  EXPECT_THROW(paused_while_held(true), std::invalid_argument);
  EXPECT_FALSE(session.in_transaction());
}

// A table made by another connection after this one read the schema is found all the same; a view is no table.
TEST_F(EngineSession, TableExistsSeesTablesMadeByOtherConnections) {
  Session reader(engine_);
  EXPECT_TRUE(table_exists(reader, "t"));
  EXPECT_FALSE(table_exists(reader, "later"));
  {
    Session writer(engine_);
    writer.execute_script("CREATE TABLE later (id INTEGER PRIMARY KEY); CREATE VIEW t_names AS SELECT name FROM t");
  }
  EXPECT_TRUE(table_exists(reader, "later"));
  EXPECT_TRUE(table_exists(reader, "t"));
  EXPECT_FALSE(table_exists(reader, "t_names"));
  EXPECT_FALSE(table_exists(reader, "sqlite_nothing"));
}

TEST_F(EngineSession, StatementCacheReusesOnePreparedStatement) {
  Session session(engine_);
  for (const char* name : {"a", "b", "c"}) session.execute(kInsertName, name);
  EXPECT_EQ(prepared_count(session, kInsertName), 1U);

  // A failed step leaves the cached statement ready for the next call.
  EXPECT_THROW(session.execute(kInsertName, "a"), SQLite::Exception);
  EXPECT_EQ(session.execute(kInsertName, "d"), 1);
  EXPECT_EQ(prepared_count(session, kInsertName), 1U);
  EXPECT_EQ(row_count(session), 4);
}

TEST_F(EngineSession, ACachedSearchIsNotCompiledAgainForEachPattern) {
  Session session(engine_);
  for (const char* name : {"cement", "nails", "cement bag"}) session.execute(kInsertName, name);
  constexpr std::string_view search = "SELECT count(*) FROM t WHERE name LIKE ?";
  EXPECT_EQ(session.scalar_int64(search, "%cement%"), 2);
  EXPECT_EQ(session.scalar_int64(search, "%nail%"), 1);
  EXPECT_EQ(session.scalar_int64(search, "%%"), 3);

  sqlite3* const connection = session.raw().getHandle();
  for (sqlite3_stmt* statement = sqlite3_next_stmt(connection, nullptr); statement != nullptr;
       statement = sqlite3_next_stmt(connection, statement)) {
    if (std::string_view(sqlite3_sql(statement)) != search) continue;
    EXPECT_EQ(sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0), 0);
  }
  EXPECT_EQ(prepared_count(session, search), 1U);
}

// The cache keeps statements up to its budget in bytes, the most recently used ones, and never drops one that
// is running.
TEST(StatementCacheBudget, KeepsTheMostRecentlyUsedStatementsWithinItsBytes) {
  const TempFolder folder;
  SQLite::Database database((folder.path() / "cache.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  const auto text = [](int n) { return "SELECT " + std::to_string(n) + " AS n"; };
  std::size_t one_statement = 0;
  {
    StatementCache measuring(database);
    (void)measuring.acquire(text(0));
    one_statement = measuring.kept_bytes();
  }
  ASSERT_GT(one_statement, 0U);

  constexpr std::size_t kept_at_most = 4;
  StatementCache cache(database, kept_at_most * one_statement + one_statement / 2);
  const auto run = [&](int n) { EXPECT_TRUE(cache.acquire(text(n)).get().executeStep()); };
  const auto prepared = [&] {
    std::vector<std::string> texts;
    for (sqlite3_stmt* statement = sqlite3_next_stmt(database.getHandle(), nullptr); statement != nullptr;
         statement = sqlite3_next_stmt(database.getHandle(), statement)) {
      texts.emplace_back(sqlite3_sql(statement));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  for (int n = 0; n < 4; ++n) run(n);
  run(0);  // used again: now the most recent, and 1 the least
  run(4);
  EXPECT_THAT(prepared(), ElementsAre(text(0), text(2), text(3), text(4)));
  for (int n = 5; n < 20; ++n) {
    run(n);
    EXPECT_LE(cache.kept_bytes(), kept_at_most * one_statement + one_statement / 2);
    EXPECT_LE(cache.size(), kept_at_most);
  }
  EXPECT_EQ(cache.size(), kept_at_most);

  // Statements still running are kept past the budget; the budget holds again once a new one comes.
  {
    std::vector<StatementCache::Handle> running;
    for (int n = 100; n < 106; ++n) running.push_back(cache.acquire(text(n)));
    EXPECT_EQ(cache.size(), 6U);
  }
  run(200);
  EXPECT_EQ(cache.size(), kept_at_most);
  EXPECT_LE(cache.kept_bytes(), kept_at_most * one_statement + one_statement / 2);
}

// The default budget holds a page's few dozen statements: none of them is dropped and prepared again.
TEST(StatementCacheBudget, TheDefaultBudgetHoldsAPagesStatements) {
  const TempFolder folder;
  SQLite::Database database((folder.path() / "cache.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  StatementCache cache(database);
  constexpr int page_statements = 40;
  for (int n = 0; n < page_statements; ++n) {
    (void)cache.acquire("SELECT " + std::to_string(n) + " AS n, 'a page reads a few columns' AS label");
  }
  EXPECT_EQ(cache.size(), static_cast<std::size_t>(page_statements));
  EXPECT_LE(cache.kept_bytes(), StatementCache::DEFAULT_MAX_BYTES);
}

TEST_F(EngineSession, QueryInsideTheLoopOfTheSameQueryWorks) {
  Session session(engine_);
  for (const char* name : {"a", "b", "c"}) session.execute(kInsertName, name);

  std::vector<std::int64_t> outer_ids;
  {
    auto outer = session.query(kSelectIds);
    while (outer.next()) {
      outer_ids.push_back(outer.int64(0));
      auto inner = session.query(kSelectIds);
      EXPECT_EQ(prepared_count(session, kSelectIds), 2U);  // the cached one is busy: the inner runs on a copy
      EXPECT_THAT(ids_of(std::move(inner)), ElementsAre(1, 2, 3));
      EXPECT_EQ(prepared_count(session, kSelectIds), 1U) << "the copy outlived its query";
    }
  }
  EXPECT_THAT(outer_ids, ElementsAre(1, 2, 3));
  EXPECT_THAT(ids_of(session.query(kSelectIds)), ElementsAre(1, 2, 3));
  EXPECT_EQ(prepared_count(session, kSelectIds), 1U);
}

TEST_F(EngineSession, BindsEachParameterType) {
  Session session(engine_);
  const std::string_view longer = "abcdef";

  EXPECT_EQ(as_bound(session, std::optional<int>{}), "null:NULL");
  EXPECT_EQ(as_bound(session, std::optional<std::string>{}), "null:NULL");
  EXPECT_EQ(as_bound(session, std::optional<std::int64_t>{42}), "integer:42");
  EXPECT_EQ(as_bound(session, nullptr), "null:NULL");
  EXPECT_EQ(as_bound(session, true), "integer:1");
  EXPECT_EQ(as_bound(session, false), "integer:0");
  EXPECT_EQ(as_bound(session, longer.substr(0, 3)), "text:'abc'");
  EXPECT_EQ(as_bound(session, std::string("it's")), "text:'it''s'");
  EXPECT_EQ(as_bound(session, "literal"), "text:'literal'");
  EXPECT_EQ(as_bound(session, std::string("")), "text:''");
  EXPECT_EQ(as_bound(session, -7), "integer:-7");
  EXPECT_EQ(as_bound(session, static_cast<std::int16_t>(-300)), "integer:-300");
  EXPECT_EQ(as_bound(session, 4000000000U), "integer:4000000000");
  EXPECT_EQ(as_bound(session, std::numeric_limits<std::int64_t>::max()), "integer:9223372036854775807");
  EXPECT_EQ(as_bound(session, std::numeric_limits<std::int64_t>::min()), "integer:-9223372036854775808");
  EXPECT_EQ(as_bound(session, 2.5), "real:2.5");

  // Several parameters are bound in order.
  EXPECT_EQ(session.scalar_text("SELECT ? || '-' || ? || '-' || ?", 1, "b", std::optional<std::string>("c")),
            "1-b-c");
}

TEST_F(EngineSession, ConstraintViolationIsToldApartFromOtherFailures) {
  Session session(engine_);
  session.execute_script(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parent (id),"
      "                    qty INTEGER CHECK (qty > 0));"
      "INSERT INTO parent (id) VALUES (1);"
      "INSERT INTO t (name) VALUES ('taken');");

  struct FailureCase {
    const char* what;
    const char* sql;
    bool constraint;
  };
  const std::vector<FailureCase> cases = {
      {"UNIQUE", "INSERT INTO t (name) VALUES ('taken')", true},
      {"NOT NULL", "INSERT INTO child (parent_id, qty) VALUES (NULL, 1)", true},
      {"CHECK", "INSERT INTO child (parent_id, qty) VALUES (1, 0)", true},
      {"FOREIGN KEY", "INSERT INTO child (parent_id, qty) VALUES (99, 1)", true},
      {"syntax error", "INSERT INTO t (name VALUES ('x')", false},
      {"unknown column", "INSERT INTO t (nmae) VALUES ('x')", false},
      {"missing table", "DELETE FROM missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      session.execute(c.sql);
      ADD_FAILURE() << "the statement was accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(is_constraint_violation(e), c.constraint) << e.what();
    }
  }
  EXPECT_FALSE(is_constraint_violation(std::runtime_error("UNIQUE constraint failed: t.name")));
}

TEST_F(EngineSession, CloseAllClosesIdleConnectionsAndRetiresThoseOnLoan) {
  std::optional<Session> on_loan(std::in_place, engine_);
  { const Session returned(engine_); }
  ASSERT_EQ(engine_.idle_count(), 1U);

  engine_.close_all();
  EXPECT_EQ(engine_.idle_count(), 0U);

  // The connection on loan finishes its work, then closes instead of going back to the pool.
  on_loan->execute(kInsertName, "in flight");
  on_loan.reset();
  EXPECT_EQ(engine_.idle_count(), 0U);
  EXPECT_FALSE(fs::exists(file_.string() + "-wal")) << "a connection to the file is still open";

  // New connections open on demand afterwards.
  EXPECT_EQ(committed_rows(), 1);
  EXPECT_EQ(engine_.idle_count(), 1U);
}

TEST_F(EngineSession, CloseAllClosesTheIdleWriterConnectionToo) {
  {
    Session writer(engine_);
    writer.begin(TxMode::Write);
    writer.execute(kInsertName, "written");
    writer.commit();
  }
  engine_.close_all();
  EXPECT_FALSE(fs::exists(file_.string() + "-wal")) << "a connection to the file is still open";
  EXPECT_EQ(committed_rows(), 1);
}

// How many pages the connection has read from the file since the last call.
int pages_read_since_last_asked(sqlite3* connection) {
  int misses = 0;
  int highest = 0;
  (void)sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
  return misses;
}

TEST_F(EngineSession, WritersOfDifferentSessionsShareOneConnectionWhoseCacheStaysWarm) {
  Session first(engine_);
  Session second(engine_);
  const auto first_pooled = first.raw().getHandle();
  ASSERT_NE(first_pooled, second.raw().getHandle());

  first.begin(TxMode::Write);
  const auto writer = first.raw().getHandle();
  EXPECT_NE(writer, first_pooled);
  first.execute(kInsertName, "one");
  first.commit();
  EXPECT_EQ(first.raw().getHandle(), first_pooled) << "outside its write the session reads on its own connection";

  (void)pages_read_since_last_asked(writer);
  second.begin(TxMode::Write);
  EXPECT_EQ(second.raw().getHandle(), writer);
  second.execute(kInsertName, "two");
  second.commit();
  // A connection that began after another had committed would have dropped its cache and read the pages again.
  EXPECT_EQ(pages_read_since_last_asked(writer), 0);

  // Readers never take it.
  second.begin(TxMode::Read);
  EXPECT_NE(second.raw().getHandle(), writer);
  EXPECT_EQ(row_count(second), 2);
  second.commit();
}

// How many times the log has been started again from its beginning: the checkpoint sequence number its header
// carries (bytes 12 to 15, big-endian), which each new start of the log increments.
std::uint32_t log_restarts(const fs::path& log) {
  std::ifstream file(log, std::ios::binary);
  std::array<unsigned char, 16> header{};
  if (!file.read(reinterpret_cast<char*>(header.data()), header.size())) return 0;
  return (std::uint32_t{header[12]} << 24) | (std::uint32_t{header[13]} << 16) | (std::uint32_t{header[14]} << 8) |
         std::uint32_t{header[15]};
}

// Writers that follow each other without a pause leave no moment when the whole log has been copied, so the
// checkpointer makes one: the log is copied into the file and written over from its start again, instead of growing
// with every sale of the day.
TEST_F(EngineSession, TheLogIsCopiedIntoTheFileAndWrittenOverWhileWritersGoOn) {
  const fs::path log = file_.string() + "-wal";
  constexpr int kWriters = 8;
  constexpr std::uint32_t kRestartsWanted = 3;
  const auto first_restarts = log_restarts(log);
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> rows{0};
  std::vector<std::jthread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&] {
      Session writer(engine_);
      while (!stop.load()) {
        writer.begin(TxMode::Write);
        writer.execute("INSERT INTO t (name) VALUES (hex(randomblob(1500)))");
        writer.commit();
        ++rows;
      }
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (log_restarts(log) < first_restarts + kRestartsWanted && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  writers.clear();

  EXPECT_GE(log_restarts(log), first_restarts + kRestartsWanted) << "the log was never started again";
  EXPECT_LE(static_cast<std::int64_t>(fs::file_size(log)), SQLITE_LOG_SIZE_LIMIT_BYTES);
  EXPECT_EQ(committed_rows(), rows.load());
}

TEST_F(EngineSession, AWriterWhoseQueryOutlivesItsCommitKeepsTheConnectionAndTheNextWriterUsesItsOwn) {
  Session first(engine_);
  first.begin(TxMode::Write);
  first.execute(kInsertName, "one");
  const auto writer = first.raw().getHandle();
  {
    auto rows = first.query(kSelectIds);
    ASSERT_TRUE(rows.next());
    first.commit();
    EXPECT_EQ(first.raw().getHandle(), writer);

    Session second(engine_);
    second.begin(TxMode::Write);
    EXPECT_NE(second.raw().getHandle(), writer);
    second.execute(kInsertName, "two");
    second.commit();

    EXPECT_EQ(rows.int64(0), 1);
    EXPECT_FALSE(rows.next());
  }
  // Its next write hands the writer back once nothing of it runs.
  first.begin(TxMode::Write);
  first.execute(kInsertName, "three");
  first.commit();
  Session third(engine_);
  third.begin(TxMode::Write);
  EXPECT_EQ(third.raw().getHandle(), writer);
  third.rollback();
  EXPECT_THAT(committed_names(), ElementsAre("one", "two", "three"));
}

TEST_F(EngineSession, ScalarsGiveNothingForNoRowAndForNull) {
  Session session(engine_);
  session.execute(kInsertName, "");

  EXPECT_EQ(session.scalar_int64("SELECT id FROM t WHERE name = ?", "absent"), std::nullopt);
  EXPECT_EQ(session.scalar_text("SELECT name FROM t WHERE id = ?", 99), std::nullopt);
  EXPECT_EQ(session.scalar_int64("SELECT NULL"), std::nullopt);
  EXPECT_EQ(session.scalar_text("SELECT NULL"), std::nullopt);
  // Zero and the empty text are values.
  EXPECT_EQ(session.scalar_int64("SELECT count(*) FROM t WHERE name = ?", "absent"), 0);
  EXPECT_EQ(session.scalar_text("SELECT name FROM t"), "");
}

}  // namespace
}  // namespace tavrio::db

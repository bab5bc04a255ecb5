#pragma once
// The process's one connection source: a pool of SQLite connections over the database file, each set up
// with the same pragmas before first use.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "app/db/durable_commits.hpp"
#include "app/db/write_lock.hpp"

namespace tavrio::db {

inline constexpr double SQLITE_BUSY_TIMEOUT_SECONDS = 60.0;
inline constexpr int SQLITE_BUSY_TIMEOUT_MS = static_cast<int>(SQLITE_BUSY_TIMEOUT_SECONDS * 1000);
// The pages each connection keeps in its own cache, in KiB. Every worker holds a pooled connection of its own,
// so SQLite's default of 2 MiB a connection comes to 128 MiB over 64 of them on a large database; 1 MiB keeps a
// page's working set (the indexes' upper levels, the rows it shows) and leaves the rest to the operating
// system's file cache, which all the connections share.
inline constexpr int SQLITE_PAGE_CACHE_KIB = 1024;

// The largest the log's file is kept once its writes have been copied into the database: the log is written over from
// its start again after each checkpoint and stays far below this; a log a long reader made grow is cut back to it.
inline constexpr std::int64_t SQLITE_LOG_SIZE_LIMIT_BYTES = 16 * 1024 * 1024;

// Sets foreign keys on, the WAL journal, the 60-second busy timeout, the log's size limit and the page cache's size,
// in that order.
// Call it on a connection just opened: it waits for locks from before its first statement on.
void apply_sqlite_pragmas(SQLite::Database& connection);

// The local file a "sqlite:///" URL names; nothing for any other URL.
[[nodiscard]] std::optional<std::filesystem::path> sqlite_file_of(const std::string& database_url);

class StatementCache;
class WalCheckpointer;

// One pooled connection with its prepared statements. It refuses to commit a write unless its thread holds the
// process's write turn: a write that skipped the line would otherwise meet the writers in line inside SQLite's
// busy handler, which serves no one in order.
//
// It never copies its log into the database file itself as its commit ends (SQLite's automatic checkpoint, which
// would hold every writer in line behind that copy and its sync): a commit that leaves the log long asks the
// engine's checkpointer to do it beside the writers.
//
// The writer connection (given the engine's durable commits) leaves the flush of its commits to them: a commit that
// wrote waits for its flush as it ends, or, when a session asks for that around its COMMIT, leaves the commit's
// number for the session to wait on once it has handed the write turn on.
struct Connection {
  Connection(const std::filesystem::path& file, std::uint64_t generation, const WriteLock& write_lock,
             WalCheckpointer& checkpointer, DurableCommits* durable_commits = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLite::Database database;
  std::unique_ptr<StatementCache> statements;
  std::uint64_t generation;
  WalCheckpointer& checkpointer;
  DurableCommits* durable_commits = nullptr;      // nothing on a pooled connection: SQLite flushes each commit itself
  bool flush_after_turn = false;                  // set by a session around its COMMIT
  std::optional<std::uint64_t> unflushed_commit;  // the commit it left to that session
};

class Engine;

// A connection on loan from the engine; it goes back to the pool (or to the writer's place) when this is destroyed.
class ConnectionLease {
 public:
  enum class Kind { Pooled, Writer };
  ConnectionLease(Engine& engine, std::unique_ptr<Connection> connection, Kind kind = Kind::Pooled);
  ~ConnectionLease();
  ConnectionLease(ConnectionLease&& other) noexcept;
  ConnectionLease& operator=(ConnectionLease&&) = delete;
  ConnectionLease(const ConnectionLease&) = delete;
  ConnectionLease& operator=(const ConnectionLease&) = delete;

  [[nodiscard]] Connection& connection() const { return *connection_; }
  [[nodiscard]] SQLite::Database& database() const { return connection_->database; }
  // Closes the connection instead of returning it (its state can no longer be trusted).
  void discard() { connection_.reset(); }
  [[nodiscard]] bool discarded() const { return !connection_; }

 private:
  Engine* engine_;
  std::unique_ptr<Connection> connection_;
  Kind kind_;
};

class Engine {
 public:
  // Only "sqlite:///" URLs are supported; anything else is refused here with std::invalid_argument.
  explicit Engine(std::string database_url, std::size_t max_idle_connections = 16);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  [[nodiscard]] const std::string& url() const { return url_; }
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

  // An idle connection, or a new one set up with apply_sqlite_pragmas.
  [[nodiscard]] ConnectionLease lease();

  // The process's writer connection, for the holder of the write turn; nothing while it is on loan (a second
  // write session of the holding thread), which then writes on its own pooled connection. Every write of the
  // process going through one connection keeps that connection's page cache warm: SQLite drops a connection's
  // whole cache when it begins a transaction after another connection has committed, so a writer that took
  // turns with the others would read every page it touches afresh while the other tills wait for it.
  [[nodiscard]] std::optional<ConnectionLease> lease_writer();

  // Closes every idle connection; connections on loan are closed when they come back. New connections open
  // on demand afterwards (restore uses this before it replaces the file).
  void close_all();

  [[nodiscard]] std::size_t idle_count() const;

  // The generation of the data: it changes when close_all drops the connections (a restore replaced the file),
  // and no two engines of the process ever share one, so what was read under another generation is stale.
  [[nodiscard]] std::uint64_t generation() const;

  // The turn every write transaction of the process takes before it begins (see write_lock.hpp).
  [[nodiscard]] WriteLock& write_lock() { return write_lock_; }

  // The flushes the writer connection's commits wait for (see durable_commits.hpp).
  [[nodiscard]] DurableCommits& durable_commits() { return durable_commits_; }

 private:
  friend class ConnectionLease;
  void give_back(std::unique_ptr<Connection> connection);
  void give_back_writer(std::unique_ptr<Connection> connection);

  std::string url_;
  std::filesystem::path file_;
  std::size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::unique_ptr<Connection> idle_writer_;  // the writer connection when no one has it
  bool writer_on_loan_ = false;
  std::uint64_t generation_;
  WriteLock write_lock_;
  DurableCommits durable_commits_;
  // Last, so that its thread has stopped before the pool goes.
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

}  // namespace tavrio::db

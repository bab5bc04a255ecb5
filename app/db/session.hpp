#pragma once
// A database session: one pooled connection, at most one transaction, prepared statements reused from the
// connection's cache, and every value a bound parameter.
//
//   db::Session s(engine);
//   s.begin(db::TxMode::Write);
//   s.execute("UPDATE users SET is_active = ? WHERE id = ?", false, user_id);
//   auto q = s.query("SELECT id, username FROM users WHERE business_id = ?", business_id);
//   while (q.next()) use(q.int64(0), q.text(1));
//   s.commit();

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "app/db/engine.hpp"

namespace tavrio::db {

enum class TxMode {
  Read,   // BEGIN (deferred): a read snapshot taken at the first statement
  Write,  // BEGIN IMMEDIATE: the write lock taken at once, so the transaction never has to upgrade
};

// Prepared statements of one connection, keyed by their SQL text.
class StatementCache {
  struct Entry;

 public:
  // A prepared statement holds a few KiB (a report's up to tens), and every pooled connection (one per worker,
  // see Engine) keeps its own: the screens together prepare some thousand texts, which kept whole come to about
  // 1.3 MiB a connection and most of the server's memory. A page uses a few dozen, so each connection keeps the
  // most recently used statements up to this many bytes and drops the least recently used beyond it.
  static constexpr std::size_t DEFAULT_MAX_BYTES = 384u * 1024u;

  explicit StatementCache(SQLite::Database& database, std::size_t max_bytes = DEFAULT_MAX_BYTES);
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A ready statement for the text. A statement already in use (a query run inside the loop of the same
  // query) gets a fresh, uncached copy instead.
  class Handle {
   public:
    Handle(StatementCache* cache, Entry* entry, std::unique_ptr<SQLite::Statement> own, bool writes);
    ~Handle();
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] SQLite::Statement& get() const { return cached_ ? *cached_ : *own_; }
    // Whether the statement may change the database.
    [[nodiscard]] bool writes() const { return writes_; }

   private:
    StatementCache* cache_;
    Entry* entry_;  // the cached statement's entry, or nothing for a copy of its own
    SQLite::Statement* cached_;
    std::unique_ptr<SQLite::Statement> own_;
    bool writes_ = true;
  };

  [[nodiscard]] Handle acquire(std::string_view sql);
  void clear();

  // Whether a statement of the cache is running now (a query not yet destroyed).
  [[nodiscard]] bool any_in_use() const;

  // The statements kept, and the memory SQLite reports for them (as measured when each was prepared).
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  void release(Entry& entry);
  // Drops the least recently used statements not in use until the kept ones fit the budget.
  void drop_beyond_budget();

  SQLite::Database& database_;
  const std::size_t max_bytes_;
  std::size_t kept_bytes_ = 0;
  std::uint64_t uses_ = 0;  // counts acquisitions, to order the entries by their last use
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
};

// Binding of one parameter; std::optional binds NULL when empty.
void bind_value(SQLite::Statement& s, int index, std::nullptr_t);
void bind_value(SQLite::Statement& s, int index, bool v);
void bind_value(SQLite::Statement& s, int index, std::int64_t v);
void bind_value(SQLite::Statement& s, int index, double v);
void bind_value(SQLite::Statement& s, int index, std::string_view v);
inline void bind_value(SQLite::Statement& s, int index, const std::string& v) { bind_value(s, index, std::string_view(v)); }
inline void bind_value(SQLite::Statement& s, int index, const char* v) { bind_value(s, index, std::string_view(v)); }
// Unsigned 64-bit values are refused at compile time: above INT64_MAX they would bind as negative numbers.
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t> && (std::is_signed_v<T> || sizeof(T) < 8))
void bind_value(SQLite::Statement& s, int index, T v) {
  bind_value(s, index, static_cast<std::int64_t>(v));
}
template <class T>
void bind_value(SQLite::Statement& s, int index, const std::optional<T>& v) {
  if (v) {
    bind_value(s, index, *v);
  } else {
    bind_value(s, index, nullptr);
  }
}

template <class... Args>
void bind_all(SQLite::Statement& s, const Args&... args) {
  int index = 0;
  (bind_value(s, ++index, args), ...);
}

// The rows of one statement, read one at a time. Columns are numbered from 0. A statement that writes outside a
// transaction (INSERT ... RETURNING in SQLite's autocommit) holds the process's write turn until it is done.
class Query {
 public:
  explicit Query(StatementCache::Handle statement, std::optional<WriteLock::Hold> write_turn = std::nullopt)
      : write_turn_(std::move(write_turn)), statement_(std::move(statement)) {}

  // Steps to the next row; false when there is none (and again on every later call).
  bool next();

  [[nodiscard]] bool is_null(int column) const;
  [[nodiscard]] std::int64_t int64(int column) const;
  [[nodiscard]] bool boolean(int column) const { return int64(column) != 0; }
  [[nodiscard]] double real(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] std::optional<std::int64_t> optional_int64(int column) const;
  [[nodiscard]] std::optional<std::string> optional_text(int column) const;
  [[nodiscard]] int column_count() const;
  [[nodiscard]] std::string column_name(int column) const;

 private:
  // Declared first so that it is given back after the statement has been reset, which ends its autocommit.
  std::optional<WriteLock::Hold> write_turn_;
  StatementCache::Handle statement_;
  bool done_ = false;
};

class Session;

// A savepoint inside the session's transaction: rolled back on destruction unless released. Refused without a
// transaction, where SQLite would begin a deferred one of its own that writes without the process's turn.
class Savepoint {
 public:
  Savepoint(Session& session, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release();
  void rollback();

 private:
  Session& session_;
  std::string name_;
  bool open_ = true;
};

class Session {
 public:
  explicit Session(Engine& engine);
  // Rolls back whatever was not committed and returns the connection.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void begin(TxMode mode);
  void commit();
  void rollback();
  // Commits what is pending and goes on in a new transaction of the same kind: for the few operations that
  // commit on their own inside a request whose handler commits again at the end.
  void commit_and_continue();
  [[nodiscard]] bool in_transaction() const { return in_transaction_; }
  [[nodiscard]] std::optional<TxMode> transaction_mode() const {
    return in_transaction_ ? std::optional<TxMode>(mode_) : std::nullopt;
  }

  // Runs one statement to its end (rows it returns are dropped); returns the number of rows it changed.
  template <class... Args>
  int execute(std::string_view sql, const Args&... args) {
    auto handle = connection().statements->acquire(sql);
    bind_all(handle.get(), args...);
    return run_to_end(handle);
  }

  template <class... Args>
  [[nodiscard]] Query query(std::string_view sql, const Args&... args) {
    auto handle = connection().statements->acquire(sql);
    bind_all(handle.get(), args...);
    auto turn = autocommit_write_turn(handle);
    return Query(std::move(handle), std::move(turn));
  }

  // The first column of the first row, or nothing when there is no row or it is NULL.
  template <class... Args>
  [[nodiscard]] std::optional<std::int64_t> scalar_int64(std::string_view sql, const Args&... args) {
    auto q = query(sql, args...);
    return q.next() ? q.optional_int64(0) : std::nullopt;
  }
  template <class... Args>
  [[nodiscard]] std::optional<std::string> scalar_text(std::string_view sql, const Args&... args) {
    auto q = query(sql, args...);
    return q.next() ? q.optional_text(0) : std::nullopt;
  }

  // Several statements without parameters (migration scripts, pragmas); outside a transaction they hold the
  // write turn, as any of them may write.
  void execute_script(const std::string& sql);

  [[nodiscard]] std::int64_t last_insert_rowid() const;

  // A savepoint with a name unique within this session.
  [[nodiscard]] Savepoint savepoint();

  // The connection the session's statements run on: the writer connection during a write transaction (and for
  // as long as a statement begun in it lives on), its own pooled connection otherwise.
  [[nodiscard]] SQLite::Database& raw() const { return connection().database; }
  [[nodiscard]] Engine& engine() const { return engine_; }

 private:
  [[nodiscard]] Connection& connection() const { return writer_ ? writer_->connection() : lease_.connection(); }
  // Gives the turn back as a write transaction ends, and the writer connection with it unless a statement of
  // it is still running.
  void end_write_turn();
  int run_to_end(const StatementCache::Handle& statement);
  // The write turn a statement that writes outside a transaction queues for; nothing inside one or for a read.
  [[nodiscard]] std::optional<WriteLock::Hold> autocommit_write_turn(const StatementCache::Handle& statement);

  Engine& engine_;
  // The process's write turn while a write transaction is open; given back after the connections are.
  std::optional<WriteLock::Hold> write_turn_;
  ConnectionLease lease_;
  std::optional<ConnectionLease> writer_;
  bool in_transaction_ = false;
  TxMode mode_ = TxMode::Read;
  int savepoint_counter_ = 0;
};

// Steps out of the session's transaction and back in, for slow work that must not hold SQLite's lock (hashing a
// password, a network call): construction commits what the transaction holds, destruction begins a new one of
// the same kind. A session without a transaction is left without one.
//
//   {
//     const db::TransactionPause unlocked(request.db());
//     hash = hash_password(password);
//   }  // back in the request's write transaction
//
// What the body begins it ends: a transaction it leaves open is rolled back before the session steps back in.
// A body that throws still finds the session back in its transaction when the exception is caught further up;
// should that begin fail as well, the body's exception is the one that travels on. On an ordinary exit a begin
// that fails (the write lock not to be had in time) throws from the destructor.
class TransactionPause {
 public:
  explicit TransactionPause(Session& session);
  ~TransactionPause() noexcept(false);
  TransactionPause(const TransactionPause&) = delete;
  TransactionPause& operator=(const TransactionPause&) = delete;

 private:
  Session& session_;
  std::optional<TxMode> mode_;
  int exceptions_at_start_;
};

// Whether the database has the table: a reader of tables that come with a module (the ledger's checks of the
// stock, purchasing and till tables) asks before it names them in SQL.
[[nodiscard]] bool table_exists(Session& db, std::string_view table);

// Whether a failure is SQLite refusing a UNIQUE, NOT NULL, CHECK or FOREIGN KEY constraint.
[[nodiscard]] bool is_constraint_violation(const std::exception& error);
// Whether it is a UNIQUE (or primary key) refusal in particular.
[[nodiscard]] bool is_unique_violation(const std::exception& error);

}  // namespace tavrio::db

#include "app/db/session.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "app/base/scope_exit.hpp"

namespace tavrio::db {

struct StatementCache::Entry {
  std::unique_ptr<SQLite::Statement> statement;
  bool writes = true;
  std::size_t bytes = 0;
  std::uint64_t last_use = 0;
  bool in_use = false;
};

namespace {
// The memory of the statement the connection prepared last: SQLite keeps a connection's statements newest first.
std::size_t memory_of_newest_statement(SQLite::Database& database) {
  sqlite3_stmt* const newest = sqlite3_next_stmt(database.getHandle(), nullptr);
  return newest == nullptr ? 0 : static_cast<std::size_t>(sqlite3_stmt_status(newest, SQLITE_STMTSTATUS_MEMUSED, 0));
}
}  // namespace

StatementCache::StatementCache(SQLite::Database& database, std::size_t max_bytes)
    : database_(database), max_bytes_(max_bytes) {}
StatementCache::~StatementCache() = default;

StatementCache::Handle::Handle(StatementCache* cache, Entry* entry, std::unique_ptr<SQLite::Statement> own, bool writes)
    : cache_(cache),
      entry_(entry),
      cached_(entry != nullptr ? entry->statement.get() : nullptr),
      own_(std::move(own)),
      writes_(writes) {}

StatementCache::Handle::Handle(Handle&& other) noexcept
    : cache_(other.cache_),
      entry_(other.entry_),
      cached_(other.cached_),
      own_(std::move(other.own_)),
      writes_(other.writes_) {
  other.entry_ = nullptr;
  other.cached_ = nullptr;
  other.cache_ = nullptr;
}

StatementCache::Handle::~Handle() {
  if (entry_ != nullptr) cache_->release(*entry_);
}

namespace {

// Whether the statement may change the database. Asked of a copy compiled for the question, since SQLiteCpp
// keeps its own handle to itself; asked once per cached statement.
bool statement_writes(sqlite3* connection, const std::string& sql) {
  sqlite3_stmt* copy = nullptr;
  if (sqlite3_prepare_v2(connection, sql.c_str(), -1, &copy, nullptr) != SQLITE_OK) {
    sqlite3_finalize(copy);
    return true;
  }
  const bool writes = copy != nullptr && sqlite3_stmt_readonly(copy) == 0;
  sqlite3_finalize(copy);
  return writes;
}

}  // namespace

StatementCache::Handle StatementCache::acquire(std::string_view sql) {
  const std::string key(sql);
  ++uses_;
  if (const auto found = entries_.find(key); found != entries_.end()) {
    Entry& entry = *found->second;
    if (!entry.in_use) {
      entry.in_use = true;
      entry.last_use = uses_;
      return Handle(this, &entry, nullptr, entry.writes);
    }
    return Handle(this, nullptr, std::make_unique<SQLite::Statement>(database_, key), entry.writes);
  }
  auto entry = std::make_unique<Entry>();
  entry->statement = std::make_unique<SQLite::Statement>(database_, key);
  entry->bytes = memory_of_newest_statement(database_);  // before the check below prepares a copy
  entry->writes = statement_writes(database_.getHandle(), key);
  entry->last_use = uses_;
  entry->in_use = true;
  Entry* const kept = entry.get();
  const bool writes = entry->writes;
  kept_bytes_ += entry->bytes;
  entries_.emplace(key, std::move(entry));
  drop_beyond_budget();
  return Handle(this, kept, nullptr, writes);
}

void StatementCache::drop_beyond_budget() {
  while (kept_bytes_ > max_bytes_) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!it->second->in_use && (oldest == entries_.end() || it->second->last_use < oldest->second->last_use)) {
        oldest = it;
      }
    }
    if (oldest == entries_.end()) return;  // every kept statement is running
    kept_bytes_ -= oldest->second->bytes;
    entries_.erase(oldest);
  }
}

void StatementCache::release(Entry& entry) {
  // reset() reports the last step's error again; that error was already raised to the caller.
  try {
    entry.statement->reset();
  } catch (const SQLite::Exception&) {
  }
  entry.statement->clearBindings();
  entry.in_use = false;
}

bool StatementCache::any_in_use() const {
  return std::ranges::any_of(entries_, [](const auto& entry) { return entry.second->in_use; });
}

void StatementCache::clear() {
  entries_.clear();
  kept_bytes_ = 0;
}

void bind_value(SQLite::Statement& s, int index, std::nullptr_t) { s.bind(index); }
void bind_value(SQLite::Statement& s, int index, bool v) { s.bind(index, v ? 1 : 0); }
void bind_value(SQLite::Statement& s, int index, std::int64_t v) { s.bind(index, v); }
void bind_value(SQLite::Statement& s, int index, double v) { s.bind(index, v); }
void bind_value(SQLite::Statement& s, int index, std::string_view v) { s.bind(index, std::string(v)); }

bool Query::next() {
  if (done_) return false;
  done_ = !statement_.get().executeStep();
  return !done_;
}
bool Query::is_null(int column) const { return statement_.get().isColumnNull(column); }
std::int64_t Query::int64(int column) const { return statement_.get().getColumn(column).getInt64(); }
double Query::real(int column) const { return statement_.get().getColumn(column).getDouble(); }
std::string Query::text(int column) const { return statement_.get().getColumn(column).getString(); }
std::optional<std::int64_t> Query::optional_int64(int column) const {
  return is_null(column) ? std::nullopt : std::optional(int64(column));
}
std::optional<std::string> Query::optional_text(int column) const {
  return is_null(column) ? std::nullopt : std::optional(text(column));
}
int Query::column_count() const { return statement_.get().getColumnCount(); }
std::string Query::column_name(int column) const { return statement_.get().getColumnName(column); }

Savepoint::Savepoint(Session& session, std::string name) : session_(session), name_(std::move(name)) {
  if (!session_.in_transaction()) throw std::logic_error("a savepoint needs the session's transaction");
  session_.raw().exec("SAVEPOINT " + name_);
}

Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    rollback();
  } catch (...) {
    // A destructor must not throw; the enclosing transaction's rollback undoes the rest.
  }
}

void Savepoint::release() {
  session_.raw().exec("RELEASE SAVEPOINT " + name_);
  open_ = false;
}

void Savepoint::rollback() {
  open_ = false;
  session_.raw().exec("ROLLBACK TO SAVEPOINT " + name_);
  session_.raw().exec("RELEASE SAVEPOINT " + name_);
}

Session::Session(Engine& engine) : engine_(engine), lease_(engine.lease()) {}

Session::~Session() {
  if (!in_transaction_) return;
  try {
    rollback();
  } catch (...) {
    lease_.discard();
  }
}

namespace {
// A session that switched its own connection's foreign keys off (a migration that rebuilds a table) made that
// setting for its write, which therefore stays on that connection.
bool enforces_foreign_keys(SQLite::Database& connection) {
  int enforced = 1;
  (void)sqlite3_db_config(connection.getHandle(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced);
  return enforced != 0;
}
}  // namespace

// A writer takes the process's turn first and keeps it until its transaction ends; a BEGIN that fails gives it
// back at once.
namespace {

// BEGIN, COMMIT or ROLLBACK as a statement kept prepared like any other: every request begins and ends a
// transaction, and parsing the text again each time cost as much as a small query.
void run_control(StatementCache& statements, std::string_view sql) {
  const auto statement = statements.acquire(sql);
  while (statement.get().executeStep()) {
  }
}

}  // namespace

void Session::begin(TxMode mode) {
  if (in_transaction_) throw std::logic_error("a transaction is already open on this session");
  if (mode == TxMode::Write) {
    auto turn = engine_.write_lock().acquire();
    if (!writer_ && enforces_foreign_keys(lease_.database())) {
      if (auto writer = engine_.lease_writer()) writer_.emplace(std::move(*writer));
    }
    try {
      run_control(*connection().statements, "BEGIN IMMEDIATE");
    } catch (...) {
      end_write_turn();
      throw;
    }
    write_turn_ = std::move(turn);
  } else {
    run_control(*connection().statements, "BEGIN");
  }
  in_transaction_ = true;
  mode_ = mode;
}

// A COMMIT that fails leaves the transaction open, and the turn with it, until the rollback. One on the writer
// connection is flushed to the disk after the turn has gone to the next writer, before this returns.
void Session::commit() {
  if (!in_transaction_) throw std::logic_error("no transaction is open on this session");
  auto& committing = connection();
  {
    committing.flush_after_turn = true;
    const ScopeExit flush_in_commit([&committing] { committing.flush_after_turn = false; });
    run_control(*committing.statements, "COMMIT");
  }
  in_transaction_ = false;
  const auto unflushed = std::exchange(committing.unflushed_commit, std::nullopt);
  end_write_turn();
  if (unflushed) engine_.durable_commits().wait_flushed(*unflushed);
}

void Session::end_write_turn() {
  if (writer_ && (writer_->discarded() || !writer_->connection().statements->any_in_use())) writer_.reset();
  write_turn_.reset();
}

void Session::commit_and_continue() {
  const auto mode = mode_;
  commit();
  begin(mode);
}

void Session::rollback() {
  if (!in_transaction_) return;
  in_transaction_ = false;
  // Given back however the ROLLBACK ends; one that fails makes the owner discard the connection, which undoes
  // the transaction as it closes.
  const ScopeExit give_back_turn([this] { end_write_turn(); });
  try {
    // SQLite may already have rolled back on its own (after SQLITE_FULL, say); that is not an error here.
    if (sqlite3_get_autocommit(raw().getHandle()) == 0) run_control(*connection().statements, "ROLLBACK");
  } catch (...) {
    // The writer connection closes rather than serve the next writer in an unknown state; the pooled one is
    // the owner's to discard.
    if (writer_) writer_->discard();
    throw;
  }
}

void Session::execute_script(const std::string& sql) {
  std::optional<WriteLock::Hold> turn;
  if (!in_transaction_) turn.emplace(engine_.write_lock().acquire());
  raw().exec(sql);
}

std::optional<WriteLock::Hold> Session::autocommit_write_turn(const StatementCache::Handle& statement) {
  if (in_transaction_ || !statement.writes()) return std::nullopt;
  return engine_.write_lock().acquire();
}

// A write outside any transaction (SQLite's autocommit) queues for the process's turn like a write transaction.
int Session::run_to_end(const StatementCache::Handle& statement) {
  const auto turn = autocommit_write_turn(statement);
  while (statement.get().executeStep()) {
  }
  return raw().getChanges();
}

std::int64_t Session::last_insert_rowid() const { return raw().getLastInsertRowid(); }

Savepoint Session::savepoint() { return Savepoint(*this, "sp_" + std::to_string(++savepoint_counter_)); }

TransactionPause::TransactionPause(Session& session)
    : session_(session), mode_(session.transaction_mode()), exceptions_at_start_(std::uncaught_exceptions()) {
  if (mode_) session_.commit();
}

TransactionPause::~TransactionPause() noexcept(false) {
  const bool unwinding = std::uncaught_exceptions() > exceptions_at_start_;
  try {
    session_.rollback();
    if (mode_) session_.begin(*mode_);
  } catch (...) {
    if (!unwinding) throw;
    // The body's failure is the one to report; the session stays without a transaction.
  }
}

bool is_constraint_violation(const std::exception& error) {
  const auto* sqlite_error = dynamic_cast<const SQLite::Exception*>(&error);
  return sqlite_error != nullptr && (sqlite_error->getErrorCode() & 0xff) == SQLITE_CONSTRAINT;
}

bool is_unique_violation(const std::exception& error) {
  const auto* sqlite_error = dynamic_cast<const SQLite::Exception*>(&error);
  if (sqlite_error == nullptr) return false;
  const int code = sqlite_error->getExtendedErrorCode();
  return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// The connection's own copy of the schema answers without walking sqlite_master (every table, index and trigger of
// the schema). A statement that reads sqlite_master first brings that copy up to date when another connection has
// changed the schema since the copy was read, and reads a single row.
bool table_exists(Session& db, std::string_view table) {
  (void)db.scalar_int64("SELECT 1 FROM sqlite_master LIMIT 1");
  const std::string name(table);
  return sqlite3_table_column_metadata(db.raw().getHandle(), "main", name.c_str(), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
}

}  // namespace tavrio::db

#include "app/db/engine.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"
#include "app/db/session.hpp"

namespace tavrio::db {

namespace {
constexpr std::string_view kSqlitePrefix = "sqlite:///";

// SQLite counts every allocation of the process under one global mutex unless told not to; with many request
// threads that mutex, not the work, becomes what they wait for. Only possible before SQLite starts, so it is
// asked once, before the first connection; asked too late it changes nothing.
// Generations are numbered across every engine of the process, so that one never meets another's number.
std::uint64_t next_generation() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

// SQLite's commit hook: a non-zero answer turns the COMMIT into a rollback (SQLITE_CONSTRAINT_COMMITHOOK). It is
// called only for transactions that wrote.
int refuse_commit_outside_turn(void* write_lock) {
  if (static_cast<const WriteLock*>(write_lock)->held_here()) return 0;
  log::get("tavrio.db")->error("A write was refused: it did not take the process's write turn before it began");
  return 1;
}

// The log's length in pages past which a commit asks for a checkpoint: SQLite's own automatic threshold.
constexpr int kCheckpointPages = 1000;
// How long a checkpoint that holds the write turn waits for the readers of the log's older pages to finish. Readers
// are short; one that reads on (a report, a backup) is not waited for, and the log is started again another time.
constexpr int kReaderWaitMs = 10;

void configure_sqlite_once() {
  static std::once_flag configured;
  std::call_once(configured, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

// Copies the log into the database file on a thread of its own when a commit asks, and has the log started again
// from its beginning. The copy runs beside the writers in SQLite's passive mode: it waits for no reader and holds off
// no writer, so the tills go on committing while it copies and syncs. Then it takes the write turn for the little
// the writers added meanwhile and waits briefly for the readers of the log to finish, so that the next writer writes
// over the log from its start. Without that last step the log of a busy shop would only grow: no moment comes between
// two writers when all of it has been copied, and a commit that lengthens the file makes its sync write the file's
// new size as well, which costs more than the commit's own pages.
class WalCheckpointer {
 public:
  explicit WalCheckpointer(Engine& engine) : engine_(engine), thread_([this](std::stop_token stop) { run(stop); }) {}
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Told after each commit with the log's length in pages.
  void committed(int pages) {
    if (pages >= kCheckpointPages) ask(pages);
  }

 private:
  void ask(int pages) {
    {
      const std::lock_guard lock(mutex_);
      asked_pages_ = pages;
    }
    wake_.notify_one();
  }

  void run(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (wake_.wait(lock, stop, [this] { return asked_pages_ > 0; })) {
      const int pages = std::exchange(asked_pages_, 0);
      lock.unlock();
      checkpoint(pages);
      lock.lock();
    }
  }

  // A checkpoint that cannot run now (another is running, the file is gone) is left to the next commit's asking.
  void checkpoint(int pages) {
    try {
      auto lease = engine_.lease();
      sqlite3* const connection = lease.database().getHandle();
      (void)sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (pages < restart_due_at_) return;
      restart_due_at_ = restart_log(connection) ? kCheckpointPages : pages + kCheckpointPages;
    } catch (const std::exception& error) {
      log::get("tavrio.db")->debug("Checkpoint skipped: {}", error.what());
    }
  }

  // Whether the log was copied whole with no reader left on it, for the next writer to start it again. A log a reader
  // still holds is tried again once it has grown by another threshold's worth, so that a long reader does not have
  // the writers held up at every commit.
  bool restart_log(sqlite3* connection) {
    const auto turn = engine_.write_lock().acquire();
    sqlite3_busy_timeout(connection, kReaderWaitMs);
    const ScopeExit usual_wait([connection] { sqlite3_busy_timeout(connection, SQLITE_BUSY_TIMEOUT_MS); });
    return sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr) == SQLITE_OK;
  }

  Engine& engine_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  int asked_pages_ = 0;  // the log's length at the latest asking; 0 when nothing is asked
  // The log's length from which the next checkpoint has the log started again; only the thread touches it.
  int restart_due_at_ = kCheckpointPages;
  std::jthread thread_;  // last: it stops and is joined before the rest goes
};

void apply_sqlite_pragmas(SQLite::Database& connection) {
  // The pragmas take the file's lock themselves, and another connection may hold it at that moment (one that
  // closes takes it briefly): the wait is in force before the first of them runs.
  connection.setBusyTimeout(SQLITE_BUSY_TIMEOUT_MS);
  // Plans must not depend on bound values. Otherwise every "LIKE ?" statement (each search of the screens) is
  // thrown away and compiled again whenever its pattern is bound, which costs more than running it.
  (void)sqlite3_db_config(connection.getHandle(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  connection.exec("PRAGMA foreign_keys=ON");
  connection.exec("PRAGMA journal_mode=WAL");
  connection.exec("PRAGMA busy_timeout=" + std::to_string(SQLITE_BUSY_TIMEOUT_MS));
  connection.exec("PRAGMA journal_size_limit=" + std::to_string(SQLITE_LOG_SIZE_LIMIT_BYTES));
  // A negative size counts KiB rather than pages.
  connection.exec("PRAGMA cache_size=-" + std::to_string(SQLITE_PAGE_CACHE_KIB));
  // The temporary tables a statement builds for itself (an IN over a subquery or a JSON array of ids, a recursive
  // query's queue, a DISTINCT) live in memory: kept in a temporary file each one opens a pager of its own first,
  // which costs more than the small statements of a page that build them.
  connection.exec("PRAGMA temp_store=MEMORY");
}

std::optional<std::filesystem::path> sqlite_file_of(const std::string& database_url) {
  if (!database_url.starts_with(kSqlitePrefix) || database_url.size() == kSqlitePrefix.size()) return std::nullopt;
  return std::filesystem::path(database_url.substr(kSqlitePrefix.size()));
}

namespace {

// SQLite's hook after every commit that wrote, with the log's length in pages. Its answer is the COMMIT's: an error
// says the commit is in the log but could not be flushed.
int after_commit(void* committing, sqlite3* /*connection*/, const char* /*schema*/, int pages) {
  auto& connection = *static_cast<Connection*>(committing);
  connection.checkpointer.committed(pages);
  if (connection.durable_commits == nullptr) return SQLITE_OK;
  const auto commit = connection.durable_commits->written();
  if (connection.flush_after_turn) {
    connection.unflushed_commit = commit;
    return SQLITE_OK;
  }
  try {
    connection.durable_commits->wait_flushed(commit);
    return SQLITE_OK;
  } catch (const std::exception& error) {
    log::get("tavrio.db")->error("A commit could not be flushed to the disk: {}", error.what());
    return SQLITE_IOERR_FSYNC;
  }
}

// Whether the connection writes ahead to a log, the only journal whose commits can be flushed after the fact: a
// database that could not take that journal (a file system without shared memory) keeps SQLite's own flushes.
bool writes_ahead(SQLite::Database& connection) {
  return connection.execAndGet("PRAGMA journal_mode").getString() == "wal";
}

}  // namespace

Connection::Connection(const std::filesystem::path& file, std::uint64_t gen, const WriteLock& write_lock,
                       WalCheckpointer& wal_checkpointer, DurableCommits* durable)
    : database(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX),
      statements(std::make_unique<StatementCache>(database)),
      generation(gen),
      checkpointer(wal_checkpointer) {
  apply_sqlite_pragmas(database);
  // The log's pages are written at each commit and flushed by the durable commits, after the write turn is handed on.
  if (durable != nullptr && writes_ahead(database)) {
    durable_commits = durable;
    database.exec("PRAGMA synchronous=NORMAL");
  }
  sqlite3_commit_hook(database.getHandle(), refuse_commit_outside_turn,
                      const_cast<void*>(static_cast<const void*>(&write_lock)));
  // Replaces SQLite's automatic checkpoint on this connection.
  sqlite3_wal_hook(database.getHandle(), after_commit, this);
}

// Statements must be finalised before their connection closes.
Connection::~Connection() { statements.reset(); }

ConnectionLease::ConnectionLease(Engine& engine, std::unique_ptr<Connection> connection, Kind kind)
    : engine_(&engine), connection_(std::move(connection)), kind_(kind) {}

ConnectionLease::ConnectionLease(ConnectionLease&& other) noexcept
    : engine_(other.engine_), connection_(std::move(other.connection_)), kind_(other.kind_) {
  other.kind_ = Kind::Pooled;  // the loan travels with the connection
}

ConnectionLease::~ConnectionLease() {
  if (kind_ == Kind::Writer) {
    engine_->give_back_writer(std::move(connection_));
  } else if (connection_) {
    engine_->give_back(std::move(connection_));
  }
}

namespace {
std::filesystem::path local_file_or_refuse(const std::string& database_url) {
  auto file = sqlite_file_of(database_url);
  if (!file) throw std::invalid_argument("Only local SQLite databases (sqlite:///path) are supported: " + database_url);
  return std::move(*file);
}
}  // namespace

Engine::Engine(std::string database_url, std::size_t max_idle_connections)
    : url_(std::move(database_url)),
      file_(local_file_or_refuse(url_)),
      max_idle_(max_idle_connections),
      generation_(next_generation()),
      durable_commits_(file_),
      checkpointer_(std::make_unique<WalCheckpointer>(*this)) {
  configure_sqlite_once();
}

Engine::~Engine() { checkpointer_.reset(); }

ConnectionLease Engine::lease() {
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return ConnectionLease(*this, std::move(connection));
    }
    generation = generation_;
  }
  // Opening runs outside the lock: a slow open must not hold up other threads giving connections back.
  return ConnectionLease(*this, std::make_unique<Connection>(file_, generation, write_lock_, *checkpointer_));
}

std::optional<ConnectionLease> Engine::lease_writer() {
  if (!write_lock_.held_here()) throw std::logic_error("the writer connection is lent only with the write turn");
  std::uint64_t generation = 0;
  {
    const std::lock_guard lock(mutex_);
    if (writer_on_loan_) return std::nullopt;
    writer_on_loan_ = true;
    if (idle_writer_) return ConnectionLease(*this, std::move(idle_writer_), ConnectionLease::Kind::Writer);
    generation = generation_;
  }
  try {
    return ConnectionLease(
        *this, std::make_unique<Connection>(file_, generation, write_lock_, *checkpointer_, &durable_commits_),
        ConnectionLease::Kind::Writer);
  } catch (...) {
    give_back_writer(nullptr);
    throw;
  }
}

// A writer lease whose connection was discarded (or never opened) still ends the loan.
void Engine::give_back_writer(std::unique_ptr<Connection> connection) {
  const std::lock_guard lock(mutex_);
  writer_on_loan_ = false;
  if (connection && connection->generation == generation_) idle_writer_ = std::move(connection);
}

void Engine::give_back(std::unique_ptr<Connection> connection) {
  const std::lock_guard lock(mutex_);
  if (connection->generation == generation_ && idle_.size() < max_idle_) idle_.push_back(std::move(connection));
  // Otherwise the connection closes as it goes out of scope.
}

void Engine::close_all() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    const std::lock_guard lock(mutex_);
    generation_ = next_generation();
    closing.swap(idle_);
    if (idle_writer_) closing.push_back(std::move(idle_writer_));
  }
}

std::uint64_t Engine::generation() const {
  const std::lock_guard lock(mutex_);
  return generation_;
}

std::size_t Engine::idle_count() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace tavrio::db

/*
 * Counts one thread's nested holds over a single place in the fair queue: acquire() queues only
 * for the first, and release() gives the place up with the last.
 */
#include "app/db/write_lock.hpp"

#include <chrono>
#include <utility>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include "app/db/engine.hpp"

namespace tavrio::db {

WriteLock::Hold::~Hold() {
  if (lock_ != nullptr) lock_->release();
}

WriteLock::Hold& WriteLock::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (lock_ != nullptr) lock_->release();
    lock_ = std::exchange(other.lock_, nullptr);
  }
  return *this;
}

WriteLock::Hold WriteLock::acquire() {
  const auto me = std::this_thread::get_id();
  if (holder_.load(std::memory_order_acquire) == me) {
    ++depth_;
    return Hold(*this);
  }
  auto turn = queue_.wait_turn(std::chrono::milliseconds(SQLITE_BUSY_TIMEOUT_MS));
  if (!turn) throw SQLite::Exception("database is locked", SQLITE_BUSY);
  turn_.emplace(std::move(*turn));
  depth_ = 1;
  holder_.store(me, std::memory_order_release);
  return Hold(*this);
}

void WriteLock::release() {
  // With two holds, the first release leaves 1 and returns.
  if (--depth_ > 0) return;
  // Cleared before the place is given up: the next writer may store its id at once, which a later
  // clear would erase.
  holder_.store(std::thread::id(), std::memory_order_release);
  turn_.reset();
}

}  // namespace tavrio::db

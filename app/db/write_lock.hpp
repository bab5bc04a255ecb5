#pragma once
// The process's turn at writing to its database. SQLite lets one connection write at a time and makes the others
// sleep and retry, serving no one in order; a writer of this process first takes its turn here, in the order it
// asked, and only then begins its transaction (BEGIN IMMEDIATE), which then finds the file free unless another
// process writes (for that one, SQLite's busy timeout still waits). Transactions that only read never queue.
//
// Every pooled connection refuses to commit a write its thread began without the turn (see engine.cpp), so a
// writer that forgot to queue fails at once instead of slipping past the line.
//
// A thread that holds the turn and asks again (a second session's write on the same thread) is let through at
// once, so that it meets SQLite's own refusal after the busy timeout rather than waiting on itself for ever.

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>

#include "app/base/fair_queue.hpp"

namespace tavrio::db {

class WriteLock {
 public:
  WriteLock() = default;
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  // The turn held; destroying the last hold of the holding thread hands it to the next in line.
  class Hold {
   public:
    explicit Hold(WriteLock& lock) : lock_(&lock) {}
    ~Hold();
    Hold(Hold&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    WriteLock* lock_;
  };

  // Waits for the turn. Refuses as SQLite does when the file stays locked ("database is locked", SQLITE_BUSY)
  // once no writer ahead has finished for the busy timeout.
  [[nodiscard]] Hold acquire();

  // How many writers wait for the turn now.
  [[nodiscard]] std::size_t waiting() const { return queue_.waiting(); }

  // Whether the calling thread holds the turn.
  [[nodiscard]] bool held_here() const { return holder_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

 private:
  void release();

  FairQueue queue_{1};
  // Only the holding thread touches these two.
  std::optional<FairQueue::Turn> turn_;
  int depth_ = 0;
  std::atomic<std::thread::id> holder_{};
};

}  // namespace tavrio::db

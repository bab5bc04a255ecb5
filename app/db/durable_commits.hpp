#pragma once
// Commits of the writer connection reach the disk together. The writer connection commits without waiting for the
// disk (its log's pages are written, not yet flushed), hands the write turn on, and only then waits here until a
// flush of the log covers its commit: one flush for every commit written while the one before it ran. A till's sale
// still answers only once it is on the disk; the next till no longer waits in line for the previous one's flush,
// which on a slow disk cost more than the sale itself.
//
// The log is written in order, and every flush covers all that was written before it began, so a commit on the disk
// has every earlier commit on the disk with it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>

namespace tavrio::db {

class DurableCommits {
 public:
  // Makes what was written to the log so far reach the disk; throws when it cannot.
  using Flush = std::function<void()>;

  // Flushes the database's log file (the database file's name with "-wal").
  explicit DurableCommits(const std::filesystem::path& database_file);
  // Flushes by the given function (tests count and fail flushes).
  explicit DurableCommits(Flush flush);
  DurableCommits(const DurableCommits&) = delete;
  DurableCommits& operator=(const DurableCommits&) = delete;

  // Counts a commit whose pages are in the log; returns its number.
  [[nodiscard]] std::uint64_t written();

  // Returns once the numbered commit is on the disk. The first waiter flushes for everyone written meanwhile; the
  // others wait for it, and one whose commit came too late for that flush starts the next. A flush that fails throws
  // to its caller, and whoever waits next tries again.
  void wait_flushed(std::uint64_t commit);

  // How many flushes have run.
  [[nodiscard]] std::uint64_t flushes() const;

 private:
  const Flush flush_;
  mutable std::mutex mutex_;
  std::condition_variable flush_ended_;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_through_ = 0;
  bool flushing_ = false;
  std::uint64_t flushes_ = 0;
};

}  // namespace tavrio::db

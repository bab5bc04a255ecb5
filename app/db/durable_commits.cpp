#include "app/db/durable_commits.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "app/base/files.hpp"
#include "app/base/scope_exit.hpp"

namespace tavrio::db {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(errno, std::generic_category()));
}

// Flushes the log file by a descriptor of its own: a flush writes out the file's pages whichever descriptor wrote
// them. A log that is gone was copied into the database, flushed and removed by the last connection to close. A log
// met for the first time (a new file) has its folder flushed too, so that the file's name survives as well.
class LogFlush {
 public:
  explicit LogFlush(std::filesystem::path log) : log_(std::move(log)) {}

  void operator()() {
    const int fd = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return;
      fail("cannot open the log to flush it", log_);
    }
    const ScopeExit close_log([fd] { ::close(fd); });
    if (::fdatasync(fd) != 0) fail("cannot flush the log", log_);
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_ino != flushed_file_) {
      sync_folder(log_.parent_path());
      flushed_file_ = status.st_ino;
    }
  }

 private:
  std::filesystem::path log_;
  ino_t flushed_file_ = 0;  // only the flushing thread touches it
};

}  // namespace

DurableCommits::DurableCommits(const std::filesystem::path& database_file)
    : DurableCommits(Flush(LogFlush(std::filesystem::path(database_file.string() + "-wal")))) {}

DurableCommits::DurableCommits(Flush flush) : flush_(std::move(flush)) {}

std::uint64_t DurableCommits::written() {
  const std::lock_guard lock(mutex_);
  return ++written_;
}

void DurableCommits::wait_flushed(std::uint64_t commit) {
  std::unique_lock lock(mutex_);
  while (flushed_through_ < commit) {
    if (flushing_) {
      flush_ended_.wait(lock);
      continue;
    }
    flushing_ = true;
    ++flushes_;
    const auto covered = written_;
    lock.unlock();
    bool flushed = false;
    {
      const ScopeExit hand_on([&] {
        lock.lock();
        flushing_ = false;
        if (flushed) flushed_through_ = std::max(flushed_through_, covered);
        flush_ended_.notify_all();
      });
      flush_();
      flushed = true;
    }
  }
}

std::uint64_t DurableCommits::flushes() const {
  const std::lock_guard lock(mutex_);
  return flushes_;
}

}  // namespace tavrio::db

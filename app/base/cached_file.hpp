#pragma once
// The parsed value of a small file, kept between uses and parsed again only when the file has changed: the
// state files of the data folder are asked on every page and every pass, and change a few times a year.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrio {

// What the file system records about a file that any change of it moves: a rename over it gives it another
// inode, a write in place another size or modification time, and any change at all (a modification time set
// back by a program included) the status-change time.
struct FileIdentity {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

using WallTime = std::chrono::system_clock::time_point;
using WallClock = std::function<WallTime()>;

// How far a file's recorded times may lag behind the change they record: the kernel stamps them from a clock
// that advances in ticks of a few milliseconds, and some file systems keep whole seconds (two for FAT).
inline constexpr std::chrono::seconds FILE_TIME_SLACK{3};

// The file's identity; one that does not exist when there is no such file, nothing when the file system cannot
// tell (any other failure of stat).
[[nodiscard]] std::optional<FileIdentity> identify_file(const std::filesystem::path& file);

// Whether content read after `checked_at` belongs to the identity for good: a change written later must move
// the file's recorded times, which it is only sure to do once they lie FILE_TIME_SLACK before the reading. A
// file changed more recently could change again within the same tick and keep its identity. A file that does
// not exist is settled: its appearing changes its identity.
[[nodiscard]] bool is_settled(const FileIdentity& identity, WallTime checked_at);

// The value of a file as `parse` makes it, which must also answer for a file that does not exist. Each use asks
// the file system once for the file's identity (one stat) and parses the file again only when that identity
// differs from the one the kept value was read under (the file replaced, rewritten, appeared or gone), or when
// the kept value was read too soon after a change to be trusted (is_settled); the name of the file may differ
// from one use to the next. A cache given a `recheck_every` asks the file system at most that often about the
// same file: a change another program makes is then seen up to that long after it, and the program's own
// writes call `forget` to be seen at once. Safe to share between threads: one parse at a time, and readers keep
// the value they were given while the next is parsed.
template <class T>
class CachedFile {
 public:
  using Parse = std::function<T(const std::filesystem::path&)>;

  explicit CachedFile(Parse parse, WallClock now = std::chrono::system_clock::now,
                      std::chrono::milliseconds recheck_every = std::chrono::milliseconds::zero())
      : parse_(std::move(parse)), now_(std::move(now)), recheck_every_(recheck_every) {}

  [[nodiscard]] std::shared_ptr<const T> get(const std::filesystem::path& file) {
    const auto looked_at = now_();
    if (recheck_every_ > std::chrono::milliseconds::zero()) {
      const std::lock_guard lock(mutex_);
      if (kept_ && kept_->file == file && looked_at >= kept_->looked_at &&
          looked_at - kept_->looked_at < recheck_every_) {
        return kept_->value;
      }
    }
    const auto identity = identify_file(file);
    const std::lock_guard lock(mutex_);
    if (!kept_ || !kept_->identity || kept_->file != file || kept_->identity != identity) {
      kept_ = read(file);
    } else {
      kept_->looked_at = looked_at;
    }
    return kept_->value;
  }

  // The kept value goes, and the next use reads the file again: for the program's own writes of the file.
  void forget() {
    const std::lock_guard lock(mutex_);
    kept_.reset();
  }

 private:
  struct Kept {
    std::filesystem::path file;
    std::optional<FileIdentity> identity;  // nothing when the value may not stand for the file on its next use
    std::shared_ptr<const T> value;
    WallTime looked_at;  // when the file system was last asked about the file
  };

  // The identity is taken again before the read, so a change written meanwhile is met at the next use.
  [[nodiscard]] Kept read(const std::filesystem::path& file) const {
    const auto checked_at = now_();
    auto identity = identify_file(file);
    if (identity && !is_settled(*identity, checked_at)) identity.reset();
    return Kept{file, identity, std::make_shared<const T>(parse_(file)), checked_at};
  }

  const Parse parse_;
  const WallClock now_;
  const std::chrono::milliseconds recheck_every_;  // zero: on every use
  std::mutex mutex_;  // guards kept_ and makes one parse at a time
  std::optional<Kept> kept_;
};

}  // namespace tavrio

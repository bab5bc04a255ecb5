/*
 * Reduces one stat call to an identity by which two readings of a file can be compared, and judges
 * from its times whether that identity can vouch for the content, given a clock reading taken
 * before the stat.
 */
#include "app/base/cached_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace tavrio {

namespace {

std::int64_t nanoseconds_of(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(time.tv_nsec);
}

}  // namespace

std::optional<FileIdentity> identify_file(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) {
    // A missing file, or a path leading through something that is no directory, is a definite
    // answer and can be cached like one.
    if (errno == ENOENT || errno == ENOTDIR) return FileIdentity{};
    return std::nullopt;
  }
  return FileIdentity{.exists = true,
                      .device = static_cast<std::uint64_t>(status.st_dev),
                      .inode = static_cast<std::uint64_t>(status.st_ino),
                      .size = static_cast<std::int64_t>(status.st_size),
                      .modified_ns = nanoseconds_of(status.st_mtim),
                      .changed_ns = nanoseconds_of(status.st_ctim)};
}

bool is_settled(const FileIdentity& identity, WallTime checked_at) {
  if (!identity.exists) return true;
  const auto last_change = std::chrono::nanoseconds(std::max(identity.modified_ns, identity.changed_ns));
  const auto trusted_before =
      std::chrono::duration_cast<std::chrono::nanoseconds>((checked_at - FILE_TIME_SLACK).time_since_epoch());
  // Strictly earlier: with a slack of 3 s, a change at 10 s is not settled when checked at 13 s.
  return last_change < trusted_before;
}

}  // namespace tavrio

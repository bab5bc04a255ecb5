#pragma once
// Request bodies too large to hold in memory wait in a file of their own until a worker reads them. The file has
// no name in the folder (or loses it at once where the file system cannot make nameless files), so it goes with
// its descriptor however the request ends, and nobody else can open it.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tavrio::web {

class SpooledBody {
 public:
  // Throws std::system_error when the file cannot be made.
  explicit SpooledBody(const std::filesystem::path& folder);
  ~SpooledBody();
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;

  // Throws std::system_error when the bytes cannot be written whole (a full disk, say).
  void append(std::string_view bytes);
  [[nodiscard]] std::size_t size() const { return size_; }
  // Up to `count` bytes from `offset`; 0 at the end, -1 when the file cannot be read.
  [[nodiscard]] long read_at(std::size_t offset, char* into, std::size_t count) const;

 private:
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Makes the folder (open to the owner only) and removes what an earlier process left in it: a named body file
// survives only a process ended between making it and unlinking it.
void prepare_spool_folder(const std::filesystem::path& folder);

}  // namespace tavrio::web

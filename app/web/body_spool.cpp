/*
 * Keeps a request body in a private file that is written at its end and read back at any offset.
 * The constructor opens the file, append grows it and counts the bytes, and the destructor closes
 * the descriptor, which frees the space because no name is left. prepare_spool_folder belongs
 * before the first body, since it deletes files by their name prefix.
 */
#include "app/web/body_spool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "app/base/files.hpp"

namespace tavrio::web {

namespace {

constexpr std::string_view kNamedFilePrefix = "request-body-";

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// A file without a name where the file system allows it, else a named one unlinked at once.
int open_private_file(const std::filesystem::path& folder) {
  const int nameless = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (nameless >= 0) return nameless;
  const auto name = (folder / (std::string(kNamedFilePrefix) + "XXXXXX")).string();
  std::vector<char> writable(name.begin(), name.end());
  // mkostemp overwrites the six X characters in place and needs a terminated, writable buffer.
  writable.push_back('\0');
  const int named = ::mkostemp(writable.data(), O_CLOEXEC);
  if (named < 0) fail("request body file");
  ::unlink(writable.data());
  return named;
}

}  // namespace

SpooledBody::SpooledBody(const std::filesystem::path& folder) : fd_(open_private_file(folder)) {}

SpooledBody::~SpooledBody() { ::close(fd_); }

void SpooledBody::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("request body file");
    // write may take only part: of 10,000 bytes with 4,096 written, the loop goes on with 5,904.
    bytes.remove_prefix(static_cast<std::size_t>(written));
    size_ += static_cast<std::size_t>(written);
  }
}

long SpooledBody::read_at(std::size_t offset, char* into, std::size_t count) const {
  while (true) {
    // pread leaves the file position alone, so reading does not move where append writes next.
    const auto read = ::pread(fd_, into, count, static_cast<off_t>(offset));
    if (read >= 0 || errno != EINTR) return static_cast<long>(read);
  }
}

void prepare_spool_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  restrict_permissions(folder, OWNER_ONLY_FOLDER);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().starts_with(kNamedFilePrefix)) std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace tavrio::web

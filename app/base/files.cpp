/*
 * Writes and reads files through POSIX calls so that a finished file appears in one step. Both
 * writers put the text in a flushed temporary file in the target's folder and differ in the last
 * step: write_file_atomically renames it over the target, write_new_file links it under a free
 * name. Failed steps throw through fail(), while permissions that cannot be set are just logged.
 * Scope guards close the descriptor and unlink the temporary name.
 */
#include "app/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "app/base/crypto.hpp"
#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"

namespace tavrio {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

void log_unrestricted(const std::filesystem::path& path) {
  log::get("tavrio.files")->debug("Could not restrict permissions on {}", path.string());
}

void write_all(int fd, std::string_view text, const std::filesystem::path& file) {
  while (!text.empty()) {
    // One write may take fewer bytes than asked: of 10000 it may take 4096, and the loop goes on
    // with the other 5904.
    const auto written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", file, errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

// Masks the group and other bits (0077), so a file asked for with 0666 is made 0600. The mask
// holds for all threads.
void restrict_new_files_to_owner() { ::umask(S_IRWXG | S_IRWXO); }

void restrict_permissions(const std::filesystem::path& path, std::filesystem::perms mode) {
  std::error_code error;
  std::filesystem::permissions(path, mode, error);
  if (error) log_unrestricted(path);
}

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

// Writes the text to a new hidden file in the folder, flushed to disk and open to the owner only, and answers its
// path; the caller renames or links it into place and removes it.
std::filesystem::path write_temporary_file(const std::filesystem::path& folder, const std::string& beside,
                                           std::string_view text) {
  const auto temporary = folder / ("." + beside + "." + crypto::random_hex(4) + ".tmp");
  const auto permissions = static_cast<mode_t>(OWNER_ONLY_FILE);
  // O_EXCL makes open fail when the name exists, so a clash of random names throws instead of
  // overwriting another writer's file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
  if (fd < 0) fail("cannot create", temporary, errno);
  bool written = false;
  const ScopeExit cleanup([&] {
    if (!written) ::unlink(temporary.c_str());
  });
  {
    const ScopeExit close_fd([fd] { ::close(fd); });
    // Created with the bits already (less the umask); a file system that cannot set them is no reason to fail.
    if (::fchmod(fd, permissions) != 0) log_unrestricted(temporary);
    write_all(fd, text, temporary);
    // Flushed before the caller gives the file its final name; otherwise a crash could leave that
    // name on content that never reached the disk.
    if (::fsync(fd) != 0) fail("cannot flush", temporary, errno);
  }
  written = true;
  return temporary;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view text) {
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const auto temporary = write_temporary_file(folder, target.filename().string(), text);
  // Matters when the rename fails; after a successful one the temporary name is gone and the
  // unlink does nothing.
  const ScopeExit cleanup([&] { ::unlink(temporary.c_str()); });
  if (::rename(temporary.c_str(), target.c_str()) != 0) fail("cannot replace", target, errno);
  sync_folder(folder);
}

std::filesystem::path write_new_file(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& extension, std::string_view text) {
  const auto temporary = write_temporary_file(folder, stem, text);
  const ScopeExit cleanup([&] { ::unlink(temporary.c_str()); });
  for (int clash = 0;; ++clash) {
    const auto target = folder / (clash == 0 ? stem + extension : fmt::format("{}-{}{}", stem, clash, extension));
    // link refuses a taken name with EEXIST, where rename would replace the file. For "report" and
    // ".pdf" the tries are report.pdf, report-1.pdf, report-2.pdf.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
      sync_folder(folder);
      return target;
    }
    if (errno != EEXIST) fail("cannot create", target, errno);
  }
}

std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view name) {
  const auto base = folder.lexically_normal();
  const auto resolved = (base / std::filesystem::path(name)).lexically_normal();
  const auto relative = resolved.lexically_relative(base);
  // With the folder /data, "a/../b" resolves to /data/b, relative "b", and passes; "../x" resolves
  // to /x, relative "../x", and is refused. An empty name comes out as ".", the folder itself.
  if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || relative == ".") return std::nullopt;
  return resolved;
}

std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read", file, errno != 0 ? errno : EIO);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) fail("cannot read", file, EIO);
  return text.str();
}

ScratchFolder::ScratchFolder(const std::filesystem::path& parent) {
  if (std::filesystem::create_directories(parent)) restrict_permissions(parent, OWNER_ONLY_FOLDER);
  // mkdtemp picks the name at random and makes the folder open to the owner alone (0700).
  auto name = (parent / "scratch-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so name holds the real path afterwards.
  if (::mkdtemp(name.data()) == nullptr) fail("cannot make a scratch folder", parent, errno);
  path_ = name;
}

ScratchFolder::~ScratchFolder() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error) {
    log::get("tavrio.files")->warn("Could not remove the scratch folder {}: {}", path_.string(), error.message());
  }
}

}  // namespace tavrio

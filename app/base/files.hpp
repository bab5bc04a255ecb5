#pragma once
// Files we own: open to the owning account only, and written whole or not at all, so a reader never meets a torn
// file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

// What the data folder holds is the shop's alone: its folders and files are open to the owning account only.
inline constexpr auto OWNER_ONLY_FOLDER = std::filesystem::perms::owner_all;  // 0700
inline constexpr auto OWNER_ONLY_FILE =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;  // 0600

// Sets the process's file-creation mask so that every file and folder it creates from now on is open to its
// own account only (the database and its companions, the log), whoever creates it. Called first at start,
// before anything is written.
void restrict_new_files_to_owner();

// Sets a file's or folder's permission bits. Where the file system cannot set them, that is logged at debug
// level ("Could not restrict permissions on {path}") and passed over.
void restrict_permissions(const std::filesystem::path& path, std::filesystem::perms mode);

// Writes the text to a temporary file in the same folder, flushes it to disk and renames it over the
// target. Throws std::filesystem::filesystem_error (with the path) when any step fails; the target is then
// left as it was. The file is open to the owner only (OWNER_ONLY_FILE); where the file system cannot set
// that, the file is written all the same (see restrict_permissions).
void write_file_atomically(const std::filesystem::path& target, std::string_view text);

// Writes the text as a new file of the folder named stem + extension, or stem-1 + extension, stem-2 ... when that
// name is taken: written whole to a temporary file first, then linked into place under a name nobody holds, so
// that no existing file is ever replaced. Answers the file's path; throws std::filesystem::filesystem_error as
// write_file_atomically does, leaving nothing behind.
[[nodiscard]] std::filesystem::path write_new_file(const std::filesystem::path& folder, const std::string& stem,
                                                   const std::string& extension, std::string_view text);

// A stored name resolved inside its folder: nothing when it is empty or would lead out of the folder (an absolute
// path, "..").
[[nodiscard]] std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder,
                                                               std::string_view name);

// Flushes a folder's entries (a rename just made in it) to disk. Called after the rename has taken effect, so a
// folder that cannot be flushed is passed over rather than reported as a failure of the rename.
void sync_folder(const std::filesystem::path& folder);

// A fresh folder of its own below `parent` (created when missing), named at random and open to the owner only,
// removed with everything in it when the object goes, however its scope ends. Throws
// std::filesystem::filesystem_error when it cannot be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& parent);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file, or nothing when it does not exist. Throws std::filesystem::filesystem_error when it
// exists but cannot be read.
[[nodiscard]] std::optional<std::string> read_text_file(const std::filesystem::path& file);

}  // namespace tavrio

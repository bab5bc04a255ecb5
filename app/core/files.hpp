#pragma once
// Files we own: written whole or not at all, so a reader never meets a torn file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

// Writes the text to a temporary file in the same folder, flushes it to disk and renames it over the
// target. Throws std::filesystem::filesystem_error (with the path) when any step fails; the target is then
// left as it was. `mode` sets the file's permission bits when given (0600 for secrets); where the file system
// cannot set them, that is logged at debug level ("Could not restrict permissions on {path}") and passed over.
void write_file_atomically(const std::filesystem::path& target, std::string_view text,
                           std::optional<std::filesystem::perms> mode = std::nullopt);

// Flushes a folder's entries (a rename just made in it) to disk. Called after the rename has taken effect, so a
// folder that cannot be flushed is passed over rather than reported as a failure of the rename.
void sync_folder(const std::filesystem::path& folder);

// The whole file, or nothing when it does not exist. Throws std::filesystem::filesystem_error when it
// exists but cannot be read.
[[nodiscard]] std::optional<std::string> read_text_file(const std::filesystem::path& file);

}  // namespace tavrio

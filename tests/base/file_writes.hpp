#pragma once
// Writes as another program makes them, for the tests of what reads our state files.

#include <filesystem>
#include <fstream>
#include <string>

namespace tavrio::testing {

// Rewrites the file in place (same inode) and sets its modification time back to what it was, as a file system
// that keeps whole seconds would show two writes within one second: only the status-change time tells.
inline void overwrite_keeping_modification_time(const std::filesystem::path& file, const std::string& text) {
  const auto modified = std::filesystem::last_write_time(file);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::last_write_time(file, modified);
}

}  // namespace tavrio::testing

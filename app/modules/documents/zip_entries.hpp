#pragma once
// The entry names of a ZIP archive, read from its central directory alone: nothing is inflated, so an archive
// built to expand without bound costs no more than its own bytes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrio::documents {

// The names of the archive's entries in the order of its central directory; nothing when the bytes are not a
// readable ZIP archive (no end record, a directory outside the bytes, a broken entry, a ZIP64 archive).
[[nodiscard]] std::optional<std::vector<std::string>> zip_entry_names(std::string_view archive);

}  // namespace tavrio::documents

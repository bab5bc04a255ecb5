#pragma once
// The business's logo: one file in the uploads folder, "business_logo" plus the extension of its type. An upload
// is taken only as a GIF, JPEG or PNG file whose bytes are of the type its name says, and the stored path is only
// ever resolved inside the uploads folder, whatever text the database holds.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

// The largest logo file taken.
inline constexpr std::size_t MAX_LOGO_BYTES = 5U * 1024U * 1024U;

// One kind of logo file: its extension (lower case, with the dot) and the content type it is served as.
struct LogoKind {
  std::string_view extension;
  std::string_view content_type;
};

// The kind of an uploaded logo: its name's extension (in any case) is ".gif", ".jpg", ".jpeg" or ".png", it holds
// at most MAX_LOGO_BYTES, and its bytes begin as files of that kind do. Nothing for anything else.
[[nodiscard]] std::optional<LogoKind> accepted_logo_kind(std::string_view filename, std::string_view bytes);

// Writes the logo whole into the uploads folder as "business_logo" plus the kind's extension, through a temporary
// file renamed over the old one, so a failed write leaves the old logo as it was; answers the file's path. Throws
// std::filesystem::filesystem_error when the file cannot be written.
std::filesystem::path write_logo_file(const LogoKind& kind, std::string_view bytes);

// The logo file a stored `logo_path` names: only one of the logo files of the uploads folder, as a regular file
// (not a link) that exists. Nothing for any other path, a missing file, or a file-system error.
[[nodiscard]] std::optional<std::filesystem::path> stored_logo_file(const std::optional<std::string>& logo_path);

// The content type a logo file is served as, by its extension.
[[nodiscard]] std::string_view logo_content_type(const std::filesystem::path& logo_file);

}  // namespace tavrio

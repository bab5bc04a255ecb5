#pragma once
// The document store's files: what an upload holds (its type judged by its bytes, never by its name), the
// shrinking of photos, and the files under the uploads folder. This unit never touches the database; the service
// unit (store.hpp) decides whether a file is written at all.
//
// Stored paths are relative to the uploads folder, with forward slashes: the module's folder, the four-digit year
// and two-digit month of the computer's local date, then 32 random hexadecimal digits and the extension. They are
// only ever resolved inside the uploads folder, whatever text the database holds.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrio::documents {

inline constexpr std::int64_t DEFAULT_MAX_UPLOAD_SIZE_BYTES = 104857600;  // 100 MiB
inline constexpr std::int64_t DEFAULT_STORAGE_QUOTA_BYTES = 5368709120;   // 5 GiB
inline constexpr int STORAGE_WARNING_THRESHOLD_PERCENT = 80;
inline constexpr int MAX_IMAGE_DIMENSION_PX = 1600;
inline constexpr int IMAGE_JPEG_QUALITY = 82;
// An image whose header declares more pixels is refused before it is decoded: a small file may declare an image
// that would take gigabytes to hold.
inline constexpr std::int64_t MAX_IMAGE_PIXELS = 100'000'000;
// The content types a browser may claim for a photo, which the shrinking step tries to decode.
inline constexpr std::array<std::string_view, 5> IMAGE_CONTENT_TYPES = {"image/bmp", "image/gif", "image/png",
                                                                        "image/jpeg", "image/webp"};

inline constexpr std::string_view PDF_TYPE = "application/pdf";
inline constexpr std::string_view JPEG_TYPE = "image/jpeg";
inline constexpr std::string_view PNG_TYPE = "image/png";
inline constexpr std::string_view DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The store's own refusal, apart from value errors: one sentence for the person.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file handed to the store: the name as uploaded, the content type the browser claimed, and the bytes.
struct UploadedFile {
  std::string filename;
  std::optional<std::string> content_type;
  std::string content;
};

// Where a file was stored: its path relative to the uploads folder, and its size.
struct StoredFile {
  std::string file_path;
  std::int64_t file_size = 0;
};

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string compute_sha256(std::string_view data);

// The admitted type the leading bytes show (a ZIP archive by the names of its central directory, never inflated),
// or nothing.
[[nodiscard]] std::optional<std::string_view> detect_content_type(std::string_view data);

// The file name's last extension after its last path separator, lower case kept as written, without the dot;
// nothing when the name has none or it is not 1 to 10 ASCII letters or digits.
[[nodiscard]] std::optional<std::string> plain_extension(std::string_view file_name);

// The detected type, or StorageError "unsupported or invalid file content", or "file extension does not match its
// content" when the name's extension is not one admitted for that type.
std::string_view validate_upload_content(std::string_view data, std::string_view file_name);

// A JPEG or PNG photo claimed as one of IMAGE_CONTENT_TYPES that decodes is answered re-encoded as JPEG (alpha
// flattened onto white, the longer edge at most MAX_IMAGE_DIMENSION_PX); anything else as nothing, to be stored
// unchanged. A header declaring more than MAX_IMAGE_PIXELS is refused (StorageError) before decoding.
[[nodiscard]] std::optional<std::string> resize_image_if_needed(std::string_view data,
                                                                const std::optional<std::string>& claimed_type);

// The folder a linked module's files go to: its name trimmed when it is a plain name of letters, digits,
// underscores and hyphens, else "general".
[[nodiscard]] std::string storage_folder(std::string_view module);

// Checks the content against the name and writes it as a new file of the module's folder; StorageError "could not
// save the file to disk: ..." when the disk refuses.
StoredFile save_file(std::string_view data, std::string_view file_name, std::string_view module);
// The same without the content check, for text the system writes itself (templates and merged documents).
StoredFile save_unchecked(std::string_view data, std::string_view file_name, std::string_view module);

// The stored file of a relative path, inside the uploads folder; nothing for an absolute path, a ".." step or
// anything else that leads out of it.
[[nodiscard]] std::optional<std::filesystem::path> absolute_path(std::string_view file_path);
// The stored bytes; StorageError "could not read the file from disk: ..." (a path outside the folder among them).
[[nodiscard]] std::string read_file(std::string_view file_path);
// Removes one stored file; a missing one is no error.
void delete_file(std::string_view file_path);
// Bytes of every file under the uploads folder, whoever wrote it; an unreadable size is skipped.
[[nodiscard]] std::int64_t disk_usage_bytes();

}  // namespace tavrio::documents

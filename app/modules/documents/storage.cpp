/*
 * Judges file content by its leading bytes, writes it under the uploads folder and resolves stored
 * relative paths back to real files. A save first picks the type and checks it against the name's
 * extension, then builds a dated path with a random name and writes it atomically; text the system
 * wrote itself enters at the second step. Saving, reading and deleting share one path check, so a
 * stored path is resolved the same way in each. Nothing is remembered between calls, and the
 * relative path returned by a save is the only handle to the file.
 */
#include "app/modules/documents/storage.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/base/files.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/modules/documents/zip_entries.hpp"

namespace tavrio::documents {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPdfSignature = "%PDF-";
constexpr std::string_view kJpegSignature = "\xFF\xD8\xFF";
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1A\n", 8};
// These two bytes admit nothing by themselves: they only send the data on to office_type, which
// needs a readable list of entry names.
constexpr std::string_view kZipSignature = "PK";
constexpr std::size_t kMaxExtensionLength = 10;
constexpr std::size_t kRandomNameBytes = 16;  // 32 hexadecimal digits
constexpr std::string_view kGeneralFolder = "general";

struct AdmittedType {
  std::string_view type;
  std::array<std::string_view, 2> extensions;  // lower case, without the dot; an empty entry admits nothing
};

constexpr std::array<AdmittedType, 5> kAdmitted{{
    {PDF_TYPE, {"pdf", ""}},
    {JPEG_TYPE, {"jpeg", "jpg"}},
    {PNG_TYPE, {"png", ""}},
    {DOCX_TYPE, {"docx", ""}},
    {XLSX_TYPE, {"xlsx", ""}},
}};

// Written as plain ranges because std::isalnum depends on the locale and is undefined for negative
// char values, which the bytes of UTF-8 letters can be.
bool is_ascii_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool any_entry_begins(const std::vector<std::string>& names, std::string_view prefix) {
  return std::ranges::any_of(names, [prefix](const std::string& name) { return name.starts_with(prefix); });
}

// An ordinary ZIP archive, with neither folder among its entries, yields nothing and is refused as
// an upload. If both prefixes occur, the first test wins and the type is DOCX.
std::optional<std::string_view> office_type(std::string_view data) {
  const auto names = zip_entry_names(data);
  if (!names) return std::nullopt;
  if (any_entry_begins(*names, "word/")) return DOCX_TYPE;
  if (any_entry_begins(*names, "xl/")) return XLSX_TYPE;
  return std::nullopt;
}

// Both separators count on every platform, so "C:\scans\a.pdf" gives "a.pdf" on Linux too.
std::string_view base_name(std::string_view file_name) {
  const auto separator = file_name.find_last_of("/\\");
  return separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
}

// The extension must already be in lower case, since the comparison is exact. The empty filler
// entries are skipped so that they match no name.
bool extension_admitted(std::string_view type, std::string_view extension) {
  const auto admitted = std::ranges::find(kAdmitted, type, &AdmittedType::type);
  return admitted != kAdmitted.end() &&
         std::ranges::any_of(admitted->extensions, [&](std::string_view e) { return !e.empty() && e == extension; });
}

// The extension a stored file takes: the name's own, else one that says what JPEG or PNG content is.
std::string stored_extension(std::string_view data, std::string_view file_name) {
  // The name's case survives here: "Scan.PDF" is stored with ".PDF". A DOCX, XLSX or PDF whose
  // name has no plain extension is stored without one.
  if (const auto extension = plain_extension(file_name)) return "." + *extension;
  const auto type = detect_content_type(data);
  if (type == JPEG_TYPE) return ".jpg";
  if (type == PNG_TYPE) return ".png";
  return "";
}

std::string month_folder(std::string_view module) {
  const auto today = computer_local_date(utc_now());
  return fmt::format("{}/{:04}/{:02}", storage_folder(module), static_cast<int>(today.year()),
                     static_cast<unsigned>(today.month()));
}

// The uploaded name contributes only its extension to the path, so two uploads called "a.pdf" get
// separate files. The relative path is returned, not the absolute one, so the uploads folder can
// move without touching stored paths.
StoredFile write_stored_file(std::string_view data, std::string_view file_name, std::string_view module) {
  const auto relative = fmt::format("{}/{}{}", month_folder(module), crypto::random_hex(kRandomNameBytes),
                                    stored_extension(data, file_name));
  try {
    // If the path were refused, value() would throw inside this block and so reach the caller as a
    // StorageError as well. The month's folder has to exist before the write, and the first file
    // of a month creates it.
    const auto file = absolute_path(relative).value();
    fs::create_directories(file.parent_path());
    write_file_atomically(file, data);
  } catch (const std::exception& failure) {
    throw StorageError(std::string("could not save the file to disk: ") + failure.what());
  }
  return {relative, static_cast<std::int64_t>(data.size())};
}

}  // namespace

std::string compute_sha256(std::string_view data) { return crypto::to_hex(crypto::sha256(data)); }

// The views returned refer to the type constants, not to the data, so they stay valid after the
// bytes are gone.
std::optional<std::string_view> detect_content_type(std::string_view data) {
  if (data.starts_with(kPdfSignature)) return PDF_TYPE;
  if (data.starts_with(kJpegSignature)) return JPEG_TYPE;
  if (data.starts_with(kPngSignature)) return PNG_TYPE;
  if (data.starts_with(kZipSignature)) return office_type(data);
  return std::nullopt;
}

std::optional<std::string> plain_extension(std::string_view file_name) {
  const auto base = base_name(file_name);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto extension = base.substr(dot + 1);
  // Only the part after the last dot is judged: "a.tar.gz" gives "gz", while "notes." and "a.b-c"
  // give nothing.
  if (extension.empty() || extension.size() > kMaxExtensionLength ||
      !std::ranges::all_of(extension, is_ascii_alphanumeric)) {
    return std::nullopt;
  }
  return std::string(extension);
}

std::string_view validate_upload_content(std::string_view data, std::string_view file_name) {
  const auto type = detect_content_type(data);
  if (!type) throw StorageError("unsupported or invalid file content");
  const auto base = base_name(file_name);
  const auto dot = base.rfind('.');
  // A name without a dot, or ending in one, passes on its content alone. The raw text after the
  // dot is compared, not plain_extension, so "a.p-f" is refused here instead of counting as having
  // no extension.
  if (dot != std::string_view::npos && dot + 1 < base.size() &&
      !extension_admitted(*type, ascii_lower(base.substr(dot + 1)))) {
    throw StorageError("file extension does not match its content");
  }
  return *type;
}

std::string storage_folder(std::string_view module) {
  const auto name = trim(module);
  // Dots and slashes are outside the permitted set, so a module name such as "../x" cannot steer
  // the path and falls back to the general folder.
  const bool plain = !name.empty() &&
                     std::ranges::all_of(name, [](char c) { return is_ascii_alphanumeric(c) || c == '_' || c == '-'; });
  return std::string(plain ? name : kGeneralFolder);
}

StoredFile save_file(std::string_view data, std::string_view file_name, std::string_view module) {
  (void)validate_upload_content(data, file_name);
  return write_stored_file(data, file_name, module);
}

StoredFile save_unchecked(std::string_view data, std::string_view file_name, std::string_view module) {
  return write_stored_file(data, file_name, module);
}

std::optional<fs::path> absolute_path(std::string_view file_path) {
  const fs::path relative{std::string(file_path)};
  // has_root_name also catches a Windows drive-relative path such as "C:x", which is_absolute does
  // not report.
  if (file_path.empty() || relative.is_absolute() || relative.has_root_name()) return std::nullopt;
  // Any ".." step is refused, even in "a/../b", which would end up inside the folder.
  if (std::ranges::any_of(relative, [](const fs::path& step) { return step == ".."; })) return std::nullopt;
  return path_inside(settings().uploads_dir(), file_path);
}

std::string read_file(std::string_view file_path) {
  const auto file = absolute_path(file_path);
  if (!file) throw StorageError("could not read the file from disk: the stored path leads out of the uploads folder");
  try {
    auto bytes = read_text_file(*file);
    if (!bytes)
      throw StorageError("could not read the file from disk: " +
                         std::make_error_code(std::errc::no_such_file_or_directory).message());
    return std::move(*bytes);
  } catch (const fs::filesystem_error& failure) {
    // Only the system's message is passed on, because what() would also carry the full path on
    // disk. The StorageError thrown inside the block is not a filesystem_error and passes this
    // handler untouched.
    throw StorageError(std::string("could not read the file from disk: ") + failure.code().message());
  }
}

void delete_file(std::string_view file_path) {
  const auto file = absolute_path(file_path);
  // A path that absolute_path refuses deletes nothing and raises nothing, whereas read_file throws
  // for it.
  if (!file) return;
  std::error_code error;
  fs::remove(*file, error);
  if (error) throw StorageError("could not delete the file from disk: " + error.message());
}

std::int64_t disk_usage_bytes() {
  std::int64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(settings().uploads_dir(), fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    // Kept apart from the walk's own error code, so that one file with an unreadable size is
    // skipped without ending the loop.
    std::error_code size_error;
    if (!it->is_regular_file(size_error) || size_error) continue;
    const auto size = it->file_size(size_error);
    if (!size_error) total += static_cast<std::int64_t>(size);
  }
  return total;
}

}  // namespace tavrio::documents

/*
 * Checks an uploaded receipt by its leading bytes and writes it to its business's folder under a
 * name made from the upload time. The StoredReceipt constructor does not check the bytes, so
 * check_receipt has to run first; after the expense has committed, keep() must be called, or the
 * destructor deletes the file.
 */
#include "app/modules/accounting/receipts.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/base/errors.hpp"
#include "app/base/files.hpp"

namespace tavrio::accounting {

namespace {

constexpr std::size_t kMaxExtensionLength = 8;

// The ISO base media brands of HEIC and HEIF still images.
constexpr std::array<std::string_view, 8> kHeifBrands{"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1",
                                                      "msf1"};

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

// RIFF also opens other formats such as WAV, so the form name at offset 8 is needed too; the size
// test keeps substr from throwing on short input.
bool is_webp(std::string_view bytes) { return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP"; }

bool is_heif(std::string_view bytes) {
  // The first four bytes hold the box length, which varies, so the comparison starts at offset 4.
  if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return false;
  return std::ranges::find(kHeifBrands, bytes.substr(8, 4)) != kHeifBrands.end();
}

bool is_ascii_alphanumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool looks_like_receipt(std::string_view bytes) {
  return starts_with(bytes, "\xFF\xD8\xFF") || starts_with(bytes, "\x89PNG\r\n\x1A\n") || starts_with(bytes, "%PDF-") ||
         is_webp(bytes) || is_heif(bytes);
}

void check_receipt(std::string_view bytes) {
  if (bytes.size() > RECEIPT_MAX_BYTES) throw ValueError(std::string(RECEIPT_TOO_LARGE));
  if (!looks_like_receipt(bytes)) throw ValueError(std::string(RECEIPT_NOT_A_PHOTO));
}

std::string receipt_stem(UtcTime uploaded_at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(uploaded_at);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(uploaded_at - seconds).count();
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(seconds)};
  const std::chrono::hh_mm_ss time{seconds - std::chrono::floor<std::chrono::days>(seconds)};
  // Fixed widths keep the names in time order when sorted as text: 5 microseconds become 000005.
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}{:06}", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), micros);
}

std::string receipt_extension(std::string_view uploaded_name) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const auto base = uploaded_name.substr(std::min(uploaded_name.size(), uploaded_name.find_last_of("/\\") + 1));
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return ".jpg";
  const auto extension = base.substr(dot + 1);
  const bool plain = !extension.empty() && extension.size() <= kMaxExtensionLength &&
                     std::ranges::all_of(extension, is_ascii_alphanumeric);
  return plain ? "." + std::string(extension) : ".jpg";
}

StoredReceipt::StoredReceipt(const std::filesystem::path& data_dir, std::int64_t business_id,
                             std::string_view uploaded_name, std::string_view bytes) {
  const auto folder = path_inside(data_dir / "receipts", std::to_string(business_id)).value();
  std::filesystem::create_directories(folder);
  path_ = write_new_file(folder, receipt_stem(utc_now()), receipt_extension(uploaded_name), bytes);
}

StoredReceipt::~StoredReceipt() {
  if (kept_) return;
  std::error_code ignored;
  // A destructor must not throw, so the overload with an error code is used and a failed removal
  // is ignored.
  std::filesystem::remove(path_, ignored);
}

}  // namespace tavrio::accounting

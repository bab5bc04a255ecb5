#pragma once
// Receipt photos of expenses: files of the data folder's "receipts/{business_id}/" folder, named by the time of
// the upload. A receipt is judged by its first bytes, never by its name, and is bounded in size. Nothing serves a
// receipt back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.hpp"

namespace tavrio::accounting {

inline constexpr std::size_t RECEIPT_MAX_BYTES = 10 * 1024 * 1024;
inline constexpr std::string_view RECEIPT_TOO_LARGE = "A receipt can be at most 10 MB.";
inline constexpr std::string_view RECEIPT_NOT_A_PHOTO = "A receipt must be a photo (JPEG, PNG, WebP or HEIC) or a PDF.";

// Whether the bytes begin as a JPEG, PNG, WebP, HEIC/HEIF image or a PDF does.
[[nodiscard]] bool looks_like_receipt(std::string_view bytes);

// Refuses (ValueError) a receipt that is too large or not a photo or PDF.
void check_receipt(std::string_view bytes);

// The receipt's file name: the upload's UTC time "%Y%m%d%H%M%S%f" and the last extension of the uploaded file's
// own name, dot included and case kept, when it is 1 to 8 ASCII letters or digits; ".jpg" otherwise.
[[nodiscard]] std::string receipt_stem(UtcTime uploaded_at);
[[nodiscard]] std::string receipt_extension(std::string_view uploaded_name);

// A receipt written to the business's folder, removed again when the object ends unless it was kept: the file of
// an expense that was refused or never committed does not stay behind.
class StoredReceipt {
 public:
  // Writes the (checked) bytes as a new file of data_dir/receipts/{business_id}/, creating the folders.
  StoredReceipt(const std::filesystem::path& data_dir, std::int64_t business_id, std::string_view uploaded_name,
                std::string_view bytes);
  ~StoredReceipt();
  StoredReceipt(const StoredReceipt&) = delete;
  StoredReceipt& operator=(const StoredReceipt&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The expense that names the file has committed.
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace tavrio::accounting

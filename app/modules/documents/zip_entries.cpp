/*
 * Lists the entry names of a ZIP archive from its central directory, without unpacking anything.
 * The end record is located from the back of the bytes, and its count, size and offset then drive
 * a walk over the entry heads. Offsets are checked against the bounds before they are read, and an
 * inconsistency gives nullopt rather than a partial list.
 */
#include "app/modules/documents/zip_entries.hpp"

#include <algorithm>
#include <cstdint>

namespace tavrio::documents {

namespace {

constexpr std::string_view kEndSignature{"PK\x05\x06", 4};
constexpr std::string_view kEntrySignature{"PK\x01\x02", 4};
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kLongestComment = 0xFFFF;
constexpr std::size_t kEntryHeadBytes = 46;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;

// The cast stops bytes from 0x80 up being sign-extended. Bytes 34 12 with width 2 give 0x1234; the
// caller ensures that at + width lies within the bytes.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Where the end-of-central-directory record starts: the last signature whose record and comment end the bytes.
std::optional<std::size_t> end_record_at(std::string_view archive) {
  if (archive.size() < kEndRecordBytes) return std::nullopt;
  const auto earliest = archive.size() - std::min(archive.size(), kEndRecordBytes + kLongestComment);
  // The decrement happens in the test, so the first position tried is size - 22 and the last is
  // earliest itself, without wrapping below 0.
  for (auto at = archive.size() - kEndRecordBytes + 1; at-- > earliest;) {
    if (archive.substr(at, kEndSignature.size()) != kEndSignature) continue;
    if (at + kEndRecordBytes + little_endian(archive, at + 20, 2) == archive.size()) return at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> zip_entry_names(std::string_view archive) {
  const auto end = end_record_at(archive);
  if (!end) return std::nullopt;
  const auto count = little_endian(archive, *end + 10, 2);
  const auto directory_size = little_endian(archive, *end + 12, 4);
  const auto directory_at = little_endian(archive, *end + 16, 4);
  if (directory_at == kZip64Marker || directory_size == kZip64Marker) return std::nullopt;
  // Widening before the addition keeps a large offset plus size from wrapping in 32 bits.
  if (std::size_t{directory_at} + directory_size > *end) return std::nullopt;
  std::vector<std::string> names;
  std::size_t at = directory_at;
  const std::size_t directory_end = std::size_t{directory_at} + directory_size;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + kEntryHeadBytes > directory_end || archive.substr(at, kEntrySignature.size()) != kEntrySignature) {
      return std::nullopt;
    }
    const std::size_t name_length = little_endian(archive, at + 28, 2);
    const std::size_t extra_length = little_endian(archive, at + 30, 2);
    const std::size_t comment_length = little_endian(archive, at + 32, 2);
    // An 8-byte name without extra field or comment puts the next head 54 bytes on.
    const auto next = at + kEntryHeadBytes + name_length + extra_length + comment_length;
    if (next > directory_end) return std::nullopt;
    names.emplace_back(archive.substr(at + kEntryHeadBytes, name_length));
    at = next;
  }
  // A count of 0 yields an empty list, distinct from nullopt.
  return names;
}

}  // namespace tavrio::documents

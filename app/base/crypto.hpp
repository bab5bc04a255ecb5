#pragma once
// Small cryptographic helpers over OpenSSL: secure random bytes, HMAC-SHA256, SHA-256, Base64 (standard and
// URL-safe) and a constant-time comparison.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrio::crypto {

[[nodiscard]] std::string random_bytes(std::size_t count);
// Lowercase hexadecimal of `count` random bytes (2 * count characters).
[[nodiscard]] std::string random_hex(std::size_t count);
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view message);
[[nodiscard]] std::string sha256(std::string_view data);
[[nodiscard]] std::string to_hex(std::string_view bytes);
// Base64 with the standard alphabet and "=" padding.
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// URL-safe Base64 without padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);
// Compares in time that depends only on the lengths.
[[nodiscard]] bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace tavrio::crypto

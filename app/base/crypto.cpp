/*
 * Wraps OpenSSL's random generator, digests and constant-time comparison, and adds hexadecimal and
 * Base64 conversions. Byte strings travel as std::string and may hold zero bytes, so lengths are
 * passed along explicitly. Small random requests are served from a pool kept by each thread and
 * larger ones go straight to the generator; both end in the same checked fill. A failing OpenSSL
 * random or digest call surfaces as std::runtime_error, while undecodable Base64 gives nothing.
 */
#include "app/base/crypto.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace tavrio::crypto {

namespace {

constexpr std::string_view kUrlSafeAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStandardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Knows the URL-safe alphabet alone, so "+", "/" and "=" give -1 and make base64url_decode refuse
// the text.
int decode_char(char c) {
  const auto at = kUrlSafeAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

enum class Padding { None, Equals };

// Base64 of the bytes in the given 64-character alphabet, padded to a multiple of four with "=" when asked.
std::string base64_with(std::string_view alphabet, Padding padding, std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The inner cast keeps a negative char from spreading sign bits over its neighbours. Three
    // bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5 and 46,
    // or "TWFu".
    const auto n = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One byte left over needs two characters and two bytes need three, the missing low bits being
  // zero. Padding then adds two signs or one.
  const auto rest = bytes.size() - i;
  if (rest > 0) {
    auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (padding == Padding::Equals) out.append(3 - rest, '=');
  }
  return out;
}

void fill_random(unsigned char* out, std::size_t count) {
  if (count > 0 && RAND_bytes(out, static_cast<int>(count)) != 1) {
    throw std::runtime_error("the secure random source failed");
  }
}

// Every page's form carries fresh random keys, and asking the generator for a few bytes at a time cost as much as
// the rest of drawing a small form. Each thread draws a block at once and hands it out; every byte goes out once
// and is wiped as it leaves.
class RandomPool {
 public:
  void take(unsigned char* out, std::size_t count) {
    while (count > 0) {
      if (left_ == 0) refill();
      // The unused bytes lie at the end of the pool. With 10 left and 64 asked for, bytes 1014 to
      // 1023 go out, the pool is refilled, and 54 more come from its start.
      const auto start = pool_.size() - left_;
      const auto now = std::min(count, left_);
      std::copy_n(pool_.begin() + static_cast<std::ptrdiff_t>(start), now, out);
      // A plain memset could be optimised away, since these bytes are not read again.
      OPENSSL_cleanse(pool_.data() + start, now);
      out += now;
      count -= now;
      left_ -= now;
    }
  }

  RandomPool() = default;
  // A copied pool would hand out the same bytes a second time.
  RandomPool(const RandomPool&) = delete;
  RandomPool& operator=(const RandomPool&) = delete;
  ~RandomPool() { OPENSSL_cleanse(pool_.data(), pool_.size()); }

 private:
  void refill() {
    fill_random(pool_.data(), pool_.size());
    // Set only after the fill succeeds: if it throws, the pool still counts as empty and the next
    // take draws again.
    left_ = pool_.size();
  }

  std::array<unsigned char, 1024> pool_{};
  std::size_t left_ = 0;
};

constexpr std::size_t kPooledUpTo = 64;  // larger asks (keys, salts for files) go to the generator directly

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  if (count > kPooledUpTo) {
    fill_random(bytes, count);
  } else {
    // One pool per thread needs no lock, and its destructor wipes the remainder when the thread
    // ends.
    thread_local RandomPool pool;
    pool.take(bytes, count);
  }
  return out;
}

std::string random_hex(std::size_t count) { return to_hex(random_bytes(count)); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(message), message.size(), digest.data(),
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  // The result is 32 raw bytes; the explicit length keeps a zero byte among them from ending the
  // string.
  return {reinterpret_cast<const char*>(digest.data()), length};
}

std::string sha256(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return {reinterpret_cast<const char*>(digest.data()), length};
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // As a negative char, a byte from 0x80 up would index before the start of kHex.
    const auto u = static_cast<unsigned char>(c);
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

std::string base64_encode(std::string_view bytes) { return base64_with(kStandardAlphabet, Padding::Equals, bytes); }

std::string base64url_encode(std::string_view bytes) { return base64_with(kUrlSafeAlphabet, Padding::None, bytes); }

std::optional<std::string> base64url_decode(std::string_view text) {
  // A remainder of one character carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = decode_char(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    // Bits already written stay in the buffer until they shift off its top, and the mask hides
    // them. Two characters hold 12 bits: one byte goes out and 4 bits wait.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The sizes must match first, because CRYPTO_memcmp reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavrio::crypto

#include "app/core/access/passwords.hpp"

#include <crypt.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/base/crypto.hpp"
#include "app/base/errors.hpp"
#include "app/base/log.hpp"
#include "app/config.hpp"

namespace tavrio {

namespace {

constexpr std::string_view kSchemePrefix = "$bcrypt-sha256$v=2,t=";
constexpr std::string_view kNewHashVariant = "2b";
constexpr std::array<std::string_view, 2> kSchemeVariants = {"2a", "2b"};
constexpr std::array<std::string_view, 3> kPlainBcryptPrefixes = {"$2a$", "$2b$", "$2y$"};
constexpr std::size_t kSaltLength = 22;
constexpr std::size_t kDigestLength = 31;
constexpr std::size_t kSaltRandomBytes = 16;
constexpr int kMinCost = 4;
constexpr int kMaxCost = 31;

constexpr std::string_view kTemporaryPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The largest multiple of the alphabet's size a byte can hold: bytes from here up are drawn again, so that every
// character is equally likely.
constexpr unsigned kFairByteLimit = 256U - 256U % kTemporaryPasswordAlphabet.size();
constexpr const char* kTooManyPasswordChecks = "Too many passwords are being checked at once. Try again in a moment.";

FairQueue& hashing_slots() {
  static FairQueue slots(hashing_slot_count());
  return slots;
}

FairQueue::Turn take_hashing_slot() {
  auto turn = hashing_slots().wait_turn(HASHING_SLOT_WAIT);
  if (!turn) throw BusinessRuleError(kTooManyPasswordChecks, 429);
  return std::move(*turn);
}

// The parts of a stored bcrypt_sha256 hash, viewing the stored text.
struct SchemeHash {
  std::string_view variant;
  int cost = 0;
  std::string_view salt;
  std::string_view digest;
};

[[nodiscard]] bool is_valid_cost(int cost) { return cost >= kMinCost && cost <= kMaxCost; }

// crypt_r's answer; nothing when libxcrypt refuses the phrase or the setting.
std::optional<std::string> run_crypt(const std::string& phrase, const std::string& setting) {
  const auto data = std::make_unique<crypt_data>();  // zero-filled, as crypt_r requires on first use
  const char* const out = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // A refusal is a token starting with "*" ("*0" or "*1"), or a null pointer in builds configured so.
  if (out == nullptr || *out == '*') return std::nullopt;
  return std::string{out};
}

// "$2b$12$" followed by the salt.
std::string bcrypt_setting(std::string_view variant, int cost, std::string_view salt) {
  return fmt::format("${}${:02}${}", variant, cost, salt);
}

// A fresh 22-character salt in bcrypt's own Base64. Its last character carries only four bits; crypt_gensalt
// writes it in the canonical form, which bcrypt echoes unchanged, so the salt keying the HMAC is the stored one.
std::string new_salt(int cost) {
  const auto random = crypto::random_bytes(kSaltRandomBytes);
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), random.data(), static_cast<int>(random.size()),
                       setting.data(), static_cast<int>(setting.size())) == nullptr) {
    throw std::runtime_error("could not make a bcrypt salt");
  }
  const std::string_view text{setting.data()};
  return std::string{text.substr(text.size() - kSaltLength)};
}

// bcrypt's digest of the password in the bcrypt_sha256 scheme: the Base64 of the password's HMAC-SHA256 keyed
// with the salt text is what bcrypt hashes. Nothing when bcrypt refuses the setting.
std::optional<std::string> scheme_digest(std::string_view password, std::string_view variant, int cost,
                                         std::string_view salt) {
  const auto setting = bcrypt_setting(variant, cost, salt);
  const auto out = run_crypt(crypto::base64_encode(crypto::hmac_sha256(salt, password)), setting);
  if (!out || out->size() != setting.size() + kDigestLength) return std::nullopt;
  return out->substr(setting.size());
}

std::string format_scheme_hash(const SchemeHash& hash) {
  return fmt::format("{}{},r={}${}${}", kSchemePrefix, hash.variant, hash.cost, hash.salt, hash.digest);
}

// Reads "$bcrypt-sha256$v=2,t=<variant>,r=<cost>$<salt>$<digest>"; nothing for any other text.
std::optional<SchemeHash> parse_scheme_hash(std::string_view stored) {
  if (!stored.starts_with(kSchemePrefix)) return std::nullopt;
  stored.remove_prefix(kSchemePrefix.size());
  const auto variant = stored.substr(0, 2);
  if (std::find(kSchemeVariants.begin(), kSchemeVariants.end(), variant) == kSchemeVariants.end()) {
    return std::nullopt;
  }
  stored.remove_prefix(variant.size());
  constexpr std::string_view kCostLabel = ",r=";
  if (!stored.starts_with(kCostLabel)) return std::nullopt;
  stored.remove_prefix(kCostLabel.size());
  int cost = 0;
  const auto [cost_end, error] = std::from_chars(stored.data(), stored.data() + stored.size(), cost);
  const auto cost_digits = static_cast<std::size_t>(cost_end - stored.data());
  if (error != std::errc{} || cost_digits > 2 || !is_valid_cost(cost)) return std::nullopt;
  stored.remove_prefix(cost_digits);
  // What is left is "$" salt "$" digest.
  if (stored.size() != 2 + kSaltLength + kDigestLength || stored[0] != '$' || stored[1 + kSaltLength] != '$') {
    return std::nullopt;
  }
  return SchemeHash{.variant = variant,
                    .cost = cost,
                    .salt = stored.substr(1, kSaltLength),
                    .digest = stored.substr(2 + kSaltLength)};
}

[[nodiscard]] bool is_plain_bcrypt(std::string_view stored) {
  return std::any_of(kPlainBcryptPrefixes.begin(), kPlainBcryptPrefixes.end(),
                     [stored](std::string_view prefix) { return stored.starts_with(prefix); });
}

std::optional<bool> check_scheme_hash(std::string_view password, const SchemeHash& hash) {
  const auto digest = scheme_digest(password, hash.variant, hash.cost, hash.salt);
  if (!digest) return std::nullopt;
  return crypto::constant_time_equals(*digest, hash.digest);
}

std::optional<bool> check_plain_bcrypt(std::string_view password, std::string_view stored) {
  // bcrypt reads the password as a C string: one holding a NUL byte cannot be checked faithfully.
  if (password.find('\0') != std::string_view::npos) return std::nullopt;
  const auto out = run_crypt(std::string{password}, std::string{stored});
  if (!out) return std::nullopt;
  return crypto::constant_time_equals(*out, stored);
}

// Whether the password matches; nothing when the stored text is in no known scheme or the check could not be
// carried out.
std::optional<bool> check_password(std::string_view password, std::string_view stored) noexcept {
  try {
    if (const auto hash = parse_scheme_hash(stored)) return check_scheme_hash(password, *hash);
    if (is_plain_bcrypt(stored)) return check_plain_bcrypt(password, stored);
  } catch (const std::exception&) {
    // An allocation or OpenSSL failure: the password is not confirmed.
  }
  return std::nullopt;
}

[[nodiscard]] std::size_t code_points(std::string_view utf8) {
  // Every code point has exactly one byte that is not a continuation byte (10xxxxxx).
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

}  // namespace

std::string hash_password(std::string_view password) { return hash_password_with_cost(password, PASSWORD_HASH_COST); }

std::string hash_password_with_cost(std::string_view password, int cost) {
  if (!is_valid_cost(cost)) throw std::invalid_argument(fmt::format("bcrypt cost {} is outside 4 to 31", cost));
  const auto salt = new_salt(cost);
  const auto digest = scheme_digest(password, kNewHashVariant, cost, salt);
  if (!digest) throw std::runtime_error("bcrypt refused a freshly made salt");
  return format_scheme_hash({.variant = kNewHashVariant, .cost = cost, .salt = salt, .digest = *digest});
}

bool verify_password(std::string_view password, std::string_view stored) {
  return check_password(password, stored).value_or(false);
}

std::optional<std::string> validate_password(std::string_view password) {
  const int minimum = settings().MIN_PASSWORD_LENGTH;
  if (!std::cmp_less(code_points(password), minimum)) return std::nullopt;
  return fmt::format("Password must be at least {} characters.", minimum);
}

std::string generate_temporary_password() {
  std::string password;
  password.reserve(TEMPORARY_PASSWORD_LENGTH);
  while (password.size() < TEMPORARY_PASSWORD_LENGTH) {
    const auto value = static_cast<unsigned char>(crypto::random_bytes(1).front());
    if (value < kFairByteLimit) password += kTemporaryPasswordAlphabet[value % kTemporaryPasswordAlphabet.size()];
  }
  return password;
}

std::ptrdiff_t hashing_slot_count() {
  return std::max<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(std::thread::hardware_concurrency() / 2));
}

HashingSlot::HashingSlot() : turn_(take_hashing_slot()) {}

void verify_absent_user(std::string_view password) {
  if (!check_password(password, ABSENT_USER_HASH).has_value()) {
    log::get("tavrio.security")->debug("The absent-user hash could not be verified");
  }
}

}  // namespace tavrio

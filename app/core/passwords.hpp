#pragma once
// Password hashes and the password rule. New hashes use bcrypt_sha256 version 2: the password is first run
// through HMAC-SHA256 keyed with the bcrypt salt text, and bcrypt (variant 2b) hashes the Base64 of that
// digest, so long passwords are not cut at bcrypt's 72 bytes. Stored as
// "$bcrypt-sha256$v=2,t=2b,r=12$" + 22-character salt + "$" + 31-character digest.
// Plain bcrypt hashes ("$2a$", "$2b$", "$2y$") are still accepted when verifying.

#include <optional>
#include <string>
#include <string_view>

namespace tavrio {

inline constexpr int PASSWORD_HASH_COST = 12;

// A fixed hash of the current scheme and cost. Sign-in verifies the typed password against it when the name
// finds no usable account, so that answer costs as much as a real check; the result is always discarded.
inline constexpr std::string_view ABSENT_USER_HASH =
    "$bcrypt-sha256$v=2,t=2b,r=12$fZyzQeHxAwsyFP0.xq5B4O$gzOIGEmfry/2fM09ZSVH2bgooB.BXgu";

// A new hash of the password in the current scheme, with a fresh random salt.
[[nodiscard]] std::string hash_password(std::string_view password);
// The same at another bcrypt cost (4 to 31), for tests that cannot afford cost 12; throws
// std::invalid_argument outside that range.
[[nodiscard]] std::string hash_password_with_cost(std::string_view password, int cost);

// Whether the password matches the stored hash (current scheme or plain bcrypt), compared in constant time.
// An empty, malformed or unknown stored text gives false; never throws.
[[nodiscard]] bool verify_password(std::string_view password, std::string_view stored);

// Nothing when the password is acceptable, else the sentence saying how long it must be. Length is counted
// in characters (UTF-8 code points); there is no maximum and no rule on kinds of characters.
[[nodiscard]] std::optional<std::string> validate_password(std::string_view password);

// Spends one verification against ABSENT_USER_HASH and discards the result. A verification that cannot be
// carried out is logged at debug level and swallowed.
void verify_absent_user(std::string_view password);

}  // namespace tavrio

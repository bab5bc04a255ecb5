#pragma once
// Password hashes and the password rule. New hashes use bcrypt_sha256 version 2: the password is first run
// through HMAC-SHA256 keyed with the bcrypt salt text, and bcrypt (variant 2b) hashes the Base64 of that
// digest, so long passwords are not cut at bcrypt's 72 bytes. Stored as
// "$bcrypt-sha256$v=2,t=2b,r=12$" + 22-character salt + "$" + 31-character digest.
// Plain bcrypt hashes ("$2a$", "$2b$", "$2y$") are still accepted when verifying.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/fair_queue.hpp"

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

// A temporary password an administrator hands over: TEMPORARY_PASSWORD_LENGTH characters, each drawn
// uniformly from the 62 ASCII letters and digits with the secure random source (rejection sampling, so no
// character is likelier than another).
inline constexpr std::size_t TEMPORARY_PASSWORD_LENGTH = 10;
[[nodiscard]] std::string generate_temporary_password();

// Hashing and checking passwords is slow on purpose: at most this many run at once (half the cores, at least
// two), so that a burst of sign-ins or of new people leaves the tills processor time.
[[nodiscard]] std::ptrdiff_t hashing_slot_count();
// The slots are handed out in the order they were asked for. A sign-in holds its slot for bcrypt and the backup
// key's derivation, most of a second of processor time: fifty people signing in at the same moment need several
// seconds of a shop computer's few cores (more on a computer busy with other work), and are to be served in turn,
// not refused. So a waiting check is refused only when no check has finished for this long, the slots stuck;
// bounded all the same, since each waiting request holds a server worker.
inline constexpr std::chrono::seconds HASHING_SLOT_WAIT{15};

// Holds one hashing slot for its life; refuses with BusinessRuleError 429 when the line stands still for
// HASHING_SLOT_WAIT.
class HashingSlot {
 public:
  HashingSlot();
  HashingSlot(const HashingSlot&) = delete;
  HashingSlot& operator=(const HashingSlot&) = delete;

 private:
  FairQueue::Turn turn_;
};

// Runs the work (hashing, checking) inside a hashing slot and answers what it answers.
template <class F>
auto with_hashing_slot(F&& work) {
  const HashingSlot slot;
  return work();
}

// Spends one verification against ABSENT_USER_HASH and discards the result. A verification that cannot be
// carried out is logged at debug level and swallowed.
void verify_absent_user(std::string_view password);

}  // namespace tavrio

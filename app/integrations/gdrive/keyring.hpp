#pragma once
// The installation's key ring: the one data key that seals backups (kept in "vault_key.json" of the data
// folder, so the unattended backup writer needs nobody's password), and each user's password-wrapped copy of
// it in `user_vault_slots`, refreshed at every sign-in and password change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/integrations/gdrive/vault.hpp"

namespace tavrio {
namespace db {
class Session;
}
}  // namespace tavrio

namespace tavrio::keyring {

inline constexpr std::string_view KEY_FILENAME = "vault_key.json";

// settings().data_dir() / KEY_FILENAME.
[[nodiscard]] std::filesystem::path key_file_path();

// 16 lowercase hexadecimal digits naming a key without revealing it.
[[nodiscard]] std::string fingerprint(const vault::SecretBytes& data_key);

// The stored key, or nothing when there is no key file. Throws std::runtime_error (after logging why) when the
// file exists but cannot be used; the file is then left as it is.
[[nodiscard]] std::optional<vault::SecretBytes> current_data_key();

// The stored key, created on first use: at most once, owner-only, even with several threads or processes
// asking at the same moment (every caller gets the one key). Throws as current_data_key does.
[[nodiscard]] vault::SecretBytes load_or_create_data_key();

// Writes (or refreshes) the user's password-wrapped copy of the data key, in the caller's transaction, with a
// fresh salt and nonce. Called at sign-in and at password change. Never throws: failures are logged.
void remember_password_slot(db::Session& db, std::int64_t user_id, const std::string& password);

// The same in two halves, so that the slow key derivation runs while no database lock is held: the slot
// wrapped for a user (nothing when it cannot be made; logged), then its row written in the caller's transaction.
struct PreparedSlot {
  vault::PasswordSlot slot;
  std::string key_fingerprint;
};
[[nodiscard]] std::optional<PreparedSlot> prepare_password_slot(std::int64_t user_id, const std::string& username,
                                                                const std::string& password);
void store_password_slot(db::Session& db, const PreparedSlot& prepared);

// The password slots of the business's active users that wrap this data key, in user order. A slot wrapping
// an older key is left out with a warning: it could never open a vault sealed with this one.
[[nodiscard]] std::vector<vault::Slot> password_slots(db::Session& db, std::int64_t business_id,
                                                      const vault::SecretBytes& data_key);

}  // namespace tavrio::keyring

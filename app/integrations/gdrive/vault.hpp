#pragma once
// The encrypted backup file (".tbk"): a plain JSON header listing who can open it, then the gzip-compressed
// database sealed with AES-256-GCM under the installation's data key.
//
//   offset 0        8 bytes   "TAVRIOBK"
//   offset 8        4 bytes   N, the header's length, unsigned big-endian, at most MAX_HEADER_BYTES
//   offset 12       N bytes   the header: compact JSON, non-ASCII escaped as \uXXXX
//   offset 12 + N   12 bytes  the body's nonce
//   offset 24 + N   the rest  AES-256-GCM (no associated data) of the gzip stream of the database, tag last
//
// Each password slot holds the data key sealed under an Argon2id key derived from one user's password, so
// any one of those users can open the file; an optional escrow slot holds it under an RSA public key.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"

namespace tavrio::vault {

inline constexpr std::string_view MAGIC = "TAVRIOBK";
inline constexpr int FORMAT_VERSION = 1;
inline constexpr std::string_view CIPHER = "AES-256-GCM";
inline constexpr std::string_view KDF = "argon2id";
inline constexpr std::size_t DATA_KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t SALT_BYTES = 16;
inline constexpr std::uint32_t ARGON2_TIME_COST = 3;
inline constexpr std::uint32_t ARGON2_MEMORY_COST = 65536;  // KiB
inline constexpr std::uint32_t ARGON2_PARALLELISM = 4;
inline constexpr std::size_t MAX_HEADER_BYTES = 1048576;

// The most a slot read from a file may ask of the key derivation. Far above what this system writes, low
// enough that a crafted header cannot take the machine's memory or hours of its time.
inline constexpr std::uint32_t MAX_ARGON2_TIME_COST = 32;
inline constexpr std::uint32_t MAX_ARGON2_MEMORY_COST = 1048576;  // KiB (1 GiB)
inline constexpr std::uint32_t MAX_ARGON2_PARALLELISM = 64;
// The most all the password slots of one header may ask together, in passes times KiB: the work of a thousand
// slots as this system writes them, so that many slots at the ceilings cannot add up to hours either.
inline constexpr std::uint64_t MAX_ARGON2_TOTAL_WORK =
    std::uint64_t{1000} * ARGON2_TIME_COST * ARGON2_MEMORY_COST;

// Anything wrong with a vault, a header, a slot or a key. The message is a sentence for the person restoring.
class VaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No password slot opened with the typed password. Names no user and no count of slots.
class WrongPassword : public VaultError {
 public:
  WrongPassword();
};

// The body failed authentication or its gzip stream is damaged.
class TamperedBackup : public VaultError {
 public:
  using VaultError::VaultError;
};

// Key material: copied and moved like a string, wiped from memory when it goes, never printable.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) noexcept : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes& other) = default;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  [[nodiscard]] std::string_view view() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }
  // Compares in time that depends only on the lengths.
  [[nodiscard]] bool operator==(const SecretBytes& other) const noexcept;

 private:
  void wipe() noexcept;
  std::string bytes_;
};

// The work one Argon2id derivation does: passes, memory in KiB and lanes.
struct Argon2Cost {
  std::uint32_t time_cost = ARGON2_TIME_COST;
  std::uint32_t memory_cost = ARGON2_MEMORY_COST;
  std::uint32_t parallelism = ARGON2_PARALLELISM;
};

// One member of a header's "slots": an object whose members keep the order they are written in.
using Slot = nlohmann::ordered_json;

// A password slot as this system writes it. The byte members hold standard Base64.
struct PasswordSlot {
  std::int64_t user_id = 0;
  std::string username;
  std::string salt;
  Argon2Cost cost;
  std::string wrapped_key;
  std::string nonce;
};

// An escrow slot: the data key under the escrow RSA public key (Base64), and that key's name.
struct EscrowSlot {
  std::string key_id;
  std::string wrapped_key;
};

// The header objects: {"type":"password","user_id",...,"nonce"} and {"type":"escrow","key_id","wrapped_key"}.
[[nodiscard]] Slot to_slot(const PasswordSlot& slot);
[[nodiscard]] Slot to_slot(const EscrowSlot& slot);

// What a vault's header says, read without any key. Absent members read as 0, empty text or no slots.
struct VaultHeader {
  int format_version = 0;
  std::string business_name;
  std::int64_t business_id = 0;
  std::string machine_id;
  std::string created_at;
  std::string app_version;
  std::string cipher;
  std::vector<Slot> slots;

  // The usernames of the password slots, in header order.
  [[nodiscard]] std::vector<std::string> usernames() const;
  [[nodiscard]] bool has_escrow() const;
};

// Standard Base64 with "=" padding, strictly (the reading half of crypto::base64_encode); nothing when the
// text is not that.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// AES-256-GCM under a DATA_KEY_BYTES key and a NONCE_BYTES nonce: the ciphertext with its 16-byte tag appended.
// The associated data (none when empty) is authenticated, not encrypted: opening needs the same.
[[nodiscard]] std::string seal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                               std::string_view associated_data = {});
// The plaintext, or nothing when the key, the nonce, the associated data or the bytes fail authentication.
[[nodiscard]] std::optional<std::string> open_sealed(std::string_view key, std::string_view nonce,
                                                     std::string_view sealed, std::string_view associated_data = {});

// DATA_KEY_BYTES from the operating system's secure random source.
[[nodiscard]] SecretBytes new_data_key();

// The 32-byte key-encryption key: Argon2id (version 0x13) over the password's bytes. Throws VaultError when
// the numbers or the salt are not ones Argon2 accepts.
[[nodiscard]] SecretBytes derive_key(std::string_view password, std::string_view salt, Argon2Cost cost = {});

// A new password slot with a fresh salt and nonce. Tests pass a lower cost; the system writes the default.
[[nodiscard]] PasswordSlot wrap_for_password(const SecretBytes& data_key, std::string_view password,
                                             std::int64_t user_id, std::string username, Argon2Cost cost = {});

// The data key, or nothing when the password does not open the slot. Throws VaultError for a slot no
// password could open: another key derivation, a missing member, or a cost above the ceilings.
[[nodiscard]] std::optional<SecretBytes> unwrap_with_password(const Slot& slot, std::string_view password);

// The data key under an RSA public key (PEM) of at least 4096 bits, with RSA-OAEP and SHA-256. Throws
// VaultError when the key is not RSA or is smaller.
[[nodiscard]] EscrowSlot wrap_for_escrow(const SecretBytes& data_key, std::string_view public_key_pem,
                                         std::string key_id);

// The header object, members in the order the file carries them.
[[nodiscard]] nlohmann::ordered_json build_header(const std::string& business_name, std::int64_t business_id,
                                                  const std::string& machine_id, const std::string& app_version,
                                                  const std::vector<Slot>& slots, UtcTime created_at = utc_now());

// Writes the vault through "<destination>.part" renamed into place, so the file is whole or absent. Creates
// the folder when missing. Answers the destination.
std::filesystem::path write_vault(const std::filesystem::path& destination, std::string_view database_bytes,
                                  const SecretBytes& data_key, const nlohmann::ordered_json& header);

// The header alone, without any key and without reading the body.
[[nodiscard]] VaultHeader read_header(const std::filesystem::path& source);

// The data key from the first password slot the password opens, trying them in header order; WrongPassword
// when none does.
[[nodiscard]] SecretBytes data_key_from_password(const VaultHeader& header, std::string_view password);

// The database bytes exactly as they were written, or an error.
[[nodiscard]] std::string read_vault(const std::filesystem::path& source, const SecretBytes& data_key);

// read_header, data_key_from_password and read_vault in one call.
[[nodiscard]] std::string open_vault(const std::filesystem::path& source, std::string_view password);

}  // namespace tavrio::vault

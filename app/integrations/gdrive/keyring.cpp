/*
 * Keeps the installation's data key in a file and copies of it, wrapped under users' passwords, in
 * user_vault_slots. The key is created only when no file exists; a file that is present but
 * unusable raises an error and is never replaced, because data sealed under the old key would then
 * be lost. Slots are prepared first and stored second, and failures in either step are logged
 * instead of thrown. Each slot carries the fingerprint of the key it wraps, which lets
 * password_slots leave out those made for another key. The EFRIS settings encrypt their
 * credentials under this same key.
 */
#include "app/integrations/gdrive/keyring.hpp"

#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/base/files.hpp"
#include "app/base/json_values.hpp"
#include "app/base/log.hpp"
#include "app/base/scope_exit.hpp"
#include "app/config.hpp"
#include "app/db/session.hpp"

namespace tavrio::keyring {

namespace {

using vault::SecretBytes;

// Built into every installation alike and never changed once data exists: 16 characters and a zero byte.
constexpr std::string_view kFingerprintLabel{"tavrio-vault-key\0", 17};
constexpr std::size_t kFingerprintDigits = 16;

std::shared_ptr<log::Logger> vault_log() { return log::get("tavrio.vault"); }

// ---- the key file -----------------------------------------------------------------------------------------------

[[noreturn]] void refuse_key_file(const std::filesystem::path& path) {
  // An unreadable file, malformed content and a key of the wrong length all end in this one
  // message; the callers log the particular cause first.
  throw std::runtime_error(
      fmt::format("The backup key file at {} could not be read. Backups are paused until it "
                  "is restored or removed deliberately.",
                  path.string()));
}

// The file's text, or nothing when there is none.
std::optional<SecretBytes> read_key_file(const std::filesystem::path& path) {
  // Absence and failure must stay apart: an empty result lets load_or_create_data_key make a new
  // key, while a read error has to stop it from doing so.
  try {
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    return SecretBytes(std::move(*text));
  } catch (const std::filesystem::filesystem_error&) {
    vault_log()->error("Vault key file is unreadable: {}\n{}", path.string(),
                       log::describe_exception(std::current_exception()));
    refuse_key_file(path);
  }
}

// The key the text holds, or nothing when it is not a JSON object with a Base64 "data_key". Nothing of the
// text goes into a message: a parser's complaint would quote it.
std::optional<SecretBytes> decode_key_file(std::string_view text) {
  // With exceptions turned off, broken JSON gives a discarded value, which is not an object and so
  // leaves through the same return as a wrong shape.
  auto file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object() || !file.contains("data_key") || !file["data_key"].is_string()) return std::nullopt;
  const SecretBytes encoded(std::move(file["data_key"].get_ref<std::string&>()));  // wiped, not just freed
  auto key = vault::base64_decode(encoded.view());
  if (!key) return std::nullopt;
  // Only "data_key" is used; the fingerprint written beside it is not compared. The key's length
  // is checked by current_data_key.
  return SecretBytes(std::move(*key));
}

SecretBytes key_file_text(const SecretBytes& data_key) {
  nlohmann::ordered_json file{{"data_key", crypto::base64_encode(data_key.view())},
                              {"fingerprint", fingerprint(data_key)}};
  SecretBytes text(to_spaced_json(file) + "\n");
  // This has to follow the building of the text, since the move empties the member that the text
  // was written from.
  const SecretBytes encoded(std::move(file["data_key"].get_ref<std::string&>()));  // wiped, not just freed
  return text;
}

// Writes the file whole and owner-only under a name of its own, then links it into place. A link never
// replaces an existing name, so when two processes create the key at the same moment exactly one file wins,
// and no reader ever meets it half-written. False when another process got there first.
bool publish_key_file(const std::filesystem::path& path, const SecretBytes& text) {
  // The staging file sits in the target's own directory because a hard link cannot cross file
  // systems. The random part keeps two processes from writing to the same staging name.
  const auto staging = path.parent_path() / ("." + path.filename().string() + "." + crypto::random_hex(8) + ".new");
  // Runs on success, on a lost race and on an exception alike. After a successful link only the
  // extra name goes; the content stays reachable under the final path.
  const ScopeExit remove_staging([&staging] {
    std::error_code ignored;
    std::filesystem::remove(staging, ignored);
  });
  write_file_atomically(staging, text.view());
  std::error_code error;
  std::filesystem::create_hard_link(staging, path, error);
  // Losing the race is an ordinary result for the caller to handle. Other failures, such as a file
  // system without hard links, throw.
  if (error == std::errc::file_exists) return false;
  if (error) throw std::filesystem::filesystem_error("cannot create", path, error);
  return true;
}

SecretBytes create_data_key(const std::filesystem::path& path) {
  auto data_key = vault::new_data_key();
  // When another process has published first, the key made here is dropped before anything was
  // encrypted with it and the published one is used. If that file has vanished again by then, the
  // call refuses rather than trying once more.
  if (!publish_key_file(path, key_file_text(data_key))) {
    if (auto theirs = current_data_key()) return std::move(*theirs);
    refuse_key_file(path);
  }
  vault_log()->info("Created a new backup key ({})", fingerprint(data_key));
  return data_key;
}

// Serialises creating the key within the process; the link in publish_key_file does so between processes.
std::mutex& key_creation_mutex() {
  static std::mutex mutex;
  return mutex;
}

// ---- slots ------------------------------------------------------------------------------------------------------

std::string username_or_id(db::Session& db, std::int64_t user_id) {
  // The fallback, for example "user 7", serves both a user who is not found and a query that
  // fails, so a missing name alone does not prevent a slot.
  const auto fallback = "user " + std::to_string(user_id);
  try {
    return db.scalar_text("SELECT username FROM users WHERE id = ?", user_id).value_or(fallback);
  } catch (const std::exception&) {
    return fallback;
  }
}

std::optional<SecretBytes> data_key_for_slot(const std::string& username) {
  try {
    return load_or_create_data_key();
  } catch (const std::exception&) {
    vault_log()->error("Could not load the backup key; skipping slot for {}\n{}", username,
                       log::describe_exception(std::current_exception()));
    return std::nullopt;
  }
}

// One row per user: the upsert relies on user_id being unique. Salt, costs, nonce and wrapped key
// come from a single wrapping and are replaced together, as a mixture would not open. created_at
// is absent from the update list, so it keeps the time of the first insert.
void store_slot(db::Session& db, const vault::PasswordSlot& slot, const std::string& key_fingerprint) {
  const auto now = format_utc(utc_now());
  db.execute(
      "INSERT INTO user_vault_slots (user_id, kdf, salt, time_cost, memory_cost, parallelism, wrapped_key, "
      "nonce, key_fingerprint, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (user_id) DO UPDATE SET kdf = excluded.kdf, salt = excluded.salt, "
      "time_cost = excluded.time_cost, memory_cost = excluded.memory_cost, "
      "parallelism = excluded.parallelism, wrapped_key = excluded.wrapped_key, nonce = excluded.nonce, "
      "key_fingerprint = excluded.key_fingerprint, updated_at = excluded.updated_at",
      slot.user_id, vault::KDF, slot.salt, slot.cost.time_cost, slot.cost.memory_cost, slot.cost.parallelism,
      slot.wrapped_key, slot.nonce, key_fingerprint, now, now);
}

// Columns 0 to 7 must match the SELECT in password_slots, which reads column 8, the key
// fingerprint, itself.
vault::PasswordSlot slot_from_row(const db::Query& row) {
  return vault::PasswordSlot{
      row.int64(0),
      row.text(1),
      row.text(2),
      vault::Argon2Cost{static_cast<std::uint32_t>(row.int64(3)), static_cast<std::uint32_t>(row.int64(4)),
                        static_cast<std::uint32_t>(row.int64(5))},
      row.text(6),
      row.text(7)};
}

}  // namespace

std::filesystem::path key_file_path() { return settings().data_dir() / KEY_FILENAME; }

std::string fingerprint(const SecretBytes& data_key) {
  // The label was declared with its length, 17, so its zero byte is hashed as well. Slots in the
  // database hold the result, so a different label or digit count would make all of them look
  // stale.
  SecretBytes labelled(std::string(kFingerprintLabel) + std::string(data_key.view()));
  return crypto::to_hex(crypto::sha256(labelled.view())).substr(0, kFingerprintDigits);
}

std::optional<SecretBytes> current_data_key() {
  const auto path = key_file_path();
  const auto text = read_key_file(path);
  if (!text) return std::nullopt;
  auto data_key = decode_key_file(text->view());
  if (!data_key) {
    vault_log()->error("Vault key file is unreadable: {}\nit is not a JSON object with a Base64 \"data_key\"",
                       path.string());
    refuse_key_file(path);
  }
  // Valid Base64 can still decode to the wrong number of bytes. Such a key is refused, not padded
  // or cut.
  if (data_key->size() != vault::DATA_KEY_BYTES) {
    vault_log()->error("Vault key file holds a {}-byte key; expected {}", data_key->size(), vault::DATA_KEY_BYTES);
    refuse_key_file(path);
  }
  return data_key;
}

SecretBytes load_or_create_data_key() {
  // The usual case, a key that already exists, returns without taking the lock. A damaged file
  // throws here, so creation is never reached.
  if (auto data_key = current_data_key()) return std::move(*data_key);
  const std::scoped_lock lock(key_creation_mutex());
  // The second look is needed because another thread may have finished in between: if A and B both
  // find no file and A creates it, B gets the lock afterwards and finds A's key here.
  if (auto data_key = current_data_key()) return std::move(*data_key);
  return create_data_key(key_file_path());
}

// Needs no database session, so the deliberately slow password derivation can be done before a
// transaction is opened. An empty result means that the cause has already been logged.
std::optional<PreparedSlot> prepare_password_slot(std::int64_t user_id, const std::string& username,
                                                  const std::string& password) {
  const auto data_key = data_key_for_slot(username);
  if (!data_key) return std::nullopt;
  try {
    return PreparedSlot{vault::wrap_for_password(*data_key, password, user_id, username), fingerprint(*data_key)};
  } catch (const std::exception&) {
    vault_log()->error("Could not store a backup slot for {}\n{}", username,
                       log::describe_exception(std::current_exception()));
    return std::nullopt;
  }
}

// Exceptions stop here, so a slot that cannot be written does not by itself fail the operation the
// caller is carrying out.
void store_password_slot(db::Session& db, const PreparedSlot& prepared) {
  try {
    store_slot(db, prepared.slot, prepared.key_fingerprint);
  } catch (const std::exception&) {
    vault_log()->error("Could not store a backup slot for {}\n{}", prepared.slot.username,
                       log::describe_exception(std::current_exception()));
  }
}

void remember_password_slot(db::Session& db, std::int64_t user_id, const std::string& password) {
  if (const auto prepared = prepare_password_slot(user_id, username_or_id(db, user_id), password)) {
    store_password_slot(db, *prepared);
  }
}

std::vector<vault::Slot> password_slots(db::Session& db, std::int64_t business_id, const SecretBytes& data_key) {
  // The key serves only to compute this fingerprint; no slot is unwrapped here, so no password is
  // needed.
  const auto current = fingerprint(data_key);
  std::vector<vault::Slot> slots;
  auto rows = db.query(
      "SELECT s.user_id, u.username, s.salt, s.time_cost, s.memory_cost, s.parallelism, s.wrapped_key, s.nonce, "
      "s.key_fingerprint FROM user_vault_slots s JOIN users u ON u.id = s.user_id "
      "WHERE u.business_id = ? AND u.is_active = 1 ORDER BY s.user_id",
      business_id);
  while (rows.next()) {
    const auto slot = slot_from_row(rows);
    const auto slot_fingerprint = rows.text(8);
    // A stale slot would unwrap to a different key from the one in use, which could not open data
    // sealed under the current key. It is left out of the result but stays in the table until the
    // user's next slot overwrites it.
    if (slot_fingerprint != current) {
      vault_log()->warn("Skipping a stale backup slot for {} (key {}, current {})", slot.username, slot_fingerprint,
                        current);
      continue;
    }
    slots.push_back(vault::to_slot(slot));
  }
  return slots;
}

}  // namespace tavrio::keyring

/*
 * Reads and updates a business's row in efris_settings, encrypts the device credentials held
 * there, and decides from the row which client the business gets. Pasted credentials pass through
 * parse_credentials, then store_credentials, and are decrypted again in build_client once the
 * gates there are open. The functions that change the row get or create it, update it by id and
 * read it back, so callers receive what the database holds. Certification and credentials must be
 * recorded before set_enabled accepts the switch. Everything runs in the caller's session and no
 * commit is issued here.
 */
#include "app/integrations/efris/settings.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/base/json_values.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/db/session.hpp"
#include "app/integrations/gdrive/keyring.hpp"

namespace tavrio::efris {

namespace {

using nlohmann::json;

// settings_from_row reads these columns by position, so the order here and the indexes there must
// change together. The SELECT and the RETURNING clause below share the list for the same reason.
constexpr std::string_view kColumns =
    "id, business_id, environment, tin, device_number, enabled, certified_at, certification_reference, "
    "credentials_ciphertext, credentials_fingerprint, credentials_updated_at";
// If a business had several rows, the one with the lowest id would be picked each time, so reads
// and updates keep meeting the same row.
const std::string kSelectRow = fmt::format("SELECT {} FROM efris_settings WHERE business_id = ? ORDER BY id LIMIT 1",
                                           kColumns);
const std::string kInsertRow = fmt::format(
    "INSERT INTO efris_settings (business_id, environment, enabled, created_by, updated_by) "
    "VALUES (?, 'sandbox', 0, ?, ?) RETURNING {}",
    kColumns);
constexpr std::size_t kFingerprintDigits = 16;
constexpr std::string_view kNotAnObject = "expected a JSON object with the device credentials";
// Far deeper than any bundle the authority issues; the writers of the stored form recurse once per level.
constexpr int kMaxNesting = 64;

// How deeply the text's arrays and objects nest, counted outside its strings.
int nesting_of(std::string_view text) {
  // Text such as [{"a":"[["}] gives 2, because the brackets inside the string are skipped. An
  // unmatched closing bracket can take depth below zero, but such text is not valid JSON and the
  // parser refuses it afterwards.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // An escape covers exactly one character. In "a\\" the second backslash is the escaped one,
      // so the quote after it does close the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // The depth is raised before it is compared, so a single outer object counts as 1. A bundle
      // of 64 levels is accepted and one of 65 is refused.
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

EfrisSettings settings_from_row(const db::Query& row) {
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .environment = row.text(2),
          .tin = row.optional_text(3),
          .device_number = row.optional_text(4),
          .enabled = row.boolean(5),
          .certified_at = row.optional_text(6),
          .certification_reference = row.optional_text(7),
          .credentials_ciphertext = row.optional_text(8),
          .credentials_fingerprint = row.optional_text(9),
          .credentials_updated_at = row.optional_text(10)};
}

// A null key means the installation key, which is created on first use; loading it throws when the
// key file exists but cannot be used. A given key is copied, so the caller keeps its own.
vault::SecretBytes key_or_installation_key(const vault::SecretBytes* key) {
  return key ? *key : keyring::load_or_create_data_key();
}

// The row as it now stands, after a service changed it.
EfrisSettings reread(db::Session& db, std::int64_t business_id) {
  auto row = get_settings(db, business_id);
  if (!row) throw std::logic_error("the EFRIS settings row went missing");
  return *row;
}

std::string now_text() { return format_utc(utc_now()); }

}  // namespace

std::optional<EfrisSettings> get_settings(db::Session& db, std::int64_t business_id) {
  auto row = db.query(kSelectRow, business_id);
  if (!row.next()) return std::nullopt;
  return settings_from_row(row);
}

EfrisSettings get_or_create_settings(db::Session& db, std::int64_t business_id, std::optional<std::int64_t> user_id) {
  if (auto existing = get_settings(db, business_id)) return *existing;
  auto row = db.query(kInsertRow, business_id, user_id, user_id);
  if (!row.next()) throw std::logic_error("an insert returned no row");
  return settings_from_row(row);
}

json parse_credentials(std::string_view text) {
  // The limit counts bytes, not characters: exactly 65536 pass. Testing it first bounds the work
  // of the scan and the parse that follow.
  if (text.size() > MAX_CREDENTIALS_BYTES) {
    throw ValueError(fmt::format("the text is longer than {} KiB", MAX_CREDENTIALS_BYTES / 1024));
  }
  if (nesting_of(text) > kMaxNesting) {
    throw ValueError(fmt::format("the text nests more than {} levels deep", kMaxNesting));
  }
  json bundle;
  try {
    bundle = json::parse(text);
  } catch (const json::parse_error& broken) {
    // The parser's own message quotes the text; only the position is kept.
    throw ValueError(fmt::format("the text is not valid JSON (at character {})", broken.byte));
  }
  // An empty object is refused too. Once stored it would have a ciphertext, and has_credentials
  // would report credentials that hold nothing.
  if (!bundle.is_object() || bundle.empty()) throw ValueError(std::string(kNotAnObject));
  return bundle;
}

// Encrypting the same bundle twice gives two different ciphertexts, since the nonce is drawn anew,
// but one fingerprint, since that is taken from the sorted plaintext. Two stored bundles can
// therefore be compared without decrypting either.
StoredCredentials encrypt_credentials(const json& bundle, const vault::SecretBytes* key) {
  if (!bundle.is_object() || bundle.empty()) throw ValueError(std::string(kNotAnObject));
  // json keeps its members sorted, so the ordered copy writes them in that order.
  const vault::SecretBytes plaintext(to_spaced_json(nlohmann::ordered_json(bundle), /*ascii_only=*/true));
  const auto data_key = key_or_installation_key(key);
  const auto nonce = crypto::random_bytes(vault::NONCE_BYTES);
  // The nonce goes in front of the sealed bytes because decrypt_credentials cuts it off again by
  // its fixed length. Changing this layout or the label makes bundles already stored impossible to
  // open.
  const vault::SecretBytes sealed(nonce + vault::seal(data_key.view(), nonce, plaintext.view(), CREDENTIALS_LABEL));
  return {.ciphertext = crypto::base64_encode(sealed.view()),
          .fingerprint = crypto::to_hex(crypto::sha256(plaintext.view())).substr(0, kFingerprintDigits)};
}

vault::SecretBytes decrypt_credentials(std::string_view stored, const vault::SecretBytes* key) {
  const auto bytes = vault::base64_decode(stored);
  // With fewer bytes than a nonce, the second substr below would throw std::out_of_range instead
  // of this message. Whether the remainder is a genuine sealed text is left to open_sealed.
  if (!bytes || bytes->size() < vault::NONCE_BYTES) {
    throw std::runtime_error("the stored EFRIS credentials are not in their stored form");
  }
  const std::string_view whole(*bytes);
  const auto data_key = key_or_installation_key(key);
  auto plaintext = vault::open_sealed(data_key.view(), whole.substr(0, vault::NONCE_BYTES),
                                      whole.substr(vault::NONCE_BYTES), CREDENTIALS_LABEL);
  if (!plaintext) throw std::runtime_error("the stored EFRIS credentials do not open under this installation's key");
  return vault::SecretBytes(std::move(*plaintext));
}

// Encryption comes before the row is touched, so a refused bundle creates no row. The environment,
// certification and switch stay as they were. A bundle stored under a key passed in here will not
// open in build_client, which decrypts with the installation key.
EfrisSettings store_credentials(db::Session& db, std::int64_t business_id, const json& bundle,
                                std::optional<std::int64_t> user_id, const vault::SecretBytes* key) {
  const auto stored = encrypt_credentials(bundle, key);
  const auto row = get_or_create_settings(db, business_id, user_id);
  const auto now = now_text();
  db.execute("UPDATE efris_settings SET credentials_ciphertext = ?, credentials_fingerprint = ?, "
             "credentials_updated_at = ?, updated_by = ?, updated_at = ? WHERE id = ?",
             stored.ciphertext, stored.fingerprint, now, user_id, now, row.id);
  return reread(db, business_id);
}

EfrisSettings update_connection(db::Session& db, std::int64_t business_id, const ConnectionInput& connection,
                                std::optional<std::int64_t> user_id) {
  if (std::ranges::find(ENVIRONMENTS, connection.environment) == ENVIRONMENTS.end()) {
    throw ValueError(fmt::format("unknown EFRIS environment: {}", connection.environment));
  }
  // The row is needed before the next check because the certification is read from it. For a
  // business without settings, a refused request for production has therefore already inserted a
  // sandbox row in the caller's transaction.
  const auto row = get_or_create_settings(db, business_id, user_id);
  if (connection.environment == ENVIRONMENT_PRODUCTION && !row.certified()) {
    throw EfrisNotCertified(
        "Production can only be selected after URA has certified this integration in the sandbox. Record the "
        "certification first.");
  }
  db.execute("UPDATE efris_settings SET environment = ?, tin = ?, device_number = ?, updated_by = ?, updated_at = ? "
             "WHERE id = ?",
             connection.environment, text_or_null(connection.tin), text_or_null(connection.device_number), user_id,
             now_text(), row.id);
  return reread(db, business_id);
}

EfrisSettings record_certification(db::Session& db, std::int64_t business_id, std::string_view reference,
                                   std::optional<std::int64_t> user_id,
                                   std::optional<std::chrono::year_month_day> day) {
  const auto kept = text_or_null(reference);
  if (!kept) throw ValueError("URA's certification reference is required");
  const auto row = get_or_create_settings(db, business_id, user_id);
  // The default is the computer's calendar day, which can differ from the UTC one: at 22:30 UTC a
  // computer three hours ahead is already on the next day. The day is stored as midnight, and
  // recording again replaces both day and reference.
  const auto certified_on = day.value_or(computer_local_date(utc_now()));
  db.execute("UPDATE efris_settings SET certified_at = ?, certification_reference = ?, updated_by = ?, "
             "updated_at = ? WHERE id = ?",
             format_date(certified_on) + " 00:00:00", kept, user_id, now_text(), row.id);
  return reread(db, business_id);
}

EfrisSettings set_enabled(db::Session& db, std::int64_t business_id, bool on, std::optional<std::int64_t> user_id) {
  // A row is created even for a business that has none yet. It starts without a certification, so
  // turning it on stops at the first check below.
  const auto row = get_or_create_settings(db, business_id, user_id);
  if (on) {
    if (!row.certified()) throw EfrisNotCertified("EFRIS cannot be enabled: URA certification has not been recorded.");
    if (!row.has_credentials()) throw ValueError("EFRIS cannot be enabled: no device credentials are stored.");
    if (!transport_implemented()) {
      throw ValueError(
          "EFRIS cannot be enabled in this build: the URA web-service transport is not implemented. Invoices will "
          "keep queueing locally.");
    }
  }
  db.execute("UPDATE efris_settings SET enabled = ?, updated_by = ?, updated_at = ? WHERE id = ?", on, user_id,
             now_text(), row.id);
  return reread(db, business_id);
}

// Builds a throwaway transport with no address or credentials just to ask it, so implemented()
// must not depend on either. The switch, the client and the status summary all ask here and so
// cannot disagree.
bool transport_implemented() {
  return UraHttpTransport(std::string(ENVIRONMENT_SANDBOX), "", vault::SecretBytes()).implemented();
}

// Only the exact production name selects the production address. An unexpected value in the row
// falls back to the sandbox.
std::optional<std::string> base_url_for(std::string_view environment) {
  const auto& configured = environment == ENVIRONMENT_PRODUCTION ? settings().EFRIS_PRODUCTION_URL
                                                                 : settings().EFRIS_SANDBOX_URL;
  const auto url = trimmed(configured);
  // Only an address whose certificate can be verified counts.
  if (!ascii_lower(url).starts_with("https://")) return std::nullopt;
  return url;
}

// A closed gate gives the unconfigured client rather than an exception, but credentials that do
// not open still throw. Certification is not read again: set_enabled demands it before the switch
// goes on, and nothing in these services clears it.
EfrisClient build_client(db::Session& db, std::int64_t business_id) {
  if (!settings().EFRIS_ENABLED) return EfrisClient();
  const auto row = get_settings(db, business_id);
  if (!row || !row->enabled || !row->has_credentials() || !transport_implemented()) return EfrisClient();
  auto base_url = base_url_for(row->environment);
  if (!base_url) return EfrisClient();
  // Decryption waits until every gate has passed, so no plaintext is produced for a business that
  // cannot submit. has_credentials was tested above, which is what makes this dereference valid.
  return EfrisClient(std::make_shared<UraHttpTransport>(row->environment, std::move(*base_url),
                                                        decrypt_credentials(*row->credentials_ciphertext)));
}

// A business without a row reads as uncertified, without credentials and switched off, and keeps
// the default sandbox environment.
StatusSummary status_summary(db::Session& db, std::int64_t business_id) {
  StatusSummary summary;
  summary.row = get_settings(db, business_id);
  summary.implemented = transport_implemented();
  summary.certified = summary.row && summary.row->certified();
  summary.credentials = summary.row && summary.row->has_credentials();
  summary.enabled = summary.row && summary.row->enabled && settings().EFRIS_ENABLED;
  if (summary.row) summary.environment = summary.row->environment;
  // The first unmet gate gives the headline, so the order matters: a missing transport is reported
  // even for a business that is certified and has credentials.
  if (!summary.implemented) {
    summary.headline = "Not connected — URA web-service transport not implemented in this build";
  } else if (!summary.certified) {
    summary.headline = "Not certified — sandbox testing with URA has not been recorded";
  } else if (!summary.credentials) {
    summary.headline = "Certified, no device credentials stored";
  } else if (!summary.enabled) {
    // This covers both switches, because enabled above is true only when the business's and the
    // global one are on.
    summary.headline = "Ready but switched off";
  } else {
    summary.headline = fmt::format("Live ({})", summary.environment);
  }
  // These are the same four conditions that lead to the "Live" headline, so the two go together; a
  // gate added to one must be added to the other.
  summary.submitting = summary.enabled && summary.implemented && summary.certified && summary.credentials;
  return summary;
}

}  // namespace tavrio::efris

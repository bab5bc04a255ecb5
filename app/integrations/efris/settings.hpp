#pragma once
// Each business's EFRIS connection: environment, TIN and device number, the recorded certification, the
// credential bundle the authority issues (stored only encrypted under the installation data key), and the
// business's switch. It decides which client the worker gets for a business, and says in one headline, derived
// from the same gates, what the integration can do.
//
// The only path to "enabled" is: certification recorded, credentials stored and an implemented transport to the
// authority. This build's transport is not implemented, so the switch cannot be turned on and every business gets
// the unconfigured client. Services take the session first, flush and never commit.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/base/errors.hpp"
#include "app/integrations/efris/client.hpp"
#include "app/integrations/gdrive/vault.hpp"

namespace tavrio::db {
class Session;
}

namespace tavrio::efris {

inline constexpr std::array<std::string_view, 2> ENVIRONMENTS = {ENVIRONMENT_SANDBOX, ENVIRONMENT_PRODUCTION};

// The associated data of every encryption of a bundle: a stored form of anything else never opens as one.
inline constexpr std::string_view CREDENTIALS_LABEL = "tavrio/efris-credentials/v1";
// The largest bundle text accepted.
inline constexpr std::size_t MAX_CREDENTIALS_BYTES = 64 * 1024;

// Production or the switch was asked for before a certification was recorded.
class EfrisNotCertified : public ValueError {
 public:
  using ValueError::ValueError;
};

struct EfrisSettings {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string environment{ENVIRONMENT_SANDBOX};
  std::optional<std::string> tin;
  std::optional<std::string> device_number;
  bool enabled = false;
  std::optional<std::string> certified_at;
  std::optional<std::string> certification_reference;
  std::optional<std::string> credentials_ciphertext;
  std::optional<std::string> credentials_fingerprint;
  std::optional<std::string> credentials_updated_at;

  [[nodiscard]] bool certified() const { return certified_at.has_value(); }
  [[nodiscard]] bool has_credentials() const { return credentials_ciphertext.has_value(); }
};

[[nodiscard]] std::optional<EfrisSettings> get_settings(db::Session& db, std::int64_t business_id);
// The row, made in sandbox with the switch off (and flushed) when the business has none.
EfrisSettings get_or_create_settings(db::Session& db, std::int64_t business_id,
                                     std::optional<std::int64_t> user_id = std::nullopt);

// The bundle pasted into the credentials form: a non-empty JSON object of at most MAX_CREDENTIALS_BYTES. Refuses
// with a ValueError whose sentence never quotes the text: "the text is not valid JSON (at character {n})",
// "expected a JSON object with the device credentials", the size limit, or nesting more than 64 levels deep.
[[nodiscard]] nlohmann::json parse_credentials(std::string_view text);

// The stored form of a bundle (base64 of the nonce, the ciphertext and its tag) and its fingerprint (the first 16
// hexadecimal digits of the SHA-256 of its plaintext: the members sorted, ", " and ": " between items, everything
// outside ASCII escaped). Without a key, the installation data key.
struct StoredCredentials {
  std::string ciphertext;
  std::string fingerprint;
};
[[nodiscard]] StoredCredentials encrypt_credentials(const nlohmann::json& bundle,
                                                    const vault::SecretBytes* key = nullptr);
// The bundle's plaintext JSON. Throws std::runtime_error when the stored form does not open under the key.
[[nodiscard]] vault::SecretBytes decrypt_credentials(std::string_view stored, const vault::SecretBytes* key = nullptr);

// Replaces the business's bundle and stamps when it was stored.
EfrisSettings store_credentials(db::Session& db, std::int64_t business_id, const nlohmann::json& bundle,
                                std::optional<std::int64_t> user_id = std::nullopt,
                                const vault::SecretBytes* key = nullptr);

struct ConnectionInput {
  std::string environment{ENVIRONMENT_SANDBOX};
  std::string tin;
  std::string device_number;
};
// Refuses an unknown environment ("unknown EFRIS environment: {environment}") and production before a
// certification (EfrisNotCertified); stores the trimmed TIN and device number, empty as none.
EfrisSettings update_connection(db::Session& db, std::int64_t business_id, const ConnectionInput& connection,
                                std::optional<std::int64_t> user_id = std::nullopt);

// Records the authority's certification reference (refused when blank) on the day given, else the computer's today.
EfrisSettings record_certification(db::Session& db, std::int64_t business_id, std::string_view reference,
                                   std::optional<std::int64_t> user_id = std::nullopt,
                                   std::optional<std::chrono::year_month_day> day = std::nullopt);

// Turning on is refused, first failure first: no certification (EfrisNotCertified), no credentials, transport not
// implemented. Turning off is always allowed.
EfrisSettings set_enabled(db::Session& db, std::int64_t business_id, bool on,
                          std::optional<std::int64_t> user_id = std::nullopt);

// Whether the authority transport declares itself a working one. This build's does not.
[[nodiscard]] bool transport_implemented();

// The authority's base address for the environment (production's for "production", the sandbox's for anything
// else); nothing when it is empty or not an https:// address.
[[nodiscard]] std::optional<std::string> base_url_for(std::string_view environment);

// The client the worker uses for the business: the authority transport only when the global switch, the business's
// row and switch, stored credentials, an implemented transport and a base address all allow it; else the
// unconfigured one.
[[nodiscard]] EfrisClient build_client(db::Session& db, std::int64_t business_id);

struct StatusSummary {
  std::optional<EfrisSettings> row;
  bool implemented = false;
  bool certified = false;
  bool credentials = false;
  bool enabled = false;  // the business's switch and the global switch
  std::string headline;
  std::string environment{ENVIRONMENT_SANDBOX};
  bool submitting = false;
};
[[nodiscard]] StatusSummary status_summary(db::Session& db, std::int64_t business_id);

}  // namespace tavrio::efris

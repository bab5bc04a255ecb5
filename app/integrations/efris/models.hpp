#pragma once
// The fiscal documents as this system hands them to the revenue authority's EFRIS service, independent of how
// the authority frames them: immutable payload records, their JSON form (what a transport is given and what is
// hashed), the digest that proves a retry sends the same document, the acknowledgement, the four errors every
// other outcome is raised as, and the interface codes. Money is whole Uganda shillings; dates are "YYYY-MM-DD".

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/base/money.hpp"

namespace tavrio::efris {

inline constexpr std::string_view INTERFACE_UPLOAD_INVOICE = "T109";
inline constexpr std::string_view INTERFACE_CREDIT_NOTE = "T110";
inline constexpr std::string_view INTERFACE_CANCEL_CREDIT_NOTE = "T114";  // the cancellation of a voided invoice
inline constexpr std::string_view INTERFACE_SERVER_TIME = "T101";         // no operation sends it

inline constexpr std::string_view ENVIRONMENT_SANDBOX = "sandbox";
inline constexpr std::string_view ENVIRONMENT_PRODUCTION = "production";

inline constexpr std::array<std::string_view, 1> SUCCESS_CODES = {"00"};
inline constexpr std::array<std::string_view, 5> TEMPORARY_CODES = {"99", "500", "503", "BUSY", "TIMEOUT"};

struct EfrisInvoiceLine {
  std::string product_name{};
  std::string quantity{};  // decimal text
  Money unit_price = 0;
  Money vat_amount = 0;
  Money line_total = 0;
  std::optional<std::string> commodity_code{};
  std::optional<std::string> vat_rate{};  // decimal text
};

struct EfrisInvoicePayload {
  std::string invoice_number{};
  std::string sale_date{};
  std::optional<std::string> business_tin{};
  std::optional<std::string> customer_tin{};
  Money subtotal = 0;
  Money vat_amount = 0;
  Money total = 0;
  std::vector<EfrisInvoiceLine> lines{};
  std::optional<std::string> customer_name{};
  std::optional<std::string> branch_code{};
  std::string currency = "UGX";
};

struct EfrisCreditNotePayload {
  std::string credit_note_number{};
  std::string original_fiscal_number{};
  std::string original_invoice_number{};
  std::string issue_date{};
  std::string reason{};
  std::optional<std::string> business_tin{};
  Money subtotal = 0;
  Money vat_amount = 0;
  Money total = 0;
  std::vector<EfrisInvoiceLine> lines{};
};

struct EfrisCancellationPayload {
  std::string fiscal_number{};
  std::string reason{};
  std::optional<std::string> business_tin{};
};

// The JSON form: an object whose member names are the field names, an absent optional value null.
[[nodiscard]] nlohmann::json to_json(const EfrisInvoiceLine& line);
[[nodiscard]] nlohmann::json to_json(const EfrisInvoicePayload& payload);
[[nodiscard]] nlohmann::json to_json(const EfrisCreditNotePayload& payload);
[[nodiscard]] nlohmann::json to_json(const EfrisCancellationPayload& payload);

// The value as canonical JSON: member names sorted at every level, no white space, everything outside ASCII as a
// lowercase \u escape (surrogate pairs above U+FFFF), integers in plain decimal.
[[nodiscard]] std::string canonical_json(const nlohmann::json& value);

// The SHA-256 of the canonical JSON, as 64 lowercase hexadecimal digits.
[[nodiscard]] std::string payload_digest(const nlohmann::json& value);

template <class Payload>
[[nodiscard]] std::string digest(const Payload& payload) {
  return payload_digest(to_json(payload));
}

// An acknowledgement. A failure is never a result: it is raised as one of the errors below.
struct EfrisResult {
  std::string fiscal_number;
  std::optional<std::string> verification_code;
  std::optional<nlohmann::json> acknowledgement;  // the authority's whole response
  std::optional<std::string> response_code;
};

// Every outcome that is not an acknowledgement.
class EfrisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Try again later: the network, a time-out, the authority busy or unavailable, an expired session.
class EfrisTemporaryError : public EfrisError {
 public:
  using EfrisError::EfrisError;
};

// No transport can reach the authority yet; retried like a temporary error under its own error class.
class EfrisNotConfiguredError : public EfrisTemporaryError {
 public:
  using EfrisTemporaryError::EfrisTemporaryError;
};

// Stop retrying: the authority refused the document itself.
class EfrisPermanentError : public EfrisError {
 public:
  explicit EfrisPermanentError(const std::string& message, std::optional<std::string> code = std::nullopt)
      : EfrisError(message), code_(std::move(code)) {}
  [[nodiscard]] const std::optional<std::string>& code() const noexcept { return code_; }

 private:
  std::optional<std::string> code_;
};

}  // namespace tavrio::efris

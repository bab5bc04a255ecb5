#pragma once
// The boundary to the EFRIS web service: the transports that carry a payload to the authority and bring its
// answer back, the classification of every answer into "acknowledged", "try again later" and "stop, a person must
// look", and the client that submits invoices, credit notes and cancellations. Nothing here knows the database.
//
// The authority's envelope (encoding, signature, encryption, device registration) is not implemented in this
// build: the authority transport refuses every call as not configured, so every document stays queued.
//
//   EfrisClient client;                                  // the unconfigured transport
//   const auto result = client.submit_invoice(payload);  // throws EfrisNotConfiguredError

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/integrations/efris/models.hpp"
#include "app/integrations/gdrive/vault.hpp"

namespace tavrio::efris {

// Carries one request to the authority. `send` answers the decoded response body (any JSON value: the client
// judges it) or throws EfrisTemporaryError for anything that did not reach the authority or did not come back
// intact.
class EfrisTransport {
 public:
  virtual ~EfrisTransport() = default;
  [[nodiscard]] virtual std::string environment() const = 0;
  [[nodiscard]] virtual nlohmann::json send(std::string_view interface_code, const nlohmann::json& content) = 0;
  // Whether the transport can really reach the authority.
  [[nodiscard]] virtual bool implemented() const { return false; }
};

inline constexpr std::string_view NOT_CONNECTED_MESSAGE =
    "EFRIS is not connected: the URA web-service transport has not been implemented and no device credentials are "
    "configured. Invoices are queued locally and nothing has been submitted to URA.";
inline constexpr std::string_view ENVELOPE_NOT_IMPLEMENTED_MESSAGE =
    "The URA EFRIS web-service envelope is not implemented in this build; the integration is not certified and "
    "remains disabled.";

// The default of every client: refuses every call.
class UnconfiguredTransport final : public EfrisTransport {
 public:
  [[nodiscard]] std::string environment() const override { return std::string(ENVIRONMENT_SANDBOX); }
  [[nodiscard]] nlohmann::json send(std::string_view interface_code, const nlohmann::json& content) override;
};

// The authority's own transport, built with the environment, the base address and the decrypted credential bundle.
// Its envelope is not implemented in this build, so it refuses every call; it does not declare itself
// implemented. A working one must verify the authority's certificate.
class UraHttpTransport final : public EfrisTransport {
 public:
  UraHttpTransport(std::string environment, std::string base_url, vault::SecretBytes credentials)
      : environment_(std::move(environment)), base_url_(std::move(base_url)), credentials_(std::move(credentials)) {}
  [[nodiscard]] std::string environment() const override { return environment_; }
  [[nodiscard]] nlohmann::json send(std::string_view interface_code, const nlohmann::json& content) override;

 private:
  std::string environment_;
  std::string base_url_;
  vault::SecretBytes credentials_;
};

// A scripted transport for dry runs and tests. The script maps an interface code to a response, an error to raise,
// or a list of such items consumed one per call. Every call is recorded in order with its content.
class MockTransport final : public EfrisTransport {
 public:
  using Item = std::variant<nlohmann::json, std::exception_ptr>;
  // One item answers every call; a list is consumed one item per call, and an empty list answers nothing.
  using Scripted = std::variant<Item, std::vector<Item>>;
  using Script = std::map<std::string, Scripted, std::less<>>;
  struct Call {
    std::string interface_code;
    nlohmann::json content;
  };

  explicit MockTransport(Script script = {}, std::string environment = std::string(ENVIRONMENT_SANDBOX))
      : script_(std::move(script)), environment_(std::move(environment)) {}

  template <class E>
  [[nodiscard]] static Item error(E raised) {
    return std::make_exception_ptr(std::move(raised));
  }

  [[nodiscard]] std::string environment() const override { return environment_; }
  // Records the call, then takes the next scripted item: raises EfrisTemporaryError "no scripted response for
  // {code}" when there is none, raises an error item, answers a response item.
  [[nodiscard]] nlohmann::json send(std::string_view interface_code, const nlohmann::json& content) override;
  [[nodiscard]] std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::string environment_;
  std::vector<Call> calls_;
};

// The return code and message of an answer object, when its code is a success; throws EfrisTemporaryError for an
// empty code or one of TEMPORARY_CODES, EfrisPermanentError (carrying the code) for any other.
struct ReturnState {
  std::string code;
  std::string message;
};
[[nodiscard]] ReturnState classify_response(const nlohmann::json& response);

class EfrisClient {
 public:
  // Without a transport, the unconfigured one.
  explicit EfrisClient(std::shared_ptr<EfrisTransport> transport = nullptr);

  [[nodiscard]] std::string environment() const;
  [[nodiscard]] const std::shared_ptr<EfrisTransport>& transport() const { return transport_; }

  [[nodiscard]] EfrisResult submit_invoice(const EfrisInvoicePayload& payload) const;
  [[nodiscard]] EfrisResult submit_credit_note(const EfrisCreditNotePayload& payload) const;
  [[nodiscard]] EfrisResult cancel_document(const EfrisCancellationPayload& payload) const;

 private:
  struct Answer {
    nlohmann::json response;
    ReturnState state;
  };
  [[nodiscard]] Answer call(std::string_view interface_code, const nlohmann::json& content) const;

  std::shared_ptr<EfrisTransport> transport_;
};

}  // namespace tavrio::efris

/*
 * Sends fiscal documents through a replaceable transport and turns whatever comes back into either
 * an EfrisResult or an exception. The three client operations convert their payload to JSON and
 * pass it to call(), which sends it, rejects an answer that is not an object and has
 * classify_response() judge the return code. Only an answer with a success code gets as far as
 * having its data read. Two of the transports refuse every call, while the scripted one guards its
 * script and call list with one mutex.
 */
#include "app/integrations/efris/client.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tavrio::efris {

namespace {

using nlohmann::json;

// The member's value as text: a text as it is, a number as its JSON form; nothing for null, an absent member,
// or an empty text.
std::string text_of(const json& object, std::string_view name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return {};
  // A numeric code 500 becomes "500" and so can match the text codes, whereas the number 0 becomes
  // "0", which is not the success code "00".
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// The order of the names is their priority. An empty or null member counts as absent, so the
// search goes on to the next name.
std::optional<std::string> first_present(const json& object, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    if (auto value = text_of(object, name); !value.empty()) return value;
  }
  return std::nullopt;
}

// The state block when it is a non-empty object, else an empty one.
json state_block(const json& response) {
  const auto found = response.find("returnStateInfo");
  if (found != response.end() && found->is_object() && !found->empty()) return *found;
  return json::object();
}

// The block's member, else the response's own top-level member, else "".
std::string state_member(const json& block, const json& response, std::string_view name) {
  // The fallback is decided for each member on its own. A member the block holds wins even when it
  // is null, and then reads as an empty text.
  if (block.contains(name)) return text_of(block, name);
  return text_of(response, name);
}

json data_of(const json& response) {
  const auto found = response.find("data");
  return found != response.end() && found->is_object() ? *found : json::object();
}

bool is_one_of(std::string_view code, const auto& codes) { return std::ranges::find(codes, code) != codes.end(); }

}  // namespace

json UnconfiguredTransport::send(std::string_view, const json&) {
  throw EfrisNotConfiguredError(std::string(NOT_CONNECTED_MESSAGE));
}

json UraHttpTransport::send(std::string_view, const json&) {
  throw EfrisNotConfiguredError(std::string(ENVELOPE_NOT_IMPLEMENTED_MESSAGE));
}

json MockTransport::send(std::string_view interface_code, const json& content) {
  std::optional<Item> item;
  {
    const std::lock_guard lock(mutex_);
    // Recorded before the script is searched, so a call that finds no scripted item or ends in an
    // error still shows up in calls().
    calls_.push_back({std::string(interface_code), content});
    if (const auto found = script_.find(interface_code); found != script_.end()) {
      if (const auto* single = std::get_if<Item>(&found->second)) {
        item = *single;
      } else if (auto& list = std::get<std::vector<Item>>(found->second); !list.empty()) {
        item = list.front();
        list.erase(list.begin());
      }
    }
  }
  if (!item) throw EfrisTemporaryError(fmt::format("no scripted response for {}", interface_code));
  if (const auto* raised = std::get_if<std::exception_ptr>(&*item)) std::rethrow_exception(*raised);
  return std::get<json>(*item);
}

std::vector<MockTransport::Call> MockTransport::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

// An answer without a code counts as temporary, since nothing in it says the document was refused.
// Code "99" without a message throws "URA 99: no message" as temporary; an unlisted "45" without
// one throws "URA 45: rejected" as permanent and carries "45".
ReturnState classify_response(const json& response) {
  const auto block = state_block(response);
  ReturnState state{.code = state_member(block, response, "returnCode"),
                    .message = state_member(block, response, "returnMessage")};
  if (is_one_of(state.code, SUCCESS_CODES)) return state;
  if (state.code.empty() || is_one_of(state.code, TEMPORARY_CODES)) {
    throw EfrisTemporaryError(fmt::format("URA {}: {}", state.code.empty() ? "unknown" : state.code,
                                          state.message.empty() ? "no message" : state.message));
  }
  throw EfrisPermanentError(fmt::format("URA {}: {}", state.code, state.message.empty() ? "rejected" : state.message),
                            state.code);
}

// A null transport is replaced here, which lets the other methods dereference transport_ without a
// check.
EfrisClient::EfrisClient(std::shared_ptr<EfrisTransport> transport)
    : transport_(transport ? std::move(transport) : std::make_shared<UnconfiguredTransport>()) {}

std::string EfrisClient::environment() const {
  auto environment = transport_->environment();
  return environment.empty() ? std::string(ENVIRONMENT_SANDBOX) : environment;
}

EfrisClient::Answer EfrisClient::call(std::string_view interface_code, const json& content) const {
  auto response = transport_->send(interface_code, content);
  if (!response.is_object()) throw EfrisTemporaryError("URA returned a response that could not be decoded");
  // The state owns copies of its texts, so the response can be moved into the answer afterwards.
  auto state = classify_response(response);
  return {std::move(response), std::move(state)};
}

EfrisResult EfrisClient::submit_invoice(const EfrisInvoicePayload& payload) const {
  auto answer = call(INTERFACE_UPLOAD_INVOICE, to_json(payload));
  const auto data = data_of(answer.response);
  auto number = first_present(data, {"invoiceNo", "fiscalDocumentNumber", "fiscal_number"});
  // A success code alone is not enough: without a number there is nothing to put in fiscal_number,
  // so the outcome is raised as temporary.
  if (!number) throw EfrisTemporaryError("URA acknowledged the invoice without a fiscal document number");
  return {.fiscal_number = std::move(*number),
          .verification_code = first_present(data, {"antifakeCode", "verificationCode"}),
          .acknowledgement = std::move(answer.response),
          .response_code = std::move(answer.state.code)};
}

EfrisResult EfrisClient::submit_credit_note(const EfrisCreditNotePayload& payload) const {
  auto answer = call(INTERFACE_CREDIT_NOTE, to_json(payload));
  const auto data = data_of(answer.response);
  auto number = first_present(data, {"referenceNo", "creditNoteNo", "fiscal_number"});
  if (!number) throw EfrisTemporaryError("URA acknowledged the credit note without a reference");
  return {.fiscal_number = std::move(*number),
          .verification_code = first_present(data, {"antifakeCode"}),
          .acknowledgement = std::move(answer.response),
          .response_code = std::move(answer.state.code)};
}

// Needs only a success code: the answer's data is not read, and the fiscal number returned is the
// one the payload named.
EfrisResult EfrisClient::cancel_document(const EfrisCancellationPayload& payload) const {
  auto answer = call(INTERFACE_CANCEL_CREDIT_NOTE, to_json(payload));
  return {.fiscal_number = payload.fiscal_number,
          .verification_code = std::nullopt,
          .acknowledgement = std::move(answer.response),
          .response_code = std::move(answer.state.code)};
}

}  // namespace tavrio::efris

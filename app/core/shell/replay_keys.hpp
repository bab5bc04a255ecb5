#pragma once
// Replay keys: a page that posts work it must not see done twice (a sale, a hold, a resume, a payment, a return, a till
// close; a job's material issue, a delivery, a trip, an import) mints a random key for it and sends the same key again
// when the answer was lost. The first request stores its answer under the key, inside its write transaction and with
// the record it wrote, so that both commit or neither does; a repeat finds the stored answer in its own write
// transaction and answers it without writing.
//
//   const auto key = json_idempotency_key(body);          // or form_idempotency_key(request)
//   const ReplayKey replay{.business_id = user.business_id, .user_id = user.id, .kind = kReplaySale};
//   if (key) {
//     if (auto stored = stored_answer(request.db(), replay, *key)) return answer_from(stored->answer_json);
//   }
//   const auto invoice = create_sale(...);
//   if (key) store_answer(request.db(), replay, *key, invoice.id, answer.dump());
//   request.db().commit();
//
// A key is scoped to a business; within it one key answers only the user and the kind that stored it. Each module
// declares the kinds of work it keys ("sale", "payment") beside the routes that post them.
//
// A server-drawn form that must not be posted twice carries a fresh key from `new_form_key` in its hidden
// "idempotency_key" field; a page script mints its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavrio {
namespace db {
class Session;
}
namespace web {
class Request;
}
}  // namespace tavrio

namespace tavrio {

// The name of the field (JSON body or form) a page sends its key in.
inline constexpr const char* IDEMPOTENCY_KEY_FIELD = "idempotency_key";
inline constexpr std::size_t IDEMPOTENCY_KEY_MIN_LENGTH = 16;
inline constexpr std::size_t IDEMPOTENCY_KEY_MAX_LENGTH = 64;

// A fresh key for a server-drawn form: 32 random lowercase hexadecimal characters.
[[nodiscard]] std::string new_form_key();

// Whether the text is a key: 16 to 64 characters, each a letter, a digit, "_" or "-".
[[nodiscard]] bool is_idempotency_key(std::string_view text);

// The key a request sent: nothing when it sent none (the field absent, null or empty: callers other than the pages
// need not send one); the key itself when it is one; anything else makes the request malformed
// (RequestValidationError on the field, answered 422). `location` names where it came from ("json", "form").
[[nodiscard]] std::optional<std::string> checked_idempotency_key(std::optional<std::string_view> sent,
                                                                 std::string_view location);
// The same, read from a JSON body's "idempotency_key" (anything but text or null there is malformed too), and from a
// posted form's field of that name (a hidden field of the payment, return and till-close forms).
[[nodiscard]] std::optional<std::string> json_idempotency_key(const nlohmann::json& body);
[[nodiscard]] std::optional<std::string> form_idempotency_key(const web::Request& request);

// Who stores a key, and for what.
struct ReplayKey {
  std::int64_t business_id = 0;
  std::int64_t user_id = 0;
  std::string_view kind{};
};

// What the first request answered.
struct StoredAnswer {
  std::optional<std::int64_t> record_id{};
  std::string answer_json{};
};

// Inside the caller's write transaction: the answer stored under the key of the business by the same user for the
// same kind, or nothing when the key is new. A key the business holds for another user or another kind refuses with
// HttpError 409 ("Idempotency key already used for another request"). Throws std::logic_error outside a write
// transaction, where a repeat racing the first request could slip past.
[[nodiscard]] std::optional<StoredAnswer> stored_answer(db::Session& db, const ReplayKey& owner, std::string_view key);

// Writes the answer under the key in the caller's write transaction, beside the record it answers for.
void store_answer(db::Session& db, const ReplayKey& owner, std::string_view key, std::optional<std::int64_t> record_id,
                  std::string_view answer_json);

}  // namespace tavrio

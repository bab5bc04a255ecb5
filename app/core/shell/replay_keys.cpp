/*
 * Mints and checks replay keys, and keeps the answer given under each. json_idempotency_key and
 * form_idempotency_key find the sent value and leave the judging to checked_idempotency_key, so
 * both kinds of request obey one rule. stored_answer then looks for an earlier answer and
 * store_answer writes a new one, both inside the caller's write transaction.
 */
#include "app/core/shell/replay_keys.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/base/crypto.hpp"
#include "app/base/errors.hpp"
#include "app/db/session.hpp"
#include "app/web/http.hpp"

namespace tavrio {

namespace {

// Each byte becomes two hexadecimal characters, so 16 bytes give a 32-character key, within the 16
// to 64 that is_idempotency_key accepts.
constexpr std::size_t kFormKeyBytes = 16;

bool is_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void require_write_transaction(db::Session& db) {
  if (db.transaction_mode() != db::TxMode::Write) {
    throw std::logic_error("replay keys are read and written inside a write transaction");
  }
}

}  // namespace

std::string new_form_key() { return crypto::random_hex(kFormKeyBytes); }

bool is_idempotency_key(std::string_view text) {
  return text.size() >= IDEMPOTENCY_KEY_MIN_LENGTH && text.size() <= IDEMPOTENCY_KEY_MAX_LENGTH &&
         std::ranges::all_of(text, is_key_character);
}

std::optional<std::string> checked_idempotency_key(std::optional<std::string_view> sent, std::string_view location) {
  if (!sent || sent->empty()) return std::nullopt;
  if (!is_idempotency_key(*sent)) {
    throw RequestValidationError({{std::string(location), IDEMPOTENCY_KEY_FIELD,
                                   "a key is 16 to 64 letters, digits, \"_\" or \"-\""}});
  }
  return std::string(*sent);
}

std::optional<std::string> json_idempotency_key(const nlohmann::json& body) {
  // end() also stands for a body that is not an object, so a JSON array or number counts as
  // sending no key.
  const auto found = body.is_object() ? body.find(IDEMPOTENCY_KEY_FIELD) : body.end();
  if (found == body.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    throw RequestValidationError({{"json", IDEMPOTENCY_KEY_FIELD, "value is not text"}});
  }
  return checked_idempotency_key(found->get_ref<const std::string&>(), "json");
}

std::optional<std::string> form_idempotency_key(const web::Request& request) {
  const auto sent = web::first_value(request.form(), IDEMPOTENCY_KEY_FIELD);
  return checked_idempotency_key(sent ? std::optional<std::string_view>(*sent) : std::nullopt, "form");
}

std::optional<StoredAnswer> stored_answer(db::Session& db, const ReplayKey& owner, std::string_view key) {
  require_write_transaction(db);
  // Looked up by business and key alone: with the user or the kind in the WHERE clause, a key held
  // for another would look new instead of being refused with 409.
  auto row = db.query("SELECT user_id, kind, record_id, answer_json FROM idempotency_keys "
                      "WHERE business_id = ? AND \"key\" = ?",
                      owner.business_id, key);
  if (!row.next()) return std::nullopt;
  if (row.int64(0) != owner.user_id || row.text(1) != owner.kind) {
    throw HttpError(409, "Idempotency key already used for another request");
  }
  return StoredAnswer{.record_id = row.optional_int64(2), .answer_json = row.text(3)};
}

void store_answer(db::Session& db, const ReplayKey& owner, std::string_view key, std::optional<std::int64_t> record_id,
                  std::string_view answer_json) {
  require_write_transaction(db);
  // A plain INSERT that replaces nothing, so callers ask stored_answer first in the same
  // transaction.
  db.execute("INSERT INTO idempotency_keys (business_id, user_id, \"key\", kind, record_id, answer_json) "
             "VALUES (?, ?, ?, ?, ?, ?)",
             owner.business_id, owner.user_id, key, owner.kind, record_id, answer_json);
}

}  // namespace tavrio

/*
 * Ties a browser to a till row through the token in its cookie, and reads and updates those rows.
 * `recognise_till` serves page views: it refreshes a known till or hands out a token without
 * adding a row, and `ensure_till` later adds the row under that token. The lookups that return
 * tills filter on the business, while `token_in_use` searches across all of them. Only `touch`
 * opens and commits a transaction itself.
 */
#include "app/integrations/printing/tills.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/web/http.hpp"

namespace tavrio::printing {

namespace {

constexpr std::size_t kTokenBytes = 24;
// 24 bytes are 192 bits, at 6 bits a character 32 characters. The two constants must change
// together, or `is_till_token` would refuse the tokens `new_token` makes.
constexpr std::size_t kTokenCharacters = 32;  // the bytes in URL-safe Base64 without padding
// `till_from_row` reads these columns by position, so their order must match its indexes. The
// space at the end separates the WHERE that callers append.
constexpr const char* kTillColumns =
    "SELECT id, business_id, token, till_name, print_mode, printer_host, printer_port, last_seen_at FROM tills ";

Till till_from_row(const db::Query& row) {
  // A stored port that does not fit an int becomes the default instead of being cut to some other
  // number.
  const auto port = row.int64(6);
  return {.id = row.int64(0),
          .business_id = row.int64(1),
          .token = row.text(2),
          .till_name = row.text(3),
          .print_mode = row.text(4),
          .printer_host = row.optional_text(5),
          .printer_port = std::in_range<int>(port) ? static_cast<int>(port) : DEFAULT_PRINTER_PORT,
          .last_seen_at = row.optional_text(7)};
}

bool seen_recently(const Till& till, UtcTime now) {
  if (!till.last_seen_at) return false;
  const auto seen = parse_utc(*till.last_seen_at);
  // A time that cannot be parsed counts as not seen, so `touch` replaces it. At exactly 15 minutes
  // the time is already due for writing.
  return seen && now - *seen < SEEN_REFRESH;
}

std::string new_token() { return crypto::base64url_encode(crypto::random_bytes(kTokenBytes)); }

// Whether the text has the shape of the tokens we give: 32 characters of URL-safe Base64.
bool is_till_token(std::string_view text) {
  return text.size() == kTokenCharacters && std::ranges::all_of(text, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
         });
}

bool token_in_use(db::Session& db, std::string_view token) {
  return db.scalar_int64("SELECT 1 FROM tills WHERE token = ?", std::string(token)).has_value();
}

// The browser's cookie token when a new till may take it: one of ours that no till holds.
std::optional<std::string> free_cookie_token(db::Session& db, const web::Request& request) {
  auto token = request.cookie(std::string(TILL_COOKIE_NAME));
  // The shape is tested before the database is asked, so arbitrary cookie text never becomes a
  // stored token. A token held by another business's till counts as taken, and the browser then
  // gets a new one.
  if (!token || !is_till_token(*token) || token_in_use(db, *token)) return std::nullopt;
  return token;
}

Till create_till(db::Session& db, std::int64_t business_id, std::string token) {
  // The print mode and printer fields keep the defaults of `Till`, and the INSERT leaves them to
  // the table. The returned till is not read back, so the two sets of defaults must agree.
  Till till{.business_id = business_id,
            .token = std::move(token),
            .till_name = next_till_name(db, business_id),
            .last_seen_at = format_utc(utc_now())};
  db.execute("INSERT INTO tills (business_id, token, till_name, last_seen_at) VALUES (?, ?, ?, ?)", till.business_id,
             till.token, till.till_name, till.last_seen_at);
  // Must directly follow the INSERT, since another insert on this session would change the answer.
  till.id = db.last_insert_rowid();
  return till;
}

}  // namespace

bool is_print_mode(std::string_view mode) { return std::ranges::find(PRINT_MODES, mode) != PRINT_MODES.end(); }

std::string_view print_mode(const std::optional<Till>& till) {
  if (!till || !is_print_mode(till->print_mode)) return PRINT_MODE_INSTALL;
  // Returns the entry of PRINT_MODES, not the till's own string, so the view stays valid after the
  // till is gone.
  return *std::ranges::find(PRINT_MODES, std::string_view(till->print_mode));
}

std::optional<Till> current_till(db::Session& db, const web::Request& request, std::int64_t business_id) {
  const auto token = request.cookie(std::string(TILL_COOKIE_NAME));
  if (!token || token->empty()) return std::nullopt;
  return db::first_of(db::rows_of<Till>(db, till_from_row, std::string(kTillColumns) + "WHERE token = ? AND business_id = ?",
                                        *token, business_id));
}

std::string next_till_name(db::Session& db, std::int64_t business_id) {
  const auto count = db.scalar_int64("SELECT COUNT(*) FROM tills WHERE business_id = ?", business_id).value_or(0);
  return "Till " + std::to_string(count + 1);
}

void recognise_till(web::Request& request, web::Response& response, std::int64_t business_id) {
  auto& db = request.db();
  if (auto till = current_till(db, request, business_id)) {
    touch(db, *till);
    send_till_cookie(response, request, till->token);
    return;
  }
  // A free token already in the cookie is sent again, so repeated page views before the first sale
  // keep the same one.
  send_till_cookie(response, request, free_cookie_token(db, request).value_or(new_token()));
}

Till ensure_till(db::Session& db, const web::Request& request, std::int64_t business_id) {
  // Looking for the till, testing the token, counting for the name and inserting belong in one
  // write transaction; otherwise another request could add a till between the reads and the
  // insert.
  if (db.transaction_mode() != db::TxMode::Write) throw std::logic_error("a till is written in a write transaction");
  if (auto till = current_till(db, request, business_id)) return std::move(*till);
  return create_till(db, business_id, free_cookie_token(db, request).value_or(new_token()));
}

void send_till_cookie(web::Response& response, const web::Request& request, std::string_view token) {
  web::set_secure_cookie(response, request, std::string(TILL_COOKIE_NAME), std::string(token), true,
                         TILL_COOKIE_MAX_AGE);
}

void touch(db::Session& db, Till& till) {
  const auto now = utc_now();
  // Returns before the request's read is disturbed, so a page view within 15 minutes of the last
  // touch costs no write.
  if (seen_recently(till, now)) return;
  till.last_seen_at = format_utc(now);
  // The request's read must end before `begin` can start a write transaction. The object lives to
  // the end of the function, past the commit.
  const db::TransactionPause read_ended(db);
  db.begin(db::TxMode::Write);
  db.execute("UPDATE tills SET last_seen_at = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", till.last_seen_at,
             till.id);
  db.commit();
}

std::vector<Till> business_tills(db::Session& db, std::int64_t business_id) {
  return db::rows_of<Till>(db, till_from_row, std::string(kTillColumns) + "WHERE business_id = ? ORDER BY id",
                           business_id);
}

std::optional<Till> find_till(db::Session& db, std::int64_t business_id, std::int64_t till_id) {
  return db::first_of(db::rows_of<Till>(db, till_from_row, std::string(kTillColumns) + "WHERE id = ? AND business_id = ?",
                                        till_id, business_id));
}

// Leaves the token and last-seen time alone. The id and the business must both match; otherwise no
// row changes, and the caller is not told. The print mode is not tested here: `print_mode` treats
// an unknown one as "install".
void update_till(db::Session& db, const Till& till) {
  db.execute("UPDATE tills SET till_name = ?, print_mode = ?, printer_host = ?, printer_port = ?, "
             "updated_at = CURRENT_TIMESTAMP WHERE id = ? AND business_id = ?",
             till.till_name, till.print_mode, till.printer_host, till.printer_port, till.id, till.business_id);
}

}  // namespace tavrio::printing

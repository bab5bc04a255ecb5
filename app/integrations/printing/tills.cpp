#include "app/integrations/printing/tills.hpp"

#include <algorithm>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/db/rows.hpp"
#include "app/db/session.hpp"
#include "app/web/http.hpp"

namespace tavrio::printing {

namespace {

constexpr std::size_t kTokenBytes = 24;
constexpr const char* kTillColumns =
    "SELECT id, business_id, token, till_name, print_mode, printer_host, printer_port, last_seen_at FROM tills ";

Till till_from_row(const db::Query& row) {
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
  return seen && now - *seen < SEEN_REFRESH;
}

void send_till_cookie(web::Response& response, const web::Request& request, const Till& till) {
  web::set_secure_cookie(response, request, std::string(TILL_COOKIE_NAME), till.token, true, TILL_COOKIE_MAX_AGE);
}

Till create_till(db::Session& db, std::int64_t business_id) {
  Till till{.business_id = business_id,
            .token = crypto::base64url_encode(crypto::random_bytes(kTokenBytes)),
            .till_name = next_till_name(db, business_id),
            .last_seen_at = format_utc(utc_now())};
  db.execute("INSERT INTO tills (business_id, token, till_name, last_seen_at) VALUES (?, ?, ?, ?)", till.business_id,
             till.token, till.till_name, till.last_seen_at);
  till.id = db.last_insert_rowid();
  return till;
}

}  // namespace

bool is_print_mode(std::string_view mode) { return std::ranges::find(PRINT_MODES, mode) != PRINT_MODES.end(); }

std::string_view print_mode(const std::optional<Till>& till) {
  if (!till || !is_print_mode(till->print_mode)) return PRINT_MODE_INSTALL;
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

Till ensure_till(web::Request& request, web::Response& response, std::int64_t business_id) {
  auto& db = request.db();
  auto till = current_till(db, request, business_id);
  if (till) {
    touch(db, *till);
  } else {
    const db::TransactionPause read_ended(db);
    db.begin(db::TxMode::Write);
    till = create_till(db, business_id);
    db.commit();
  }
  send_till_cookie(response, request, *till);
  return std::move(*till);
}

void touch(db::Session& db, Till& till) {
  const auto now = utc_now();
  if (seen_recently(till, now)) return;
  till.last_seen_at = format_utc(now);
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

void update_till(db::Session& db, const Till& till) {
  db.execute("UPDATE tills SET till_name = ?, print_mode = ?, printer_host = ?, printer_port = ?, "
             "updated_at = CURRENT_TIMESTAMP WHERE id = ? AND business_id = ?",
             till.till_name, till.print_mode, till.printer_host, till.printer_port, till.id, till.business_id);
}

}  // namespace tavrio::printing

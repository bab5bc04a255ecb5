#include "app/core/access/security.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/crypto.hpp"
#include "app/base/log.hpp"
#include "app/base/phone.hpp"
#include "app/base/text.hpp"
#include "app/config.hpp"
#include "app/core/access/user_rows.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/db/session.hpp"
#include "app/integrations/gdrive/keyring.hpp"

namespace tavrio {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackAddresses = {"localhost", "::1", "127.0.0.1"};

// The headers of every answer: the browser takes a body only as the type it is sent as; no page of another site
// may show ours in a frame, while our own pages may (the till prints a receipt by loading its page into a frame of
// the sale screen): X-Frame-Options for older browsers, and of a content security policy only the framing
// directive, since the page scripts have not been reviewed for a full policy yet; and a link followed from a page
// tells only pages of this site where it came from.
constexpr std::array<std::pair<const char*, const char*>, 4> kBaselineHeaders = {{
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
    {"Referrer-Policy", "same-origin"},
}};
// A page for a signed-in user shows the business's own figures: no browser or proxy may keep a copy of it for
// the next person at a shared till, or for the Back button after sign-out.
constexpr const char* kSignedInCacheControl = "no-store";

const std::shared_ptr<log::Logger>& security_log() {
  static const auto logger = log::get("tavrio.security");
  return logger;
}

bool is_loopback(std::string_view address) {
  return std::find(kLoopbackAddresses.begin(), kLoopbackAddresses.end(), address) != kLoopbackAddresses.end();
}

std::string now_text() { return format_utc(utc_now()); }

// A sign-in's own commit: what it wrote is kept, and the request's session goes on in a new transaction of
// the same kind. A session that only reads writes in a short write transaction of its own (a read
// transaction is never upgraded).
template <class F>
void write_and_commit(db::Session& db, F&& write) {
  if (db.transaction_mode() == db::TxMode::Read) {
    const db::TransactionPause outside_the_read(db);
    db.begin(db::TxMode::Write);
    write();
    db.commit();
    return;
  }
  if (!db.in_transaction()) db.begin(db::TxMode::Write);
  write();
  db.commit_and_continue();
}

struct SessionRow {
  std::int64_t id;
  std::int64_t user_id;
  std::string expires_at;
  std::optional<std::string> last_seen_at;
};

struct SessionOfUser {
  SessionRow session;
  User user;
};

// The session the token names with its user, read together: every signed-in request asks.
std::optional<SessionOfUser> find_session(db::Session& db, const std::string& token) {
  static const auto sql = "SELECT sessions.id, sessions.user_id, sessions.expires_at, sessions.last_seen_at, " +
                          user_columns("users") +
                          " FROM sessions JOIN users ON users.id = sessions.user_id WHERE sessions.token = ?";
  auto q = db.query(sql, token);
  if (!q.next()) return std::nullopt;
  return SessionOfUser{SessionRow{q.int64(0), q.int64(1), q.text(2), q.optional_text(3)}, user_from_row(q, 4)};
}

bool is_past(const std::string& instant_text, UtcTime now) {
  const auto instant = parse_utc(instant_text);
  return !instant || *instant <= now;  // an unreadable expiry counts as expired
}

void touch_session(db::Session& db, const SessionRow& session, UtcTime now) {
  if (session.last_seen_at) {
    const auto seen = parse_utc(*session.last_seen_at);
    if (seen && now - *seen < SESSION_SEEN_REFRESH) return;
  }
  const auto touch = [&] {
    db.execute("UPDATE sessions SET last_seen_at = ? WHERE id = ?", format_utc(now), session.id);
  };
  try {
    if (db.transaction_mode() == db::TxMode::Write) {
      // A writing request commits once at the end: the touch goes with it, never committing its work early.
      auto savepoint = db.savepoint();
      touch();
      savepoint.release();
    } else {
      write_and_commit(db, touch);
    }
  } catch (const std::exception&) {
    security_log()->debug("Could not update last_seen_at for session {}", session.id);
  }
}

// The user the request's session cookie names, or nothing.
std::optional<User> resolve_session(web::Request& request) {
  const auto token = request.cookie(SESSION_COOKIE_NAME);
  if (!token || token->empty()) return std::nullopt;
  auto& db = request.db();
  auto found = find_session(db, *token);
  if (!found) return std::nullopt;
  const auto now = utc_now();
  if (is_past(found->session.expires_at, now)) return std::nullopt;
  if (!found->user.is_active) return std::nullopt;
  touch_session(db, found->session, now);
  return std::move(found->user);
}

std::optional<std::string> submitted_csrf_token(const web::Request& request) {
  const auto header = request.header(CSRF_HEADER_NAME);
  if (!header.empty()) return header;
  const auto type = ascii_lower(request.header("Content-Type"));
  if (type.find("application/x-www-form-urlencoded") == std::string::npos &&
      type.find("multipart/form-data") == std::string::npos) {
    return std::nullopt;
  }
  return web::first_value(request.form(), CSRF_FORM_FIELD);
}

}  // namespace

bool is_password_change_exempt(std::string_view path) { return path == PASSWORD_CHANGE_PATH || path == "/logout"; }

std::optional<User> find_user_by_login(db::Session& db, std::string_view identifier) {
  const std::string trimmed(trim(identifier));
  if (const auto phone = normalize_phone(trimmed)) {
    const auto national = phone->substr(4);
    for (const auto& form : phone_lookup_forms(national)) {
      if (auto user = load_user_where(db, "phone = ?", form)) return user;
    }
  }
  return load_user_where(db, "username = ?", trimmed);
}

bool is_locked_out(const User& user) { return user.locked_until && !is_past(*user.locked_until, utc_now()); }

bool is_locked_now(db::Session& db, std::int64_t user_id) {
  const auto locked_until = db.scalar_text("SELECT locked_until FROM users WHERE id = ?", user_id);
  return locked_until && !is_past(*locked_until, utc_now());
}

void register_failed_login(db::Session& db, const User& user) {
  int attempts = 0;
  bool locks = false;
  // Counted in the statement itself, so that two failures at once both count.
  write_and_commit(db, [&] {
    const auto lock_until = format_utc(utc_now() + std::chrono::minutes(LOCKOUT_MINUTES));
    auto q = db.query(
        "UPDATE users SET failed_login_attempts = failed_login_attempts + 1, "
        "locked_until = CASE WHEN failed_login_attempts + 1 >= ? THEN ? ELSE locked_until END, updated_at = ? "
        "WHERE id = ? RETURNING failed_login_attempts",
        MAX_FAILED_LOGIN_ATTEMPTS, lock_until, now_text(), user.id);
    attempts = q.next() ? static_cast<int>(q.int64(0)) : user.failed_login_attempts + 1;
    while (q.next()) {
    }
    locks = attempts >= MAX_FAILED_LOGIN_ATTEMPTS;
  });
  security_log()->warn("Failed login for username={} (attempt {} of {}){}", user.username, attempts,
                       MAX_FAILED_LOGIN_ATTEMPTS, locks ? " — account now locked" : "");
}

bool register_successful_login(db::Session& db, const User& user,
                               const std::optional<keyring::PreparedSlot>& backup_slot) {
  bool registered = false;
  write_and_commit(db, [&] {
    if (is_locked_now(db, user.id)) return;
    db.execute("UPDATE users SET failed_login_attempts = 0, locked_until = NULL, last_login_at = ?, updated_at = ? "
               "WHERE id = ?",
               now_text(), now_text(), user.id);
    if (backup_slot) store_backup_slot(db, *backup_slot);
    registered = true;
  });
  return registered;
}

std::optional<keyring::PreparedSlot> prepare_backup_slot(const User& user, const std::string& password) {
  try {
    return keyring::prepare_password_slot(user.id, user.username, password);
  } catch (const std::exception&) {
    security_log()->error("Could not refresh the backup slot for {}\n{}", user.username,
                          log::describe_exception(std::current_exception()));
    return std::nullopt;
  }
}

void store_backup_slot(db::Session& db, const keyring::PreparedSlot& slot) {
  try {
    auto savepoint = db.savepoint();
    keyring::store_password_slot(db, slot);
    savepoint.release();
  } catch (const std::exception&) {
    security_log()->error("Could not refresh the backup slot for {}\n{}", slot.slot.username,
                          log::describe_exception(std::current_exception()));
  }
}

void remember_backup_slot(db::Session& db, const User& user, const std::string& password) {
  if (const auto slot = prepare_backup_slot(user, password)) store_backup_slot(db, *slot);
}

std::string create_session(db::Session& db, const User& user, const std::string& client_address,
                           const std::string& user_agent) {
  const auto token = crypto::base64url_encode(crypto::random_bytes(32));
  const auto now = utc_now();
  const auto expires = now + std::chrono::minutes(settings().SESSION_LIFETIME_MINUTES);
  write_and_commit(db, [&] {
    db.execute("INSERT INTO sessions (user_id, token, expires_at, ip_address, user_agent, last_seen_at) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               user.id, token, format_utc(expires), client_address,
               user_agent.empty() ? std::nullopt : std::optional(user_agent), format_utc(now));
  });
  return token;
}

const User& require_password_change_complete(const web::Request& request, const User& user) {
  if (user.must_change_password && !is_password_change_exempt(request.path)) {
    throw HttpError(303, "You must change your temporary password before continuing.",
                    {{"Location", PASSWORD_CHANGE_PATH}});
  }
  return user;
}

namespace {

// The user the session cookie names, resolved by the request's first asker and kept on its marker for the rest of
// the request: the module switch guard, the permission guard, the handler and the page frame all ask, and resolving
// the cookie each time cost more than a page's own queries.
std::shared_ptr<const User> request_user(web::Request& request) {
  auto& marker = request.user_marker;
  if (!marker.resolved) {
    auto user = resolve_session(request);
    marker = {true, user ? std::make_shared<const User>(std::move(*user)) : nullptr};
  }
  return marker.user;
}

}  // namespace

User get_current_user(web::Request& request) {
  const auto user = request_user(request);
  if (!user) throw HttpError(401, "Not authenticated");
  return require_password_change_complete(request, *user);
}

std::optional<User> get_current_user_optional(web::Request& request) {
  const auto user = request_user(request);
  if (!user) return std::nullopt;
  return require_password_change_complete(request, *user);
}

void signed_in(web::Request& request) { (void)get_current_user(request); }

std::optional<std::string> forwarded_client_address(const web::Request& request) {
  const auto entries = web::header_entries(request, "X-Forwarded-For");
  if (entries.empty() || entries.back().empty()) return std::nullopt;
  return entries.back();
}

bool is_local_request(const web::Request& request) {
  if (request.remote_addr.empty() || !is_loopback(request.remote_addr)) return false;
  const auto forwarded = forwarded_client_address(request);
  if (!forwarded || !sharing::trusts_proxy_headers()) return true;
  return is_loopback(*forwarded);
}

std::string client_rate_limit_key(const web::Request& request) {
  if (sharing::trusts_proxy_headers()) {
    if (auto forwarded = forwarded_client_address(request)) return *forwarded;
  }
  return request.remote_addr.empty() ? "unknown" : request.remote_addr;
}

std::string generate_csrf_token() { return crypto::base64url_encode(crypto::random_bytes(32)); }

std::string get_or_issue_csrf_token(web::Request& request) {
  if (const auto cookie = request.cookie(CSRF_COOKIE_NAME); cookie && !cookie->empty()) return *cookie;
  if (!request.issued_csrf_token) request.issued_csrf_token = generate_csrf_token();
  return *request.issued_csrf_token;
}

void verify_csrf(web::Request& request) {
  if (request.is_safe_method()) return;
  const auto cookie = request.cookie(CSRF_COOKIE_NAME);
  const auto submitted = submitted_csrf_token(request);
  if (!cookie || cookie->empty() || !submitted || submitted->empty() ||
      !crypto::constant_time_equals(*cookie, *submitted)) {
    throw HttpError(403, "Missing or invalid CSRF token");
  }
}

web::Middleware csrf_cookie_middleware() {
  return [](web::Request& request, const web::Next& next) {
    web::Response response = next(request);
    const auto cookie = request.cookie(CSRF_COOKIE_NAME);
    if (!cookie || cookie->empty()) {
      web::set_secure_cookie(response, request, CSRF_COOKIE_NAME,
                             request.issued_csrf_token.value_or(generate_csrf_token()),
                             /*http_only=*/false);
    }
    return response;
  };
}

web::Middleware baseline_headers_middleware() {
  return [](web::Request& request, const web::Next& next) {
    web::Response response = next(request);
    for (const auto& [name, value] : kBaselineHeaders) response.set_header(name, value);
    // The user guards set the marker; a request that met none, a static file say, was answered to nobody.
    if (request.user_marker.user) response.set_header("Cache-Control", kSignedInCacheControl);
    return response;
  };
}

}  // namespace tavrio

#pragma once
// Who is signed in on a request: sessions in the `tavrio_session` cookie, the account lockout, the CSRF
// double-submit token, and the request questions other screens ask (local? secure?).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/access/tables.hpp"
#include "app/integrations/gdrive/keyring.hpp"
#include "app/web/app.hpp"

namespace tavrio {

namespace db {
class Session;
}

inline constexpr const char* SESSION_COOKIE_NAME = "tavrio_session";
inline constexpr const char* CSRF_COOKIE_NAME = "tavrio_csrf";
inline constexpr const char* CSRF_HEADER_NAME = "X-CSRF-Token";
inline constexpr const char* CSRF_FORM_FIELD = "csrf_token";
inline constexpr const char* PASSWORD_CHANGE_PATH = "/change-password";
inline constexpr int MAX_FAILED_LOGIN_ATTEMPTS = 5;
inline constexpr int LOCKOUT_MINUTES = 15;
inline constexpr std::chrono::minutes SESSION_SEEN_REFRESH{5};

// The paths a user holding a temporary password may still reach.
[[nodiscard]] bool is_password_change_exempt(std::string_view path);

// The user a username or a Ugandan phone number names, or nothing.
[[nodiscard]] std::optional<User> find_user_by_login(db::Session& db, std::string_view identifier);
[[nodiscard]] bool is_locked_out(const User& user);
// Whether the account is locked as the database holds it now, failures recorded since the user was read included.
[[nodiscard]] bool is_locked_now(db::Session& db, std::int64_t user_id);
// Both commit.
void register_failed_login(db::Session& db, const User& user);
// With the backup slot prepared from the password beforehand (see prepare_backup_slot), when there is one.
// False, with nothing changed, when failures recorded since the user was read have locked the account: of many
// guesses sent at once, a right one must not undo the lock the wrong ones set.
[[nodiscard]] bool register_successful_login(db::Session& db, const User& user,
                                             const std::optional<keyring::PreparedSlot>& backup_slot);
// Refreshes the user's wrapped copy of the backup key; never fails the caller.
void remember_backup_slot(db::Session& db, const User& user, const std::string& password);
// The slow half of that refresh (the key derivation), to run before any database lock is taken.
[[nodiscard]] std::optional<keyring::PreparedSlot> prepare_backup_slot(const User& user, const std::string& password);
// The quick half: the slot's row, in the caller's transaction; never fails the caller.
void store_backup_slot(db::Session& db, const keyring::PreparedSlot& slot);
// A new session for the user; commits. Returns the token.
[[nodiscard]] std::string create_session(db::Session& db, const User& user, const std::string& client_address,
                                         const std::string& user_agent);

// Route guards. `get_current_user` answers 401 "Not authenticated" when nobody is signed in; both send a
// user with a temporary password to "/change-password".
User get_current_user(web::Request& request);
std::optional<User> get_current_user_optional(web::Request& request);
const User& require_password_change_complete(const web::Request& request, const User& user);
// The guard form of get_current_user, for route guard lists.
void signed_in(web::Request& request);

[[nodiscard]] bool is_local_request(const web::Request& request);
[[nodiscard]] std::string client_rate_limit_key(const web::Request& request);
// The client address a trusted proxy forwarded: the entry it appended, the rightmost one.
[[nodiscard]] std::optional<std::string> forwarded_client_address(const web::Request& request);

[[nodiscard]] std::string generate_csrf_token();
// The request's CSRF cookie, or a new token issued for this answer (the cookie layer sets it).
[[nodiscard]] std::string get_or_issue_csrf_token(web::Request& request);
// Router guard: any method but GET, HEAD and OPTIONS must echo the cookie's token.
void verify_csrf(web::Request& request);
// Request layer: gives a browser without a CSRF cookie one on its first answer.
[[nodiscard]] web::Middleware csrf_cookie_middleware();

// Request layer: the headers every answer carries (no type sniffing, no framing, the address sent only within
// this site), and on an answer to a signed-in user "Cache-Control: no-store". Answers nobody signed in to, the
// static files among them, keep their own caching.
[[nodiscard]] web::Middleware baseline_headers_middleware();

}  // namespace tavrio

#include "app/core/screens/routes_auth.hpp"

#include <optional>
#include <utility>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/config.hpp"
#include "app/core/access/passwords.hpp"
#include "app/core/access/rate_limiter.hpp"
#include "app/core/access/security.hpp"
#include "app/core/audit/audit_trail.hpp"
#include "app/core/setup/setup_wizard.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"
#include "app/web/limits.hpp"

namespace tavrio {

namespace {

constexpr const char* kInvalidLogin = "Invalid username/phone or password.";
constexpr const char* kLockedLogin = "This account is locked. Try again in 15 minutes.";
constexpr const char* kTooManyLogins = "Too many login attempts. Try again shortly.";
constexpr const char* kWrongCurrentPassword = "The current password is not correct.";

using web::form_text;

web::Response login_page(web::Request& request, nlohmann::json context, int status = 200) {
  context["title"] = "Sign in";
  return templates()->render(request, "auth/login.html", std::move(context), status);
}

// The first sign-in page after the setup wizard names the owner's new username, once, to the browser that made it.
nlohmann::json with_setup_handover(web::Request& request, nlohmann::json context) {
  const auto username = request.session.get(setup::SETUP_OWNER_USERNAME_KEY);
  if (!username || !username->is_string()) return context;
  request.session.erase(setup::SETUP_OWNER_USERNAME_KEY);
  const auto name = username->get<std::string>();
  context["notice"] = "Setup is complete. Sign in as " + name + ".";
  context["username"] = name;
  return context;
}

web::Response login_failed(web::Request& request, const std::string& error, const std::string& username) {
  return login_page(request, {{"error", error}, {"username", username}});
}

web::Response change_password_page(web::Request& request, const User& user, std::optional<std::string> error,
                                   int status) {
  nlohmann::json context = {{"title", "Change password"},
                            {"csrf_token", get_or_issue_csrf_token(request)},
                            {"must_change_password", user.must_change_password},
                            {"min_length", settings().MIN_PASSWORD_LENGTH}};
  if (error) context["error"] = *error;
  return templates()->render(request, "auth/change_password.html", std::move(context), status);
}

// The account a sign-in names, read outside the request's write transaction so that no lock is held
// while the password is checked.
std::optional<User> look_up_account(web::Request& request, const std::string& identifier) {
  db::Session lookup(request.engine());
  lookup.begin(db::TxMode::Read);
  return find_user_by_login(lookup, identifier);
}

// What a sign-in's hashing slot found: whether the password is right and, for a right password on an account
// that is not locked, the backup slot prepared from it.
struct PasswordCheck {
  bool right = false;
  std::optional<keyring::PreparedSlot> backup_slot;
};

// Counts a password check against its client's sign-in limit: over the limit, 429 before anything is looked at.
void count_password_check(const web::Request& request) {
  if (!login_rate_limiter().check(client_rate_limit_key(request))) throw HttpError(429, kTooManyLogins);
}

web::Response sign_in(web::Request& request) {
  count_password_check(request);
  const auto identifier = form_text(request, "username");
  const auto password = form_text(request, "password");
  const auto user = look_up_account(request, identifier);
  if (!user || !user->is_active) {
    with_hashing_slot([&] { verify_absent_user(password); });
    return login_failed(request, kInvalidLogin, identifier);
  }
  const bool locked = is_locked_out(*user);
  // One slot for the password and, when it is right, the backup slot's key derivation (slow too, and done before
  // the write lock is taken): a password once confirmed is not refused for want of a second slot.
  const auto check = with_hashing_slot([&] {
    const bool right = verify_password(password, user->password_hash);
    return PasswordCheck{.right = right,
                         .backup_slot = right && !locked ? prepare_backup_slot(*user, password) : std::nullopt};
  });
  // While locked, right and wrong passwords get the same answer and neither counts: a different answer
  // would tell a guesser that the password is right.
  if (locked) return login_failed(request, kLockedLogin, identifier);
  if (!check.right) {
    register_failed_login(request.db(), *user);
    return login_failed(request, kInvalidLogin, identifier);
  }
  if (!register_successful_login(request.db(), *user, check.backup_slot)) {
    return login_failed(request, kLockedLogin, identifier);
  }
  const auto token = create_session(request.db(), *user, request.remote_addr, request.header("User-Agent"));
  auto response = web::Response::redirect(user->must_change_password ? PASSWORD_CHANGE_PATH : "/dashboard");
  web::set_secure_cookie(response, request, SESSION_COOKIE_NAME, token, /*http_only=*/true);
  return response;
}

// Why a new password cannot be taken, or nothing.
std::optional<std::string> new_password_refusal(const std::string& wanted, const std::string& confirmation) {
  if (wanted != confirmation) return "The new passwords do not match.";
  return validate_password(wanted);
}

// A new password ready to save: its hash and the backup slot prepared from it.
struct NewPassword {
  std::string hash;
  std::optional<keyring::PreparedSlot> backup_slot;
};

// The current password is checked as a sign-in's is: under the same limit per client, a wrong one counted against
// the account, and none at all accepted while the account is locked.
web::Response change_password(web::Request& request) {
  const auto user = get_current_user(request);
  count_password_check(request);
  const auto current = form_text(request, "current_password");
  const auto wanted = form_text(request, "new_password");
  const auto confirmation = form_text(request, "confirm_password");
  if (is_locked_out(user)) return change_password_page(request, user, kLockedLogin, 400);

  const auto refusal = new_password_refusal(wanted, confirmation);
  auto& db = request.db();
  bool current_is_right = false;
  std::optional<NewPassword> replacement;
  {
    // The checks hash twice: the request's write lock is given up meanwhile and taken again to save.
    const db::TransactionPause unlocked(db);
    current_is_right = with_hashing_slot([&] { return verify_password(current, user.password_hash); });
    if (current_is_right && !refusal) {
      replacement = with_hashing_slot(
          [&] { return NewPassword{.hash = hash_password(wanted), .backup_slot = prepare_backup_slot(user, wanted)}; });
    }
  }
  if (!current_is_right) {
    register_failed_login(db, user);  // commits, and goes on in the write transaction
    return change_password_page(request, user, kWrongCurrentPassword, 400);
  }
  if (refusal) return change_password_page(request, user, refusal, 400);
  // Wrong guesses sent alongside this one may have locked the account since it was read.
  if (is_locked_now(db, user.id)) return change_password_page(request, user, kLockedLogin, 400);
  db.execute("UPDATE users SET password_hash = ?, must_change_password = 0, failed_login_attempts = 0, "
             "locked_until = NULL, updated_at = ? WHERE id = ?",
             replacement->hash, format_utc(utc_now()), user.id);
  if (replacement->backup_slot) store_backup_slot(db, *replacement->backup_slot);
  _audit(db, "users", user.id, "update", nlohmann::json{{"password", {"***", "***"}}}, user.id);
  db.commit();
  return web::Response::redirect("/dashboard");
}

web::Response sign_out(web::Request& request) {
  if (const auto token = request.cookie(SESSION_COOKIE_NAME); token && !token->empty()) {
    auto& db = request.db();
    db.execute("DELETE FROM sessions WHERE token = ?", *token);
    db.commit();
  }
  auto response = web::Response::redirect("/login");
  web::set_secure_cookie(response, request, SESSION_COOKIE_NAME, "", /*http_only=*/true, /*max_age=*/0);
  return response;
}

}  // namespace

web::Router auth_router() {
  web::Router router;
  router.get("/login", [](web::Request& request) {
    if (get_current_user_optional(request)) return web::Response::redirect("/dashboard");
    return login_page(request, with_setup_handover(request, {{"csrf_token", get_or_issue_csrf_token(request)}}));
  });
  router.post("/login", sign_in).body_limit(web::limits::kSmallFormBodyBytes);
  router.get("/forgot-password", [](web::Request& request) {
    return templates()->render(request, "auth/forgot_password.html", {{"title", "Forgotten password"}});
  });
  router.get("/change-password", [](web::Request& request) {
    const auto user = get_current_user(request);
    return change_password_page(request, user, std::nullopt, 200);
  });
  router.post("/change-password", change_password).body_limit(web::limits::kSmallFormBodyBytes);
  router.post("/logout", sign_out).body_limit(web::limits::kSmallFormBodyBytes);
  return router;
}

}  // namespace tavrio

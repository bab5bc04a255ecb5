/*
 * Redirects the root address by the session cookie: a token that matches a live session of an
 * active user leads to the dashboard, otherwise to the login page.
 */
#include "app/core/root.hpp"

#include "app/core/clock.hpp"
#include "app/db/session.hpp"

namespace tavrio {

std::optional<std::int64_t> signed_in_user_id(web::Request& request) {
  const auto token = request.cookie(SESSION_TOKEN_COOKIE);
  // A cookie with no text counts as no cookie and costs no query.
  if (!token || token->empty()) return std::nullopt;
  return request.db().scalar_int64(
      "SELECT s.user_id FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE s.token = ? AND s.expires_at > ? AND u.is_active = 1",
      *token, format_utc(utc_now()));
}

web::Router root_router() {
  web::Router router;
  router.get("/", [](web::Request& request) {
    return web::Response::redirect(signed_in_user_id(request) ? "/dashboard" : "/login");
  });
  return router;
}

}  // namespace tavrio

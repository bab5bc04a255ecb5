/*
 * Each handler here takes the signed-in person from the request, works on that person's inbox or
 * preferences through the request's session, and answers with a rendered template or a redirect.
 * The handlers that change something end in committed_redirect, the one place here that commits,
 * so an operation that throws never reaches the commit. routes() ties the handlers to their paths.
 */
#include "app/core/notifications/routes.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/core/notifications/inbox.hpp"
#include "app/core/notifications/inbox_screens.hpp"
#include "app/core/screens/routes_maintenance.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/db/session.hpp"

namespace tavrio::notifications {

namespace {

using nlohmann::json;

// The full path with the mount prefix, as a redirect needs it; the router below knows the same
// page as "/preferences".
constexpr std::string_view kPreferencesPath = "/notifications/preferences";
constexpr std::string_view kDefaultSnooze = "tomorrow";
// The values of a ticked `in_app` box.
constexpr std::array<std::string_view, 4> kTicked = {"1", "true", "on", "yes"};

// has_unread is taken from the number itself, because unread_count carries only the label made
// from it.
json unread_json(std::int64_t count) { return {{"unread_count", count_label(count)}, {"has_unread", count > 0}}; }

// The person's kept inbox, drawn with the form token of the request's session.
std::shared_ptr<const InboxScreens> screens_of(web::Request& request, std::int64_t user_id) {
  return inbox_screens(request.db(), templates()->engine(), user_id, get_or_issue_csrf_token(request));
}

// What the inbox page shows.
json inbox_context(web::Request& request, std::int64_t user_id) {
  // The count and the rows come from the same kept object, so the number shown belongs to the rows
  // beside it.
  const auto screens = screens_of(request, user_id);
  auto context = unread_json(screens->unread_count);
  context["inbox_rows"] = screens->rows_html;
  context["snoozed_rows"] = screens->snoozed_html;
  context["has_snoozed"] = screens->has_snoozed;
  context["csrf_token"] = get_or_issue_csrf_token(request);
  return context;
}

// What the bell's dropdown shows: the inbox's rows by their headlines, without the snoozed ones.
json dropdown_context(web::Request& request, std::int64_t user_id) {
  const auto screens = screens_of(request, user_id);
  auto context = unread_json(screens->unread_count);
  context["dropdown_rows"] = screens->dropdown_rows_html;
  context["csrf_token"] = get_or_issue_csrf_token(request);
  return context;
}

// A refusal of the inbox operations as the request's failure: a row that is not the person's is not found, any
// other refusal a bad request. Nothing is committed.
template <class Work>
auto answering_refusals(Work work) {
  // `return work()` also compiles for work that returns nothing, so one wrapper serves every
  // operation. Plain auto hands a result back by value, and exceptions of other kinds pass through
  // unchanged.
  try {
    return work();
  } catch (const NotificationNotFound& refusal) {
    throw HttpError(404, refusal.what());
  } catch (const ValueError& refusal) {
    throw BusinessRuleError(refusal.what());
  }
}

// Usable only in handlers whose route has a notification_id segment.
std::int64_t notification_id(const web::Request& request) { return web::path_int(request, "notification_id"); }

web::Response committed_redirect(web::Request& request, std::string_view location) {
  // Committed before the redirect is built, so a commit that throws is not answered as a success.
  request.db().commit();
  return web::Response::redirect(std::string(location));
}

web::Response inbox_page(web::Request& request) {
  const auto user = get_current_user(request);
  auto context = inbox_context(request, user.id);
  context["title"] = "Notifications";
  return templates()->render(request, "notifications/index.html", std::move(context));
}

web::Response bell(web::Request& request) {
  const auto user = get_current_user(request);
  // Asks for the count alone, without fetching the inbox screens as the page and the dropdown do.
  return templates()->render(request, "notifications/_bell.html", unread_json(unread_count(request.db(), user.id)));
}

web::Response dropdown(web::Request& request) {
  const auto user = get_current_user(request);
  return templates()->render(request, "notifications/_dropdown.html", dropdown_context(request, user.id));
}

web::Response read(web::Request& request) {
  const auto user = get_current_user(request);
  // A refusal leaves by exception here, before the commit on the next line.
  answering_refusals([&] { return mark_read(request.db(), notification_id(request), user.id); });
  return committed_redirect(request, INBOX_PATH);
}

web::Response open_row(web::Request& request) {
  const auto user = get_current_user(request);
  // The operation itself answers where to go, and the redirect follows once its changes are
  // committed.
  const auto target = answering_refusals(
      [&] { return open_notification(request.db(), notification_id(request), user.id); });
  return committed_redirect(request, target);
}

web::Response snooze_row(web::Request& request) {
  const auto user = get_current_user(request);
  // Only a missing `until` takes the default; whether a given choice is acceptable is left to
  // snooze, whose ValueError becomes a bad request.
  const auto choice = web::first_value(request.form(), "until").value_or(std::string(kDefaultSnooze));
  answering_refusals([&] { return snooze(request.db(), notification_id(request), user.id, choice); });
  return committed_redirect(request, INBOX_PATH);
}

web::Response read_all(web::Request& request) {
  const auto user = get_current_user(request);
  // Names no single row, so there is no "not found" to translate.
  mark_all_read(request.db(), user.id);
  return committed_redirect(request, INBOX_PATH);
}

web::Response preferences_page(web::Request& request) {
  const auto user = get_current_user(request);
  const auto chosen = preferences(request.db(), user);
  auto types = json::array();
  auto by_type = json::object();
  for (const auto& type : NOTIFICATION_TYPES) {
    const auto pref = chosen.find(type.key);
    // A type the person never chose for counts as on; a stored choice overrides that.
    const bool on = pref == chosen.end() || pref->second.in_app;
    types.push_back({{"key", type.key}, {"label", type.label}, {"in_app", on}});
    // Holds stored choices only, while `types` lists every type with the default already applied.
    if (pref != chosen.end()) by_type[std::string(type.key)] = {{"in_app", pref->second.in_app}};
  }
  return templates()->render(request, "notifications/preferences.html",
                             {{"title", "Notification preferences"},
                              {"notification_types", std::move(types)},
                              {"preferences", std::move(by_type)},
                              {"csrf_token", get_or_issue_csrf_token(request)}});
}

// `in_app` is a checkbox: posted with a true value it switches the type on, left out it switches the type off.
web::Response save_preference(web::Request& request) {
  const auto user = get_current_user(request);
  const auto type = request.path_params.at("notification_type");
  const auto value = web::first_value(request.form(), "in_app");
  // The match is exact, case included: "on" switches the type on, while "ON", "0" or no value
  // switches it off.
  const bool in_app = value && std::ranges::find(kTicked, *value) != kTicked.end();
  try {
    (void)set_preference(request.db(), user, type, in_app);
  } catch (const ValueError& refusal) {
    // Not found, where the inbox operations answer a bad request, because the refused type is part
    // of the path.
    throw HttpError(404, refusal.what());
  }
  return committed_redirect(request, kPreferencesPath);
}

}  // namespace

web::Router routes() {
  web::Router router;
  router.get("/", inbox_page);
  router.get("/bell", bell);
  router.get("/dropdown", dropdown);
  router.get("/preferences", preferences_page);
  router.get("/search", workspace_search);
  router.post("/read-all", read_all);
  router.post("/preferences/{notification_type}", save_preference);
  // The int kind keeps "/preferences/read" for the route above, as "preferences" is not a number.
  router.post("/{notification_id:int}/read", read);
  router.post("/{notification_id:int}/open", open_row);
  router.post("/{notification_id:int}/snooze", snooze_row);
  return router;
}

}  // namespace tavrio::notifications

/*
 * Builds the settings screens for listing and ending sign-ins and for network sharing with its
 * quiet hours. Each handler asks for its permission before it reads or changes anything: user
 * management for sessions, settings for sharing. The session handlers work through the request's
 * database session, limited to the actor's business, and commit before they log. The sharing
 * handlers load and save whole settings values instead, and both forms return to the same page
 * with a saved flag. That page combines the stored choices with the addresses obtained from the
 * source given to the router.
 */
#include "app/core/screens/routes_devices.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/base/clock.hpp"
#include "app/base/errors.hpp"
#include "app/base/json_values.hpp"
#include "app/base/log.hpp"
#include "app/core/access/devices.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/maintenance/host_check.hpp"
#include "app/core/maintenance/quiet_hours.hpp"
#include "app/core/output/qr_svg.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/shown_time.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

using nlohmann::json;

constexpr const char* kSessionsPath = "/core/sessions";
constexpr const char* kSharingPath = "/core/sharing";
constexpr const char* kSavedSharingPath = "/core/sharing?saved=1";
constexpr const char* kLoginPath = "/login";
// A switch counts as on when its field holds exactly this text; a missing field or another value
// such as "on" reads as off.
constexpr const char* kYes = "yes";
constexpr int kHoursOfTheDay = 24;

// The logger is looked up on the first call and the same shared pointer is returned afterwards.
const std::shared_ptr<log::Logger>& devices_log() {
  static const auto logger = log::get("tavrio.security");
  return logger;
}

// Gives the token that lets the device functions tell this browser's session from the others;
// without the cookie it is an empty string.
std::string own_session_token(const web::Request& request) {
  return request.cookie(SESSION_COOKIE_NAME).value_or("");
}

// ---- Signed-in devices

json device_rows(const std::vector<SignedInDevice>& devices) {
  // Starting from an explicit array keeps the result a list when there are no devices, so the
  // template gets [] and not null.
  auto rows = json::array();
  for (const auto& device : devices) {
    rows.push_back({{"id", device.id},
                    {"person", device.person},
                    {"username", device.username},
                    {"device", device.device},
                    {"address", device.address},
                    {"signed_in_at", shown_time(device.signed_in_at)},
                    {"last_seen_at", device.last_seen_at ? shown_time(*device.last_seen_at) : "—"},
                    {"expires_at", shown_time(device.expires_at)},
                    {"is_this_device", device.is_this_device},
                    {"revoke_url", std::string(kSessionsPath) + "/" + std::to_string(device.id) + "/revoke"}});
  }
  return rows;
}

web::Response sessions_list(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  // Set to 1 by the redirect after a single sign-out; when absent it is 0 and the page is told not
  // to show the message.
  const auto revoked = web::query_int(request, "revoked", 0);
  const auto devices = signed_in_devices(request.db(), actor.business_id, own_session_token(request), utc_now());
  return templates()->render(request, "settings/sessions.html",
                            {{"title", "Signed in"},
                             {"sessions", device_rows(devices)},
                             {"revoked", revoked},
                             {"revoked_shown", revoked != 0},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response session_revoke(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  const auto session_id = web::path_int(request, "session_id");
  auto& db = request.db();
  // The business id goes along with the session id because the id comes from the URL and could
  // name a session elsewhere. An unknown session ends in a 404 before the commit.
  const auto outcome = sign_out_device(db, actor.business_id, session_id, own_session_token(request));
  if (outcome == SignOut::NoSuchSession) throw HttpError(404, "Not Found");
  // Committing first means the log line and the redirect speak of a sign-out that has already been
  // saved.
  db.commit();
  devices_log()->info("Session {} signed out by {}", session_id, actor.username);
  // Signing out this very browser leaves it signed out: the sign-in page, not a list it may no longer see.
  return web::Response::redirect(outcome == SignOut::ThisDevice ? kLoginPath : "/core/sessions?revoked=1");
}

web::Response sessions_revoke_all(web::Request& request) {
  const auto actor = require_permission(request, MANAGE_USERS_PERMISSION);
  auto& db = request.db();
  const auto count = sign_out_every_device(db, actor.business_id);
  db.commit();
  devices_log()->warn("All {} sessions signed out by {}", count, actor.username);
  // The actor's own session is not spared, so the browser goes to the sign-in page and not back to
  // the list.
  return web::Response::redirect(kLoginPath);
}

// ---- Network sharing and quiet hours

bool says_yes(const web::Request& request, const std::string& field) { return web::form_text(request, field) == kYes; }

// A whole number from a form field when it lies within [low, high], else the fallback (a missing field too).
int whole_number_field(const web::Request& request, const std::string& field, int low, int high, int fallback) {
  // The field's text is wrapped as a JSON string for the shared range check. With the port's range
  // of 1024 to 65535, "8080" is kept, while "80" or an empty field gives the fallback without an
  // error to the user.
  return whole_number_between(json(web::form_text(request, field)), low, high).value_or(fallback);
}

// The drawing of the first address, or nothing when it cannot be drawn.
std::optional<std::string> drawn_qr_code(const std::string& url) {
  // The drawing is an extra: a failure is logged and becomes nothing, so the sharing page still
  // opens with its addresses in text.
  try {
    return qr_code_svg(url);
  } catch (const std::exception&) {
    devices_log()->warn("Could not render the sharing QR code\n{}", log::describe_exception(std::current_exception()));
    return std::nullopt;
  }
}

// Whether the page is looked at from another machine, under an address other than this computer's own.
bool viewed_from_elsewhere(const web::Request& request) {
  const auto name = host_name_of(request.header("Host"));
  // A request without a usable host name counts as local. A port is not part of this comparison,
  // which expects the bare name.
  return name && *name != "127.0.0.1" && *name != "localhost";
}

// "00:00" to "23:00", written once.
const std::vector<std::string>& hour_labels() {
  // The list is filled once, on first use, and its index is the hour itself: entry 7 is "07:00".
  static const auto labels = [] {
    std::vector<std::string> all;
    for (int hour = 0; hour < kHoursOfTheDay; ++hour) all.push_back(fmt::format("{:02}:00", hour));
    return all;
  }();
  return labels;
}

// Builds the 24 choices of an hour list, marking the one equal to the selected hour; a value
// outside 0 to 23 would leave none marked.
json hour_options(int selected) {
  json options(json::value_t::array);
  // Working on the array inside the JSON value allows room to be reserved up front. The value must
  // already be an array, since get_ref throws on a type mismatch.
  auto& items = options.get_ref<json::array_t&>();
  const auto& labels = hour_labels();
  items.reserve(labels.size());
  for (int hour = 0; hour < kHoursOfTheDay; ++hour) {
    json option(json::value_t::object);
    auto& fields = option.get_ref<json::object_t&>();
    fields.emplace("value", hour);
    fields.emplace("label", labels[static_cast<std::size_t>(hour)]);
    fields.emplace("selected", hour == selected);
    items.push_back(std::move(option));
  }
  return options;
}

web::Response sharing_page(web::Request& request, const sharing::AddressSource& lan_addresses) {
  (void)require_permission(request, std::string(SETTINGS_PERMISSION));
  const bool saved = web::query_bool(request, "saved", false);
  const auto choice = sharing::load();
  const auto hours = quiet_hours::load();
  // The list can be empty, so each use of its first entry below is guarded; front() on an empty
  // vector is undefined. The template then gets null for both the first address and the drawing.
  const auto urls = sharing::reachable_urls(choice, lan_addresses);
  const auto qr_svg = urls.empty() ? std::nullopt : drawn_qr_code(urls.front());
  return templates()->render(request, "settings/sharing.html",
                            {{"title", "Network sharing"},
                             {"enabled", choice.enabled},
                             {"port", choice.port},
                             {"trust_proxy", choice.trust_proxy},
                             {"default_port", sharing::DEFAULT_PORT},
                             {"quiet_hours",
                              {{"enabled", hours.enabled},
                               {"start_hour", hours.start_hour},
                               {"end_hour", hours.end_hour},
                               {"start_options", hour_options(hours.start_hour)},
                               {"end_options", hour_options(hours.end_hour)}}},
                             {"urls", urls},
                             {"first_url", urls.empty() ? json(nullptr) : json(urls.front())},
                             {"qr_svg", qr_svg ? json(*qr_svg) : json(nullptr)},
                             {"saved", saved},
                             {"running_shared", viewed_from_elsewhere(request)},
                             {"csrf_token", get_or_issue_csrf_token(request)}});
}

web::Response sharing_submit(web::Request& request) {
  (void)require_permission(request, std::string(SETTINGS_PERMISSION));
  // All three values are replaced together, so a form that leaves out a switch turns it off.
  // Redirecting afterwards keeps a page reload from sending the form again.
  sharing::save({.enabled = says_yes(request, "enabled"),
                 .port = whole_number_field(request, "port", 1024, 65535, sharing::DEFAULT_PORT),
                 .trust_proxy = says_yes(request, "trust_proxy")});
  return web::Response::redirect(kSavedSharingPath);
}

web::Response quiet_hours_submit(web::Request& request) {
  (void)require_permission(request, std::string(SETTINGS_PERMISSION));
  const int last_hour = kHoursOfTheDay - 1;
  // Each hour is checked alone against 0 to 23 and the two are not compared, so a span over
  // midnight such as 22 to 6 is stored as given. A bad hour falls back to its own default without
  // touching the other.
  quiet_hours::save(
      {.enabled = says_yes(request, "enabled"),
       .start_hour = whole_number_field(request, "start_hour", 0, last_hour, quiet_hours::DEFAULT_START_HOUR),
       .end_hour = whole_number_field(request, "end_hour", 0, last_hour, quiet_hours::DEFAULT_END_HOUR)});
  return web::Response::redirect(kSavedSharingPath);
}

}  // namespace

web::Router devices_router(sharing::AddressSource lan_addresses) {
  web::Router router;
  router.get(kSessionsPath, sessions_list);
  router.post("/core/sessions/revoke-all", sessions_revoke_all);
  router.post("/core/sessions/{session_id:int}/revoke", session_revoke);
  // The address source is moved into the handler, which keeps it for as long as the route exists
  // and hands it on at each visit, so addresses are worked out per request and not at startup.
  router.get(kSharingPath, [lan_addresses = std::move(lan_addresses)](web::Request& request) {
    return sharing_page(request, lan_addresses);
  });
  router.post(kSharingPath, sharing_submit);
  router.post("/core/sharing/quiet-hours", quiet_hours_submit);
  return router;
}

}  // namespace tavrio

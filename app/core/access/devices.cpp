/*
 * Lists the sessions of one business and deletes them singly or all at once, with a reading of
 * User-Agent text that gives each row a device name. A session's business is known only through
 * its user, so the listing and both deletes reach it by way of the users table. The asking
 * browser's token is compared inside the SQL, and only the outcome comes back.
 */
#include "app/core/access/devices.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/core/access/tables.hpp"
#include "app/db/session.hpp"

namespace tavrio {

namespace {

// A mark in a User-Agent text and the name it stands for.
using Mark = std::pair<std::string_view, std::string_view>;

constexpr std::array<std::string_view, 2> kDesktopWindowMarks = {"WebView2", "Tavrio"};
// The array's order decides, not the order of the marks in the text. A mark whose browsers also
// send another listed mark must stand before that one.
constexpr std::array<Mark, 5> kBrowserMarks = {{
    {"Edg", "Edge"}, {"OPR", "Opera"}, {"Chrome", "Chrome"}, {"Firefox", "Firefox"}, {"Safari", "Safari"}}};
constexpr std::array<Mark, 6> kPlatformMarks = {{{"iPhone", "iPhone"},
                                                 {"iPad", "iPad"},
                                                 {"Android", "Android"},
                                                 {"Windows", "Windows"},
                                                 {"Macintosh", "Mac"},
                                                 {"Linux", "Linux"}}};
constexpr std::string_view kUnknownDevice = "Unknown device";
constexpr std::string_view kDesktopWindow = "The Tavrio window on this computer";
constexpr std::string_view kNoAddress = "—";

bool holds(std::string_view text, std::string_view mark) { return text.find(mark) != std::string_view::npos; }

// Gives an empty view when no mark is found, which describe_device tests for. The view otherwise
// points into the constant tables, so it outlives the call.
template <std::size_t N>
std::string_view first_mark(std::string_view text, const std::array<Mark, N>& marks) {
  const auto found = std::ranges::find_if(marks, [text](const Mark& mark) { return holds(text, mark.first); });
  return found == marks.end() ? std::string_view() : found->second;
}

}  // namespace

std::string describe_device(std::string_view user_agent) {
  if (user_agent.empty()) return std::string(kUnknownDevice);
  // Tested before the browser and platform marks, since a web view's text can hold those as well.
  if (std::ranges::any_of(kDesktopWindowMarks, [&](std::string_view mark) { return holds(user_agent, mark); })) {
    return std::string(kDesktopWindow);
  }
  const auto browser = first_mark(user_agent, kBrowserMarks);
  const auto platform = first_mark(user_agent, kPlatformMarks);
  // A text with "Windows", "Chrome", "Safari" and "Edg" becomes "Edge on Windows"; one with only
  // "Linux" becomes "Linux".
  if (!browser.empty() && !platform.empty()) return std::string(browser) + " on " + std::string(platform);
  if (!browser.empty()) return std::string(browser);
  if (!platform.empty()) return std::string(platform);
  return std::string(kUnknownDevice);
}

std::vector<SignedInDevice> signed_in_devices(db::Session& db, std::int64_t business_id, std::string_view own_token,
                                              UtcTime now) {
  // The arguments follow the placeholders in textual order, so own_token comes first, for the
  // comparison in the select list. Expiry is compared with the text of format_utc, so stored times
  // must have that same form to sort correctly. "IS NULL" sorts as 0 before 1, which puts
  // never-seen sessions last.
  auto q = db.query(
      "SELECT s.id, u.first_name, u.last_name, u.username, s.user_agent, s.ip_address, s.created_at, s.last_seen_at, "
      "s.expires_at, s.token = ? FROM sessions s JOIN users u ON u.id = s.user_id "
      "WHERE u.business_id = ? AND s.expires_at > ? "
      "ORDER BY s.last_seen_at IS NULL, s.last_seen_at DESC, s.id DESC",
      own_token, business_id, format_utc(now));
  std::vector<SignedInDevice> devices;
  while (q.next()) {
    devices.push_back({.id = q.int64(0),
                       .person = person_name(q.text(1), q.text(2), q.text(3)),
                       .username = q.text(3),
                       .device = describe_device(q.optional_text(4).value_or("")),
                       .address = q.optional_text(5).value_or(std::string(kNoAddress)),
                       .signed_in_at = q.text(6),
                       .last_seen_at = q.optional_text(7),
                       .expires_at = q.text(8),
                       .is_this_device = q.boolean(9)});
  }
  return devices;
}

SignOut sign_out_device(db::Session& db, std::int64_t business_id, std::int64_t session_id,
                        std::string_view own_token) {
  // One statement checks the business, deletes the row and compares its token, so nothing can
  // change between the check and the delete.
  auto q = db.query(
      "DELETE FROM sessions WHERE id = ? AND user_id IN (SELECT id FROM users WHERE business_id = ?) "
      "RETURNING token = ?",
      session_id, business_id, own_token);
  // An unknown id and a session of another business get the same answer.
  if (!q.next()) return SignOut::NoSuchSession;
  // Read before the loop below steps past the row; the loop runs the statement to its end.
  const bool own = q.boolean(0);
  while (q.next()) {
  }
  return own ? SignOut::ThisDevice : SignOut::OtherDevice;
}

int sign_out_every_device(db::Session& db, std::int64_t business_id) {
  return db.execute("DELETE FROM sessions WHERE user_id IN (SELECT id FROM users WHERE business_id = ?)", business_id);
}

}  // namespace tavrio

#pragma once
// The devices signed in to a business, as the "Signed in" screen lists them and signs them out. A session's token
// never leaves this unit: a row says only whether it is the asking browser's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.hpp"

namespace tavrio {

namespace db {
class Session;
}

// A person's name for a browser, from its User-Agent text: "Edge on Windows", "Chrome on Android", "Safari",
// "The Tavrio window on this computer" (the desktop window's web view), or "Unknown device". The browser is the
// first of Edge, Opera, Chrome, Firefox and Safari whose mark the text holds, the platform the first of iPhone,
// iPad, Android, Windows, Mac and Linux, marks matched exactly: an Edge browser's text holds "Chrome" and
// "Safari" too, and an Android phone's "Linux".
[[nodiscard]] std::string describe_device(std::string_view user_agent);

struct SignedInDevice {
  std::int64_t id = 0;
  std::string person;    // the user's name, else the username
  std::string username;
  std::string device;    // describe_device of the session's browser
  std::string address;   // the address it signed in from, or "—"
  std::string signed_in_at;
  std::optional<std::string> last_seen_at;
  std::string expires_at;
  bool is_this_device = false;
};

// The unexpired sessions of the business's users, the most recently seen first (never-seen last, then the newest
// session first). `own_token` is the asking browser's session cookie; its row is marked as this device.
[[nodiscard]] std::vector<SignedInDevice> signed_in_devices(db::Session& db, std::int64_t business_id,
                                                            std::string_view own_token, UtcTime now);

enum class SignOut { NoSuchSession, OtherDevice, ThisDevice };
// Deletes the session when it belongs to a user of the business (expired or not); says whether it was the asking
// browser's own.
[[nodiscard]] SignOut sign_out_device(db::Session& db, std::int64_t business_id, std::int64_t session_id,
                                      std::string_view own_token);
// Deletes every session of every user of the business, expired ones and the asking browser's own included, in one
// statement; answers how many there were.
[[nodiscard]] int sign_out_every_device(db::Session& db, std::int64_t business_id);

}  // namespace tavrio

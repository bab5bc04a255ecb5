#pragma once
// Tills: a till is a selling device (the browser at a counter), not a person. It is known by an opaque token in a
// long-lived cookie, given the first time that browser opens the sale screen and written as a till the first time it
// sells, holds or closes the drawer. The token grants nothing; the till row only answers where this till's receipts
// come out (its print mode) and, for a network printer, its address.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrio {
namespace db {
class Session;
}
namespace web {
class Request;
struct Response;
}  // namespace web
}  // namespace tavrio

namespace tavrio::printing {

inline constexpr std::string_view TILL_COOKIE_NAME = "tavrio_till";
// Ten years: unlike a sign-in, a counter's identity must survive the machine being switched off overnight.
inline constexpr long long TILL_COOKIE_MAX_AGE = 315360000;
// How stale a till's last-seen time may get before the sale screen writes it again.
inline constexpr std::chrono::minutes SEEN_REFRESH{15};

inline constexpr std::string_view PRINT_MODE_INSTALL = "install";
inline constexpr std::string_view PRINT_MODE_NETWORK = "network";
inline constexpr std::string_view PRINT_MODE_BROWSER = "browser";
inline constexpr std::string_view PRINT_MODE_NONE = "none";
inline constexpr std::array<std::string_view, 4> PRINT_MODES = {PRINT_MODE_INSTALL, PRINT_MODE_NETWORK,
                                                                PRINT_MODE_BROWSER, PRINT_MODE_NONE};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PRINT_MODE_LABELS = {{
    {PRINT_MODE_INSTALL, "This computer's own printer (the installation setting)"},
    {PRINT_MODE_NETWORK, "A network printer at this counter"},
    {PRINT_MODE_BROWSER, "This device's browser and its own printer"},
    {PRINT_MODE_NONE, "Do not print receipts at this till"},
}};

inline constexpr int DEFAULT_PRINTER_PORT = 9100;

struct Till {
  std::int64_t id = 0;
  std::int64_t business_id = 0;
  std::string token{};
  std::string till_name{};
  std::string print_mode{PRINT_MODE_INSTALL};
  std::optional<std::string> printer_host{};
  int printer_port = DEFAULT_PRINTER_PORT;
  std::optional<std::string> last_seen_at{};

  friend bool operator==(const Till&, const Till&) = default;
};

// Whether the text is one of PRINT_MODES.
[[nodiscard]] bool is_print_mode(std::string_view mode);
// The till's print mode; "install" when there is no till or its stored mode is none of the four.
[[nodiscard]] std::string_view print_mode(const std::optional<Till>& till);

// The business's till whose token the request's till cookie holds; nothing without a cookie, for an unknown token
// and for a till of another business.
[[nodiscard]] std::optional<Till> current_till(db::Session& db, const web::Request& request, std::int64_t business_id);
// "Till " and the number of the business's tills plus one.
[[nodiscard]] std::string next_till_name(db::Session& db, std::int64_t business_id);

// The sale screen's page. A browser whose cookie names one of the business's tills has its last-seen time touched
// and its cookie sent again, which renews its lifetime; any other browser is given a till token in its cookie and
// nothing is written. A page view is not yet a till: the till is written when the browser first does the work of
// one (`ensure_till`), so that the owner's phone and every laptop that glanced at the screen stay off the printer
// settings. A touch writes in a short write transaction of its own after ending the request's read.
void recognise_till(web::Request& request, web::Response& response, std::int64_t business_id);
// The till of this browser for the work it does (a sale completed, a cart held, the drawer closed), written in the
// caller's write transaction when there is none yet: under the token of the browser's cookie when that is a till
// token no till holds, else under a new one (with the next till name). The answer sends its cookie
// (`send_till_cookie`), which commits with the work or not at all.
[[nodiscard]] Till ensure_till(db::Session& db, const web::Request& request, std::int64_t business_id);
// Sets the till cookie to the token.
void send_till_cookie(web::Response& response, const web::Request& request, std::string_view token);
// Writes the till's last-seen time when it is unset or older than SEEN_REFRESH, in its own write transaction.
void touch(db::Session& db, Till& till);

// The business's tills in id order; one till by id (one of another business counts as none).
[[nodiscard]] std::vector<Till> business_tills(db::Session& db, std::int64_t business_id);
[[nodiscard]] std::optional<Till> find_till(db::Session& db, std::int64_t business_id, std::int64_t till_id);
// Writes the till's name, print mode and network printer in the caller's transaction.
void update_till(db::Session& db, const Till& till);

}  // namespace tavrio::printing

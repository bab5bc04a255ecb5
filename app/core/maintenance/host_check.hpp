#pragma once
// The Host check in front of every request. Tavrio answers only under the names this computer is reached by, so
// that a web page whose own name has been pointed at this computer (DNS rebinding) cannot talk to it through the
// shop's browser: not even to the setup wizard, which trusts this computer's browser before an owner exists.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/maintenance/sharing.hpp"
#include "app/web/app.hpp"

namespace tavrio {

// The plain-text answer, status 400, to a request under any other name.
inline constexpr std::string_view FOREIGN_HOST_MESSAGE = "This address is not one Tavrio answers to.";

// How long this computer's network addresses and host name are used before they are looked up again: its DHCP
// lease may hand it a new address while it runs, and a lookup costs system calls, possibly a name query.
inline constexpr std::chrono::seconds HOST_NAMES_REFRESH{30};

// The name of a Host header, lower case and without its port ("[::1]" keeps its brackets); nothing when the value
// is not a name with an optional port of digits.
[[nodiscard]] std::optional<std::string> host_name_of(std::string_view header);

using MonotonicTimeSource = std::function<std::chrono::steady_clock::time_point()>;

// The request layer, outermost of the application's. A request is served when its Host names, whatever the port
// and in any case:
// - loopback: "localhost", any 127.x.y.z, "[::1]";
// - with sharing on, one of the addresses the sharing screen lists (sharing::reachable_addresses of the source);
// - this computer's host name, with or without ".local".
// A request without a Host header (or with an empty one) is served too: every browser sends one, so such a
// request cannot come from a rebound web page, and plain HTTP/1.0 tools keep working. Anything else gets 400
// with FOREIGN_HOST_MESSAGE. Loopback names are recognised without any lookup; the other names are kept and
// looked up again when the sharing choice (sharing::load) changes or HOST_NAMES_REFRESH has passed.
[[nodiscard]] web::Middleware host_check_middleware(
    sharing::AddressSource lan_addresses = sharing::lan_addresses,
    MonotonicTimeSource now = [] { return std::chrono::steady_clock::now(); });

}  // namespace tavrio

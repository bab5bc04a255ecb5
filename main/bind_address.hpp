#pragma once
// Where the desktop shell's server listens: this machine only, or the whole shop network when sharing is on
// and its port is free.

#include <string>

namespace tavrio::desktop {

struct BindDecision {
  std::string host;  // "127.0.0.1" or "0.0.0.0"
  int port = 0;
  bool shared = false;  // whether other machines on the shop network can reach the workspace

  friend bool operator==(const BindDecision&, const BindDecision&) = default;
};

// Sharing off (or its file missing or unreadable): loopback on a free port. Sharing on: every interface on the
// configured port, unless that port is taken, which logs a warning and falls back to loopback on a free port
// so that the shop can still trade.
[[nodiscard]] BindDecision _server_address();

// A TCP port the operating system reports free on 127.0.0.1. Another program may take it before the server
// binds it; on a single machine that race is accepted.
[[nodiscard]] int _free_port();

// Whether a TCP socket can be bound to the host and port now; the socket is released at once. Any socket on
// the port makes it taken, a connection of an earlier run still in TIME_WAIT included.
[[nodiscard]] bool _port_is_free(const std::string& host, int port);

}  // namespace tavrio::desktop

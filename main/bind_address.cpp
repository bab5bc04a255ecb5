/*
 * Decides where the server listens by trying addresses out: a short-lived socket is bound, and the
 * outcome is the answer. With sharing off, the kernel picks a loopback port; with sharing on, the
 * configured port is tried first and loopback is the fallback. The probing socket is closed before
 * the decision is returned, so the port is not reserved for the server.
 */
#include "main/bind_address.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "app/base/log.hpp"
#include "app/core/maintenance/sharing.hpp"

namespace tavrio::desktop {

namespace {

// A TCP socket closed when it goes.
class TcpSocket {
 public:
  // A throwing constructor means the destructor never runs, so close() never sees a negative
  // descriptor.
  TcpSocket() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "could not open a TCP socket");
  }
  ~TcpSocket() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // False for any failure, a port the user may not bind included, not just one in use.
  [[nodiscard]] bool bind_to(const sockaddr_in& address) const {
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  // After a bind to port 0 this is how the port chosen by the kernel becomes known.
  [[nodiscard]] int local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "could not read the socket's port");
    }
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
};

// Takes numeric IPv4 only: "localhost" gives nullopt. The cast wraps large ports (70000 becomes
// 4464), so callers check the range.
[[nodiscard]] std::optional<sockaddr_in> ipv4_address(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::nullopt;
  return address;
}

[[nodiscard]] BindDecision loopback_on_a_free_port() {
  return {.host = std::string(sharing::LOOPBACK_HOST), .port = _free_port(), .shared = false};
}

}  // namespace

int _free_port() {
  const TcpSocket socket;
  // The dereference relies on LOOPBACK_HOST being a numeric address.
  if (!socket.bind_to(*ipv4_address(std::string(sharing::LOOPBACK_HOST), 0))) {
    throw std::system_error(errno, std::generic_category(), "could not find a free port on 127.0.0.1");
  }
  return socket.local_port();
}

bool _port_is_free(const std::string& host, int port) {
  const auto address = ipv4_address(host, port);
  // Port 0 is refused because binding to it asks for any port and would say nothing about this
  // one.
  if (!address || port <= 0 || port > 65535) return false;
  const TcpSocket socket;
  return socket.bind_to(*address);
}

BindDecision _server_address() {
  const SharingConfig config = sharing::load();
  if (!config.enabled) return loopback_on_a_free_port();
  const std::string host = sharing::bind_host(config);
  if (!_port_is_free(host, config.port)) {
    log::get("tavrio.desktop")
        ->warn("Network sharing is on but port {} is already in use; starting on loopback instead. Free that port "
               "(or choose another in Settings > Network sharing) and restart to share again.",
               config.port);
    return loopback_on_a_free_port();
  }
  return {.host = host, .port = config.port, .shared = true};
}

}  // namespace tavrio::desktop

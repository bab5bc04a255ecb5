/*
 * Checks printer hosts and opens the TCP stream a print job is written to.
 * `open_network_connection` resolves the host once, refuses it if one address lies outside the
 * shop's network, then tries those same addresses in turn. The socket made by `connect_within`
 * moves into a `SocketConnection`, which closes it on `close` or destruction. Sockets are
 * non-blocking, so waiting happens in `wait_for` against a deadline: one for all connect attempts
 * together, and one that starts with the first write.
 */
#include "app/integrations/printing/network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>


namespace tavrio::printing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr int kMaxPort = 65535;

bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  std::size_t start = 0;
  // `<=` lets the loop see the empty label behind a trailing dot: for "till." the second round
  // starts at 5, the size, and refuses the name. After a normal last label `start` is size + 1 and
  // the loop ends.
  while (start <= host.size()) {
    const auto end = std::min(host.find('.', start), host.size());
    const auto label = host.substr(start, end - start);
    const bool characters_ok = std::ranges::all_of(
        label, [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; });
    if (label.empty() || label.size() > kMaxLabelLength || !characters_ok || label.front() == '-' ||
        label.back() == '-') {
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool is_shop_network_v4(const in_addr& address) {
  const auto a = ntohl(address.s_addr);
  const auto in = [a](std::uint32_t network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
  return in(0x7F000000U, 8) || in(0x0A000000U, 8) || in(0xAC100000U, 12) || in(0xC0A80000U, 16) ||
         in(0xA9FE0000U, 16);
}

bool is_shop_network_v6(const in6_addr& address) {
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    in_addr v4{};
    std::memcpy(&v4, &address.s6_addr[12], sizeof v4);
    return is_shop_network_v4(v4);
  }
  const auto first = address.s6_addr[0];
  const auto second = address.s6_addr[1];
  // The mask drops the lowest bit, so both 0xFC and 0xFD match: a prefix of 7 bits. The link-local
  // test below compares 10 bits, so its second byte may be 0x80 to 0xBF.
  const bool unique_local = (first & 0xFEU) == 0xFCU;
  const bool link_local = first == 0xFEU && (second & 0xC0U) == 0x80U;
  return IN6_IS_ADDR_LOOPBACK(&address) || unique_local || link_local;
}

bool is_shop_network(const sockaddr* address) {
  if (address->sa_family == AF_INET) return is_shop_network_v4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6) {
    return is_shop_network_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return false;
}

// Reads errno, so it must be called before another system call can change it.
std::runtime_error system_failure(const char* what) { return std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative time-out would make `poll` wait without end, so a passed deadline becomes 0, which
  // only looks once. The upper bound keeps the value within an int.
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits until the socket is ready for `events` or the deadline passes; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // The time left is worked out again in each round, so a signal that interrupts the wait does
    // not lengthen it.
    const auto ready = ::poll(&entry, 1, remaining_ms(deadline));
    // Also true when `poll` reports an error or a hang-up. The caller must learn the outcome from
    // its next call, as `connect_within` does with SO_ERROR and `write` with `send`.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) throw system_failure("poll");
  }
}

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { reset(); }
  // The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

class SocketConnection final : public PrinterConnection {
 public:
  SocketConnection(Socket socket, std::chrono::milliseconds write_bound)
      : socket_(std::move(socket)), write_bound_(write_bound) {}

  void write(std::string_view bytes) override {
    // Set once, so all writes of the connection share the time, pauses between them included: with
    // a bound of 5000 ms, a second write that starts 3000 ms after the first has 2000 ms left.
    if (!deadline_) deadline_ = Clock::now() + write_bound_;
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL a printer that has closed the connection would raise SIGPIPE, which
      // by default ends the process; with it `send` fails and the job gets an exception. `send`
      // may also take only part of the bytes, and the loop goes on with the rest.
      const auto sent = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(socket_.fd(), POLLOUT, *deadline_)) {
          throw std::runtime_error("the printer did not take the job within " +
                                   std::to_string(write_bound_.count()) + " ms");
        }
      } else if (errno != EINTR) {
        throw system_failure("send");
      }
    }
  }

  void close() override { socket_.reset(); }

 private:
  Socket socket_;
  std::chrono::milliseconds write_bound_;
  std::optional<Clock::time_point> deadline_;
};

struct AddressList {
  addrinfo* head = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (head != nullptr) ::freeaddrinfo(head);
  }
};

// A socket connected to the address within the deadline; otherwise nothing, with the failure's errno in `error`.
std::optional<Socket> connect_within(const addrinfo& address, Clock::time_point deadline, int& error) {
  // Non-blocking, so that `connect` returns at once with EINPROGRESS and the deadline governs the
  // wait. Close-on-exec keeps the descriptor out of programs the server starts.
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (socket.fd() < 0 || (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS)) {
    error = errno;
    return std::nullopt;
  }
  if (!wait_for(socket.fd(), POLLOUT, deadline)) {
    error = ETIMEDOUT;
    return std::nullopt;
  }
  // A socket also becomes writable when its connect has failed. SO_ERROR holds the real result,
  // and 0 means connected.
  socklen_t length = sizeof error;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) return std::nullopt;
  return socket;
}

}  // namespace

std::optional<bool> is_shop_network_literal(std::string_view address) {
  // `inet_pton` needs a terminated string, which a view does not promise.
  const std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_shop_network_v4(v4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return is_shop_network_v6(v6);
  return std::nullopt;
}

std::optional<std::string> printer_host_refusal(std::string_view host) {
  // Literals are settled first, because the colons of an IPv6 address would fail the host name
  // test.
  if (const auto on_network = is_shop_network_literal(host)) {
    if (*on_network) return std::nullopt;
    return std::string(host) + " is not on this shop's network";
  }
  if (!is_host_name(host)) return "The printer host is not a host name or an IP address";
  return std::nullopt;
}

std::unique_ptr<PrinterConnection> open_network_connection(const std::string& host, int port,
                                                           const PrinterTimeouts& timeouts) {
  if (port < 0 || port > kMaxPort) throw std::runtime_error("port " + std::to_string(port) + " is not a TCP port");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, `getaddrinfo` may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  const auto service = std::to_string(port);
  if (const auto failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.head); failed != 0) {
    throw std::runtime_error(host + ": " + ::gai_strerror(failed));
  }
  // This loop finishes before the first connect, so one outside address refuses the host even when
  // the others are inside. Connecting uses this same list; resolving again could give different,
  // unchecked addresses.
  for (const auto* address = addresses.head; address != nullptr; address = address->ai_next) {
    if (!is_shop_network(address->ai_addr)) throw std::runtime_error(host + " is not on this shop's network");
  }
  const auto deadline = Clock::now() + timeouts.connect;
  // Stands only if the list is empty; otherwise each failed attempt overwrites it and the message
  // tells of the last one.
  int last_error = ECONNREFUSED;
  for (const auto* address = addresses.head; address != nullptr; address = address->ai_next) {
    if (auto socket = connect_within(*address, deadline, last_error)) {
      return std::make_unique<SocketConnection>(std::move(*socket), timeouts.write);
    }
  }
  throw std::runtime_error(host + ":" + service + ": " + std::strerror(last_error));
}

}  // namespace tavrio::printing

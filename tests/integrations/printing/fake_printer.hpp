#pragma once
// A network printer on 127.0.0.1 for tests: it accepts connections and keeps the bytes of each one as a job. Made
// `stalled`, it accepts and never reads, with a small receive buffer, like a printer that has jammed. Made
// `unanswering`, its accept queue is full, so a connect waits as it would for a printer that is switched off.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.hpp"

namespace tavrio::printing::testing {

enum class PrinterBehaviour { Prints, Stalled, Unanswering };

class FakeNetworkPrinter {
 public:
  explicit FakeNetworkPrinter(PrinterBehaviour behaviour = PrinterBehaviour::Prints) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (behaviour_ == PrinterBehaviour::Stalled) {
      const int small = 4096;
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, behaviour_ == PrinterBehaviour::Unanswering ? 0 : 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the fake printer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    if (behaviour_ == PrinterBehaviour::Unanswering) {
      fill_accept_queue();
    } else {
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~FakeNetworkPrinter() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int fd : held_) ::close(fd);
    ::close(listener_);
  }
  FakeNetworkPrinter(const FakeNetworkPrinter&) = delete;
  FakeNetworkPrinter& operator=(const FakeNetworkPrinter&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // The jobs received so far, each the bytes of one connection once it closed.
  [[nodiscard]] std::vector<std::string> jobs() const {
    const std::scoped_lock lock(mutex_);
    return jobs_;
  }
  // How many connections to this printer wait for their handshake now (state SYN_SENT in the kernel's table):
  // an unanswering printer holds one of its own, and each job that tries to reach it adds one.
  [[nodiscard]] std::size_t connects_waiting() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t waiting = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = remote.find(':');
      if (colon == std::string::npos || state != "02") continue;
      if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port_) ++waiting;
    }
    return waiting;
  }
  // Waits (as long as a busy computer could need) until `count` jobs have arrived.
  [[nodiscard]] std::vector<std::string> wait_for_jobs(std::size_t count) const {
    (void)::tavrio::testing::eventually([&] { return jobs().size() >= count; });
    return jobs();
  }

 private:
  void fill_accept_queue() {
    // A backlog of 0 holds one connection; one more never completes its handshake.
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      held_.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  void serve() {
    while (!stopping_) {
      pollfd entry{listener_, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (behaviour_ == PrinterBehaviour::Stalled) {
        held_.push_back(client);
        continue;
      }
      read_job(client);
    }
  }

  void read_job(int client) {
    std::string job;
    char buffer[4096];
    while (!stopping_) {
      pollfd entry{client, POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      const auto got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      job.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(client);
    const std::scoped_lock lock(mutex_);
    jobs_.push_back(std::move(job));
  }

  PrinterBehaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> jobs_;
};

// A port on 127.0.0.1 where nothing listens.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tavrio::printing::testing

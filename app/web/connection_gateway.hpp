#pragma once
// The front of the server: every open connection waits here, on one thread, until a whole request head (and a
// small body) has arrived; only then does a worker take it. A client that trickles its headers, or keeps
// connections open doing nothing, costs a descriptor and a few bytes, never a worker. The gateway also bounds
// the connections one address may hold and the time and size of a request head.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/web/limits.hpp"

namespace tavrio::web {

// How the body of a request is delimited, as its head says.
enum class BodyFraming { None, Length, Chunked };

// What the gateway learned of the request at the front of a connection's buffer.
struct RequestHead {
  std::size_t head_bytes = 0;  // the request line and the headers, with the blank line after them
  BodyFraming framing = BodyFraming::None;
  std::size_t content_length = 0;
  bool expects_continue = false;  // the client waits for "100 Continue" before it sends the body
};

// Finds the end of a request head in bytes that keep arriving, without reading any byte twice.
class HeadScanner {
 public:
  enum class Status { Incomplete, Complete, TooLarge };
  HeadScanner(std::size_t max_head_bytes, std::size_t max_header_count)
      : max_bytes_(max_head_bytes), max_lines_(max_header_count + 1) {}

  // `bytes` begins with the head and grows between calls.
  Status scan(std::string_view bytes);
  [[nodiscard]] const RequestHead& head() const { return head_; }
  void reset();

 private:
  void read_header_line(std::string_view line);

  std::size_t max_bytes_;
  std::size_t max_lines_;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  RequestHead head_;
};

// Whether a request's body is small enough to be received whole before a worker takes the request.
[[nodiscard]] bool should_prefetch_body(const RequestHead& head, std::size_t prefetch_limit);

class ConnectionGateway;

// One client connection: its socket, what arrived and was not consumed yet, and its place in the
// per-address count. Closing happens when the object goes.
class Connection {
 public:
  Connection(int fd, std::string remote_ip, int remote_port, std::string local_ip, int local_port,
             std::function<void()> release_slot);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& remote_ip() const { return remote_ip_; }
  [[nodiscard]] int remote_port() const { return remote_port_; }
  [[nodiscard]] const std::string& local_ip() const { return local_ip_; }
  [[nodiscard]] int local_port() const { return local_port_; }

  std::string buffer;           // received and not yet consumed
  RequestHead head;             // of the request at the front of the buffer, when handed to a worker
  std::size_t requests_served = 0;

 private:
  int fd_;
  std::string remote_ip_;
  int remote_port_;
  std::string local_ip_;
  int local_port_;
  std::function<void()> release_slot_;
};

class ConnectionGateway {
 public:
  // Called on the gateway's thread with each connection whose request is ready for a worker.
  using Dispatch = std::function<void(std::unique_ptr<Connection>)>;

  ConnectionGateway(ConnectionLimits limits, Dispatch dispatch);
  ~ConnectionGateway();
  ConnectionGateway(const ConnectionGateway&) = delete;
  ConnectionGateway& operator=(const ConnectionGateway&) = delete;

  void start();
  // Closes every connection the gateway holds and ends its thread; connections handed back later are closed.
  void stop();

  // A newly accepted socket (any thread). Refused at once beyond the connection limits.
  void adopt(int fd);
  // A worker answered the connection's request: wait for its next one.
  void take_back(std::unique_ptr<Connection> connection);
  // Stop sending, drain what the client still sends for a moment, then close.
  void close_gracefully(std::unique_ptr<Connection> connection);

  // Connections open now, over every state (for tests and diagnostics).
  [[nodiscard]] std::size_t open_connections() const;

 private:
  struct Held;
  enum class Arrival { New, NextRequest, Closing };
  struct Inbox {
    std::unique_ptr<Connection> connection;
    Arrival arrival;
  };

  void run();
  void receive_inbox();
  void hold(std::unique_ptr<Connection> connection, Arrival arrival);
  void on_readable(int fd);
  void advance(int fd);
  void dispatch(int fd);
  void refuse(int fd, std::string_view answer);
  void start_draining(Held& held);
  void expire_overdue();
  void forget(int fd);
  [[nodiscard]] std::chrono::steady_clock::time_point body_deadline(const Held& held) const;
  [[nodiscard]] bool take_slot(const std::string& address);
  void release_slot(const std::string& address);
  void post(Inbox item);

  const ConnectionLimits limits_;
  const Dispatch dispatch_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> running_{false};

  mutable std::mutex mutex_;  // guards what follows
  bool stopped_ = false;
  std::vector<Inbox> inbox_;
  std::map<std::string, std::size_t> per_address_;
  std::size_t open_ = 0;

  // Owned by the gateway's thread.
  std::map<int, std::unique_ptr<Held>> held_;
};

}  // namespace tavrio::web

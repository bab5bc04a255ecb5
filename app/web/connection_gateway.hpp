#pragma once
// The front of the server: every open connection waits here, on one thread, until a whole request has arrived:
// its head, then its body (in memory, or in a private file when it may be large); only then does a worker take
// it. A client that trickles its headers or its body, or keeps connections open doing nothing, costs a
// descriptor and a few bytes, never a worker. The gateway also bounds the connections one address may hold, the
// time and size of a request head, and the size of a body by the limit of the route it is for.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/web/body_spool.hpp"
#include "app/web/limits.hpp"
#include "app/web/router.hpp"

namespace tavrio::web {

// How the body of a request is delimited, as its head says.
enum class BodyFraming { None, Length, Chunked };

// What the gateway learned of the request at the front of a connection's buffer.
struct RequestHead {
  std::size_t head_bytes = 0;  // the request line and the headers, with the blank line after them
  std::string method;
  std::string path;  // percent-decoded, without the query, as the routes match it
  BodyFraming framing = BodyFraming::None;
  std::size_t content_length = 0;
  bool multipart = false;          // a multipart form (an upload)
  bool expects_continue = false;   // the client waits for "100 Continue" before it sends the body
  bool continue_sent = false;      // the gateway told it to go on
  BodyLimit limit;                 // of the route the request is for (see attach_body_limit)
};

// The body limit of the route a method and path reach (the server's default for a route without its own). Called
// on the gateway's thread and the workers' at once.
using BodyLimitLookup = std::function<BodyLimit(const std::string& method, const std::string& path)>;

// Looks up the limit of the head's route, for a request that has a body.
void attach_body_limit(RequestHead& head, const BodyLimitLookup& lookup);

// How a request's body is received before a worker takes the request.
enum class BodyReception {
  None,      // no body: the request goes to a worker at once
  InMemory,  // small enough to hold whole in the connection's buffer
  Spooled,   // may be large: received into a private file
  Refused,   // declared longer than its route takes: a worker answers 413 without reading it
};
[[nodiscard]] BodyReception body_reception(const RequestHead& head, const ConnectionLimits& limits);
// The most a request's body may hold: its route's limit, or for an upload that keeps the head of an oversized
// body, what the server will receive at all.
[[nodiscard]] std::size_t body_ceiling(const RequestHead& head, const ConnectionLimits& limits);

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
  void read_request_line(std::string_view line);
  void read_header_line(std::string_view line);

  std::size_t max_bytes_;
  std::size_t max_lines_;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  RequestHead head_;
};

// Finds the end of a chunked body in bytes that keep arriving, and counts the data it carries.
class ChunkedScanner {
 public:
  enum class Status { Incomplete, Complete, Malformed };
  // `bytes` follow what earlier calls saw; `consumed` is set to how many of them belong to the body (all of them
  // unless it is complete).
  Status scan(std::string_view bytes, std::size_t& consumed);
  // The data bytes of the chunks seen so far, the whole of the one being received included.
  [[nodiscard]] std::size_t declared_bytes() const { return data_ + remaining_; }

 private:
  enum class Part { Size, Data, DataEnd, Trailer };
  [[nodiscard]] Status end_line();

  Part part_ = Part::Size;
  std::size_t remaining_ = 0;
  std::size_t data_ = 0;
  std::string line_;
};

class ConnectionGateway;

// One client connection: its socket, what arrived and was not consumed yet, and its place in the
// per-address count. Closing happens when the object goes.
class Connection {
 public:
  Connection(int fd, std::string remote_ip, int remote_port, std::string local_ip, int local_port,
             std::function<void()> release_address_slot, std::function<void()> release_open_slot);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& remote_ip() const { return remote_ip_; }
  [[nodiscard]] int remote_port() const { return remote_port_; }
  [[nodiscard]] const std::string& local_ip() const { return local_ip_; }
  [[nodiscard]] int local_port() const { return local_port_; }
  // A connection that is only closing no longer counts against its address: the client has had its answer.
  void leave_address_count();

  std::string buffer;           // received and not yet consumed
  RequestHead head;             // of the request at the front of the buffer, when handed to a worker
  // The body of that request when it was spooled; the buffer then holds its head and anything after the body.
  std::unique_ptr<SpooledBody> spooled_body;
  std::size_t requests_served = 0;

 private:
  int fd_;
  std::string remote_ip_;
  int remote_port_;
  std::string local_ip_;
  int local_port_;
  std::function<void()> release_address_slot_;
  std::function<void()> release_open_slot_;
};

class ConnectionGateway {
 public:
  // Called on the gateway's thread with each connection whose request is ready for a worker.
  using Dispatch = std::function<void(std::unique_ptr<Connection>)>;

  // Large bodies are spooled into files in `spool_folder` (which the server prepared).
  ConnectionGateway(ConnectionLimits limits, BodyLimitLookup body_limit, std::filesystem::path spool_folder,
                    Dispatch dispatch);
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
  void begin_body(int fd);
  void advance_body(int fd);
  [[nodiscard]] ChunkedScanner::Status scan_in_memory(Held& held);
  [[nodiscard]] ChunkedScanner::Status spool_arrived(Held& held);
  void dispatch(int fd);
  void refuse(int fd, std::string_view answer);
  void start_draining(Held& held);
  void expire_overdue();
  void forget(int fd);
  [[nodiscard]] std::chrono::steady_clock::time_point body_deadline(const Held& held) const;
  [[nodiscard]] bool take_slot(const std::string& address);
  void release_address_slot(const std::string& address);
  void release_open_slot();
  void post(Inbox item);

  const ConnectionLimits limits_;
  const BodyLimitLookup body_limit_;
  const std::filesystem::path spool_folder_;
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

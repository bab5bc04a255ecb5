/*
 * Receives request heads and bodies on one epoll thread and hands each connection on through
 * dispatch_ when its request is ready. A connection comes in through adopt, moves from
 * AwaitingHead to AwaitingBody if it has a body to wait for, and leaves through dispatch;
 * take_back returns it for its next request and close_gracefully for a lingering close. Those
 * calls only post to an inbox and wake the thread, which alone touches held_. The mutex guards the
 * inbox, the stop flag and the connection counts, and destroying a connection locks it, so no
 * connection may be destroyed while it is held.
 */
#include "app/web/connection_gateway.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/base/log.hpp"
#include "app/base/text.hpp"
#include "app/web/http.hpp"

namespace tavrio::web {

namespace {

using Clock = std::chrono::steady_clock;

// Overdue connections are looked for at most this often; deadlines are seconds long, so this is exact enough.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
constexpr int kEventsPerWait = 256;
constexpr std::size_t kReceiveChunk = 16u * 1024u;
constexpr std::size_t kDrainPerWake = 1024u * 1024u;
// A chunk's size line (with any extension) or a trailer line; real ones are a few bytes.
constexpr std::size_t kMaxChunkLineBytes = 4096;
// What the chunk framing of a body may add to its data before the body is refused (a body sent a byte a chunk).
constexpr std::size_t kChunkFramingAllowance = 64u * 1024u;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string plain_answer(int status, std::string_view reason) {
  constexpr std::string_view body = "Something went wrong.";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

const std::string& answer_request_timeout() {
  static const std::string answer = plain_answer(408, "Request Timeout");
  return answer;
}

const std::string& answer_head_too_large() {
  static const std::string answer = plain_answer(431, "Request Header Fields Too Large");
  return answer;
}

const std::string& answer_busy() {
  static const std::string answer = plain_answer(503, "Service Unavailable");
  return answer;
}

const std::string& answer_body_too_large() {
  static const std::string answer = plain_answer(413, "Payload Too Large");
  return answer;
}

const std::string& answer_malformed_body() {
  static const std::string answer = plain_answer(400, "Bad Request");
  return answer;
}

const std::string& answer_cannot_receive() {
  static const std::string answer = plain_answer(500, "Internal Server Error");
  return answer;
}

const std::shared_ptr<log::Logger>& web_log() {
  static const auto logger = log::get("tavrio.web");
  return logger;
}

// One attempt that neither blocks the gateway nor raises SIGPIPE when the client has gone; what
// does not fit the socket's buffer is dropped.
void send_best_effort(int fd, std::string_view bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::pair<std::string, int> address_of(const sockaddr_storage& address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    return {text.data(), ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    return {text.data(), ntohs(v6.sin6_port)};
  }
  return {"", 0};
}

std::pair<std::string, int> peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {"", 0};
  return address_of(address);
}

std::pair<std::string, int> local_end_of(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {"", 0};
  return address_of(address);
}

// on_readable reads until the socket has nothing left; on a blocking descriptor that last recv
// would stall every other connection.
void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A Content-Length value; one too large to count is the largest count, which every limit refuses.
std::size_t parse_content_length(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::size_t>::max();
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

void attach_body_limit(RequestHead& head, const BodyLimitLookup& lookup) {
  if (head.framing != BodyFraming::None) head.limit = lookup(head.method, head.path);
}

std::size_t body_ceiling(const RequestHead& head, const ConnectionLimits& limits) {
  // With a route limit of 1 MiB and max_spooled_body_bytes of 50 MiB, a multipart body on a
  // KeepHead route may reach 50 MiB, any other body 1 MiB. Taking the larger keeps the ceiling
  // from falling below the route's own limit.
  const bool keeps_head = head.limit.overflow == BodyOverflow::KeepHead && head.multipart;
  return keeps_head ? std::max(head.limit.max_bytes, limits.max_spooled_body_bytes) : head.limit.max_bytes;
}

BodyReception body_reception(const RequestHead& head, const ConnectionLimits& limits) {
  const auto ceiling = body_ceiling(head, limits);
  switch (head.framing) {
    case BodyFraming::None:
      return BodyReception::None;
    case BodyFraming::Length:
      if (head.content_length == 0) return BodyReception::None;
      // Only a declared length can be refused up front; a chunked body shows its size as it
      // arrives, so advance_body cuts it off.
      if (head.content_length > ceiling) return BodyReception::Refused;
      return head.content_length <= limits.prefetch_body_bytes ? BodyReception::InMemory : BodyReception::Spooled;
    // Decided by the ceiling, as the real size is unknown: with a prefetch budget of 1 MiB, a
    // ceiling of 512 KiB stays in memory and one of 600 KiB goes to a file. The half also keeps
    // the subtraction in advance_body from going below zero.
    case BodyFraming::Chunked:
      // The framing comes on top of the data; in memory, both share the prefetch budget.
      return ceiling <= limits.prefetch_body_bytes / 2 ? BodyReception::InMemory : BodyReception::Spooled;
  }
  return BodyReception::None;
}

// Keeps its place between calls, so the input may be cut anywhere, but each byte must be passed
// once. For "5\r\nhello\r\n0\r\n\r\n" the parts run Size, Data, DataEnd, Size, Trailer, and the
// scan completes with consumed at 15; bytes after that belong to the next request and are left
// alone.
ChunkedScanner::Status ChunkedScanner::scan(std::string_view bytes, std::size_t& consumed) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (part_ == Part::Data) {
      // Data is skipped in bulk without looking at it, so a newline inside it is not taken for the
      // end of a line.
      const auto taken = std::min(remaining_, bytes.size() - at);
      at += taken;
      remaining_ -= taken;
      data_ += taken;
      if (remaining_ == 0) part_ = Part::DataEnd;
      continue;
    }
    const char c = bytes[at++];
    if (c != '\n') {
      if (line_.size() >= kMaxChunkLineBytes) return consumed = at, Status::Malformed;
      line_ += c;
      continue;
    }
    if (const auto status = end_line(); status != Status::Incomplete) return consumed = at, status;
  }
  consumed = at;
  return Status::Incomplete;
}

ChunkedScanner::Status ChunkedScanner::end_line() {
  std::string_view line = line_;
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto status = Status::Incomplete;
  switch (part_) {
    case Part::Size: {
      // The size is hexadecimal and an extension after the semicolon is ignored: "1a;x=y" means 26
      // bytes. A size that overflows, or leaves characters unread as "0x10" does, is malformed.
      const auto digits = trim(line.substr(0, line.find(';')));
      std::size_t size = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
      if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        status = Status::Malformed;
      } else if (size == 0) {
        part_ = Part::Trailer;
      } else {
        remaining_ = size;
        part_ = Part::Data;
      }
      break;
    }
    case Part::DataEnd:
      if (!line.empty()) status = Status::Malformed;
      part_ = Part::Size;
      break;
    case Part::Trailer:
      if (line.empty()) status = Status::Complete;
      break;
    case Part::Data:
      break;
  }
  line_.clear();
  return status;
}

// Takes the whole buffer on each call and resumes at line_start_, so finished lines are neither
// parsed nor counted twice. The buffer must therefore keep its earlier bytes in place between
// calls.
HeadScanner::Status HeadScanner::scan(std::string_view bytes) {
  while (true) {
    const auto end = bytes.find('\n', line_start_);
    if (end == std::string_view::npos) {
      return bytes.size() > max_bytes_ ? Status::TooLarge : Status::Incomplete;
    }
    // The request line and the closing empty line count towards max_lines_ as well.
    if (end + 1 > max_bytes_ || ++lines_ > max_lines_) return Status::TooLarge;
    auto line = bytes.substr(line_start_, end - line_start_);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line_start_ = end + 1;
    // An empty line ends the head; the first line is the request line.
    if (line.empty()) {
      // head_bytes includes the empty line, so it is the offset at which the body starts.
      head_.head_bytes = line_start_;
      return Status::Complete;
    }
    if (lines_ == 1) {
      read_request_line(line);
    } else {
      read_header_line(line);
    }
  }
}

void HeadScanner::read_request_line(std::string_view line) {
  const auto method_end = line.find(' ');
  if (method_end == std::string_view::npos) return;
  head_.method = std::string(line.substr(0, method_end));
  auto target = line.substr(method_end + 1);
  target = target.substr(0, target.find(' '));
  // The query is cut off before decoding, so an encoded question mark stays part of the path:
  // "/a%3Fb?x=1" gives "/a?b".
  head_.path = percent_decode(target.substr(0, target.find('?')), /*plus_is_space=*/false);
}

void HeadScanner::read_header_line(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const auto name = ascii_lower(trim(line.substr(0, colon)));
  const auto value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    // Transfer-Encoding wins in either order: a length after it is ignored here, and one before it
    // is cleared below.
    if (head_.framing == BodyFraming::None) {
      head_.framing = BodyFraming::Length;
      head_.content_length = parse_content_length(value);
    }
  } else if (name == "transfer-encoding") {
    // The library reads whatever the encoding says; the worker bounds it as it reads.
    head_.framing = BodyFraming::Chunked;
    head_.content_length = 0;
  } else if (name == "content-type") {
    head_.multipart = ascii_lower(value).starts_with("multipart/form-data");
  } else if (name == "expect") {
    head_.expects_continue = ascii_lower(value) == "100-continue";
  }
}

void HeadScanner::reset() {
  line_start_ = 0;
  lines_ = 0;
  head_ = RequestHead{};
}

Connection::Connection(int fd, std::string remote_ip, int remote_port, std::string local_ip, int local_port,
                       std::function<void()> release_address_slot, std::function<void()> release_open_slot)
    : fd_(fd),
      remote_ip_(std::move(remote_ip)),
      remote_port_(remote_port),
      local_ip_(std::move(local_ip)),
      local_port_(local_port),
      release_address_slot_(std::move(release_address_slot)),
      release_open_slot_(std::move(release_open_slot)) {}

// The descriptor closes before the open slot is given back, so that count does not drop while the
// descriptor still exists. Both callbacks lock the gateway's mutex, so this must not run under it.
Connection::~Connection() {
  ::close(fd_);
  leave_address_count();
  if (release_open_slot_) release_open_slot_();
}

void Connection::leave_address_count() {
  // Emptying the member first makes the release happen once, though close_gracefully,
  // start_draining and the destructor all ask for it.
  if (const auto release = std::exchange(release_address_slot_, nullptr)) release();
}

// One connection while the gateway owns it, with the progress of its current request. hold makes a
// fresh one for each arrival, so no scanner state passes from one request to the next.
struct ConnectionGateway::Held {
  enum class State { AwaitingHead, AwaitingBody, Draining };
  Held(std::unique_ptr<Connection> c, const ConnectionLimits& limits)
      : connection(std::move(c)), scanner(limits.max_head_bytes, limits.max_header_count) {}

  std::unique_ptr<Connection> connection;
  HeadScanner scanner;
  State state = State::AwaitingHead;
  bool head_started = false;        // a first byte of the request arrived
  Clock::time_point deadline{};     // idle or head deadline, or the end of draining
  Clock::time_point body_started{};
  std::size_t body_ceiling = 0;     // the most its data may hold
  ChunkedScanner chunks;            // of a chunked body
  std::size_t chunks_scanned = 0;   // bytes of a chunked body held in memory that the scanner saw

  // Body bytes received so far, framing included.
  [[nodiscard]] std::size_t body_received() const {
    // Valid once advance has stored the head, as the buffer then begins with head_bytes of head.
    // With 40,000 bytes in the file and a buffer of 1,500 of which 500 are head, the result is
    // 41,000.
    const auto spooled = connection->spooled_body ? connection->spooled_body->size() : 0;
    return spooled + connection->buffer.size() - connection->head.head_bytes;
  }
};

ConnectionGateway::ConnectionGateway(ConnectionLimits limits, BodyLimitLookup body_limit,
                                     std::filesystem::path spool_folder, Dispatch dispatch)
    : limits_(limits),
      body_limit_(std::move(body_limit)),
      spool_folder_(std::move(spool_folder)),
      dispatch_(std::move(dispatch)) {}

ConnectionGateway::~ConnectionGateway() { stop(); }

void ConnectionGateway::start() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "connection gateway");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event);
  // Set before the thread starts, or run could leave its loop at the first wake.
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

// The order matters: stopped_ turns later arrivals away, the wake ends the wait, and the
// descriptors close only after the thread that uses them has been joined. A second call, such as
// the destructor's, finds nothing left to do.
void ConnectionGateway::stop() {
  std::vector<Inbox> abandoned;
  running_ = false;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    abandoned.swap(inbox_);
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  abandoned.clear();  // closes them, outside the lock their slots are released under
  if (epoll_fd_ >= 0) ::close(std::exchange(epoll_fd_, -1));
  if (wake_fd_ >= 0) ::close(std::exchange(wake_fd_, -1));
}

void ConnectionGateway::adopt(int fd) {
  auto [remote_ip, remote_port] = peer_of(fd);
  if (!take_slot(remote_ip)) {
    send_best_effort(fd, answer_busy());
    ::close(fd);
    return;
  }
  auto [local_ip, local_port] = local_end_of(fd);
  set_nonblocking(fd);
  // The callbacks keep their own copy of the address but only a pointer to the gateway, so the
  // gateway must outlive every connection it made, dispatched ones included.
  auto connection = std::make_unique<Connection>(fd, remote_ip, remote_port, std::move(local_ip), local_port,
                                                 [this, remote_ip] { release_address_slot(remote_ip); },
                                                 [this] { release_open_slot(); });
  post({std::move(connection), Arrival::New});
}

void ConnectionGateway::take_back(std::unique_ptr<Connection> connection) {
  post({std::move(connection), Arrival::NextRequest});
}

void ConnectionGateway::close_gracefully(std::unique_ptr<Connection> connection) {
  // Given up here and not when the gateway gets to it, so that the client's next connection is not
  // counted together with this one.
  connection->leave_address_count();
  post({std::move(connection), Arrival::Closing});
}

std::size_t ConnectionGateway::open_connections() const {
  const std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionGateway::post(Inbox item) {
  {
    const std::lock_guard lock(mutex_);
    // Moving the item in leaves its pointer empty, which is how the code after the lock tells a
    // queued connection from a late one.
    if (!stopped_) {
      inbox_.push_back(std::move(item));
    }
  }
  // A connection arriving after the stop closes here, outside the lock.
  if (item.connection) return;
  const std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
}

bool ConnectionGateway::take_slot(const std::string& address) {
  const std::lock_guard lock(mutex_);
  if (stopped_ || open_ >= limits_.max_open_connections) return false;
  // Both limits are checked before either count moves, so a refusal uses up no slot. With a limit
  // of 20 per address, the twentieth connection finds 19 and gets in, the next finds 20 and does
  // not.
  auto& count = per_address_[address];
  if (count >= limits_.max_connections_per_address) return false;
  ++count;
  ++open_;
  return true;
}

void ConnectionGateway::release_open_slot() {
  const std::lock_guard lock(mutex_);
  --open_;
}

void ConnectionGateway::release_address_slot(const std::string& address) {
  const std::lock_guard lock(mutex_);
  const auto it = per_address_.find(address);
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

void ConnectionGateway::run() {
  std::array<epoll_event, kEventsPerWait> events{};
  auto next_sweep = Clock::now() + kSweepInterval;
  while (true) {
    // The timeout lets the sweep run on a quiet gateway too; a failed wait gives -1 and skips the
    // event loop.
    const int ready = ::epoll_wait(epoll_fd_, events.data(), kEventsPerWait,
                                   static_cast<int>(kSweepInterval.count()));
    if (!running_) break;
    for (int i = 0; i < ready; ++i) {
      const int fd = events[static_cast<std::size_t>(i)].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t count = 0;
        (void)::read(wake_fd_, &count, sizeof count);
        receive_inbox();
      } else {
        on_readable(fd);
      }
    }
    if (const auto now = Clock::now(); now >= next_sweep) {
      expire_overdue();
      next_sweep = now + kSweepInterval;
    }
  }
  held_.clear();
}

void ConnectionGateway::receive_inbox() {
  std::vector<Inbox> arrived;
  {
    const std::lock_guard lock(mutex_);
    arrived.swap(inbox_);
  }
  // Outside the lock, because hold may close a connection and its slots are released under the
  // same mutex.
  for (auto& item : arrived) hold(std::move(item.connection), item.arrival);
}

void ConnectionGateway::hold(std::unique_ptr<Connection> connection, Arrival arrival) {
  const int fd = connection->fd();
  auto held = std::make_unique<Held>(std::move(connection), limits_);
  const auto now = Clock::now();
  auto& entry = *held;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) return;  // closes it
  held_[fd] = std::move(held);
  if (arrival == Arrival::Closing) {
    start_draining(entry);
    return;
  }
  // Bytes already in the buffer are the start of a pipelined request. No event will announce them,
  // so advance runs at once and the head deadline replaces the idle one.
  entry.head_started = !entry.connection->buffer.empty();
  entry.deadline = now + (entry.head_started ? limits_.head_deadline : limits_.idle_keep_alive);
  if (entry.head_started) advance(fd);
}

void ConnectionGateway::on_readable(int fd) {
  const auto it = held_.find(fd);
  if (it == held_.end()) return;
  auto& held = *it->second;
  auto& buffer = held.connection->buffer;
  // Enough for any decision, and a bounded share per wake of a body that goes to a file.
  const auto enough = limits_.max_head_bytes + limits_.prefetch_body_bytes;
  std::array<char, kReceiveChunk> chunk{};
  // A client that keeps sending while it is drained is read a bounded share per wake, so that it cannot keep the
  // gateway from the other connections; the level-triggered wait brings it back.
  std::size_t drained = 0;
  // Checked before each receive, so the buffer may pass the mark by up to one 16 KiB chunk. What
  // stays in the socket wakes the thread again.
  while (held.state == Held::State::Draining ? drained < kDrainPerWake : buffer.size() <= enough) {
    const auto received = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (received == 0) return forget(fd);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return forget(fd);
    }
    if (held.state == Held::State::Draining) {
      drained += static_cast<std::size_t>(received);
      continue;
    }
    if (!held.head_started) {
      held.head_started = true;
      // The first byte trades the idle deadline for the head deadline, which later bytes do not
      // extend: a head sent a byte at a time still runs out of time.
      held.deadline = Clock::now() + limits_.head_deadline;
    }
    buffer.append(chunk.data(), static_cast<std::size_t>(received));
  }
  if (held.state != Held::State::Draining) advance(fd);
}

// Takes the request as far as the bytes in the buffer allow. dispatch destroys the Held entry that
// the references here point into, so each path that calls it returns at once.
void ConnectionGateway::advance(int fd) {
  auto& held = *held_.at(fd);
  auto& connection = *held.connection;
  if (held.state == Held::State::AwaitingHead) {
    switch (held.scanner.scan(connection.buffer)) {
      case HeadScanner::Status::Incomplete:
        return;
      case HeadScanner::Status::TooLarge:
        return refuse(fd, answer_head_too_large());
      case HeadScanner::Status::Complete:
        connection.head = held.scanner.head();
        break;
    }
    attach_body_limit(connection.head, body_limit_);
    switch (body_reception(connection.head, limits_)) {
      case BodyReception::None:
      case BodyReception::Refused:
        // A refused body is not waited for and gets no 100 Continue here; the connection goes on
        // with the length and the limit in its head.
        return dispatch(fd);
      case BodyReception::Spooled:
        try {
          // Made before begin_body, so a client waiting for 100 Continue is not told to send a
          // body that has nowhere to go.
          connection.spooled_body = std::make_unique<SpooledBody>(spool_folder_);
        } catch (const std::exception& failure) {
          web_log()->error("Could not make a file for a request body in {}: {}", spool_folder_.string(),
                           failure.what());
          return refuse(fd, answer_cannot_receive());
        }
        [[fallthrough]];
      case BodyReception::InMemory:
        begin_body(fd);
        break;
    }
  }
  // Body bytes may have arrived together with the head, so they are looked at now; no further
  // event may come for them.
  if (held.state == Held::State::AwaitingBody) advance_body(fd);
}

void ConnectionGateway::begin_body(int fd) {
  auto& held = *held_.at(fd);
  auto& head = held.connection->head;
  held.state = Held::State::AwaitingBody;
  held.body_started = Clock::now();
  held.body_ceiling = body_ceiling(head, limits_);
  if (head.expects_continue) {
    send_best_effort(fd, kContinue);
    head.continue_sent = true;
  }
}

void ConnectionGateway::advance_body(int fd) {
  auto& held = *held_.at(fd);
  auto status = ChunkedScanner::Status::Incomplete;
  try {
    status = held.connection->spooled_body ? spool_arrived(held) : scan_in_memory(held);
  } catch (const std::system_error& failure) {
    web_log()->error("Could not write a request body to {}: {}", spool_folder_.string(), failure.what());
    return refuse(fd, answer_cannot_receive());
  }
  switch (status) {
    case ChunkedScanner::Status::Complete:
      return dispatch(fd);
    case ChunkedScanner::Status::Malformed:
      return refuse(fd, answer_malformed_body());
    case ChunkedScanner::Status::Incomplete:
      break;
  }
  if (held.connection->head.framing != BodyFraming::Chunked) return;
  // Cut off at the limit, whether the chunks announce more data or the framing alone keeps growing.
  const auto framing_allowance = held.connection->spooled_body ? held.body_ceiling + kChunkFramingAllowance
                                                               : limits_.prefetch_body_bytes - held.body_ceiling;
  // In memory the two parts add up to prefetch_body_bytes. In a file with a ceiling of 1 MiB, the
  // framing may take 1,088 KiB on top of the 1,024 KiB of data, so 2,112 KiB in all.
  if (held.chunks.declared_bytes() > held.body_ceiling ||
      held.body_received() > held.body_ceiling + framing_allowance) {
    refuse(fd, answer_body_too_large());
  }
}

ChunkedScanner::Status ConnectionGateway::scan_in_memory(Held& held) {
  const auto& connection = *held.connection;
  const auto& head = connection.head;
  if (head.framing == BodyFraming::Length) {
    // Not an equality test, as the start of a pipelined request may already follow the body.
    return held.body_received() >= head.content_length ? ChunkedScanner::Status::Complete
                                                       : ChunkedScanner::Status::Incomplete;
  }
  std::size_t consumed = 0;
  // The scanner counts what it sees and must not get a byte twice; chunks_scanned skips the part
  // it has had.
  const auto unseen = std::string_view(connection.buffer).substr(head.head_bytes + held.chunks_scanned);
  const auto status = held.chunks.scan(unseen, consumed);
  held.chunks_scanned += consumed;
  return status;
}

// Moves the body bytes that arrived from the buffer into the body's file, leaving any next request behind them.
ChunkedScanner::Status ConnectionGateway::spool_arrived(Held& held) {
  auto& connection = *held.connection;
  const auto& head = connection.head;
  auto& spool = *connection.spooled_body;
  const auto arrived = std::string_view(connection.buffer).substr(head.head_bytes);
  std::size_t taken = 0;
  auto status = ChunkedScanner::Status::Incomplete;
  if (head.framing == BodyFraming::Length) {
    // Never past the body's end: of 100,000 bytes with 90,000 in the file, an arrival of 16,384
    // gives 10,000 to the file and leaves 6,384 for the next request.
    taken = std::min(arrived.size(), head.content_length - spool.size());
    if (spool.size() + taken == head.content_length) status = ChunkedScanner::Status::Complete;
  } else {
    status = held.chunks.scan(arrived, taken);
  }
  spool.append(arrived.substr(0, taken));
  // The head stays in front, so the offset head_bytes holds for the next arrival as well.
  connection.buffer.erase(head.head_bytes, taken);
  return status;
}

void ConnectionGateway::dispatch(int fd) {
  const auto it = held_.find(fd);
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  // Taken off epoll and out of held_ before dispatch_ runs, because the receiver may close it or
  // send it back at once, and the same descriptor number must then be free to be held again.
  auto connection = std::move(it->second->connection);
  held_.erase(it);
  dispatch_(std::move(connection));
}

void ConnectionGateway::refuse(int fd, std::string_view answer) {
  send_best_effort(fd, answer);
  // Closing with unread input can make TCP send a reset, which may wipe out the answer before the
  // client reads it; draining avoids that.
  start_draining(*held_.at(fd));
}

// Ends the sending side and then discards input until the client closes or linger_on_close is
// over; arriving bytes do not extend that deadline. The place in the address count is given up at
// once, the open slot only when the connection is destroyed.
void ConnectionGateway::start_draining(Held& held) {
  ::shutdown(held.connection->fd(), SHUT_WR);
  held.connection->leave_address_count();
  held.connection->buffer.clear();
  held.connection->spooled_body.reset();
  held.state = Held::State::Draining;
  held.deadline = Clock::now() + limits_.linger_on_close;
}

Clock::time_point ConnectionGateway::body_deadline(const Held& held) const {
  // Each received byte buys time: at a minimum of 1,000 bytes a second, 30,000 bytes add 30
  // seconds to body_grace. The rate is a divisor and must not be zero.
  const auto allowance = std::chrono::milliseconds(held.body_received() * 1000 / limits_.min_body_bytes_per_second);
  return held.body_started + limits_.body_grace + allowance;
}

void ConnectionGateway::expire_overdue() {
  const auto now = Clock::now();
  // Collected first, since forget erases from held_ and would break the iteration.
  std::vector<int> silent_close;
  std::vector<int> timed_out;
  for (const auto& [fd, held] : held_) {
    switch (held->state) {
      case Held::State::AwaitingHead:
        // A client that has sent nothing is closed without a word; one that has begun a request
        // gets a 408.
        if (now > held->deadline) (held->head_started ? timed_out : silent_close).push_back(fd);
        break;
      case Held::State::AwaitingBody:
        if (now > body_deadline(*held)) timed_out.push_back(fd);
        break;
      case Held::State::Draining:
        if (now > held->deadline) silent_close.push_back(fd);
        break;
    }
  }
  for (const int fd : silent_close) forget(fd);
  for (const int fd : timed_out) refuse(fd, answer_request_timeout());
}

void ConnectionGateway::forget(int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  // Destroying the entry closes the descriptor and releases its slots, so no reference into it may
  // be used afterwards.
  held_.erase(fd);
}

}  // namespace tavrio::web

#include "app/web/server.hpp"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "app/base/text.hpp"
#include "app/web/connection_gateway.hpp"
#include "app/web/connection_workers.hpp"

namespace tavrio::web {

namespace {

using Clock = std::chrono::steady_clock;

// Answers are gathered and sent in one go: the library writes each header line on its own.
constexpr std::size_t kSendBufferBytes = 64u * 1024u;
constexpr std::size_t kReceiveChunk = 64u * 1024u;
// After an answer the worker waits this long for the client's next request: under steady use it is already on
// its way, and passing the connection through the gateway and back would cost more than the wait.
constexpr auto kNextRequestWait = std::chrono::milliseconds(2);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// What the handlers of one request tell the connection loop around them.
struct RequestOutcome {
  const RequestHead* head = nullptr;  // as the gateway read it, with the route's body limit
  bool handler_ran = false;  // false: the library answered by itself (a malformed request, say)
  bool close_after = false;  // the request's bytes were not all read, or must not be trusted further
  bool body_too_slow = false;  // the body did not keep its pace
};

thread_local RequestOutcome* current_outcome = nullptr;

RequestOutcome& outcome() {
  thread_local RequestOutcome outside_a_request;
  return current_outcome != nullptr ? *current_outcome : outside_a_request;
}

// The head of the request being answered, as the gateway read it: its route's body limit was looked up there, from
// the path as the routes see it, and the worker holds the body to the same limit.
const RequestHead& current_head() { return *outcome().head; }

class OutcomeScope {
 public:
  explicit OutcomeScope(RequestOutcome& outcome) { current_outcome = &outcome; }
  ~OutcomeScope() { current_outcome = nullptr; }
  OutcomeScope(const OutcomeScope&) = delete;
  OutcomeScope& operator=(const OutcomeScope&) = delete;
};

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  while (true) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return false;
  }
}

// Takes what the client has sent so far, without waiting; false when the connection ended.
bool receive_available(Connection& connection, std::size_t enough) {
  std::array<char, kReceiveChunk> chunk{};
  while (connection.buffer.size() < enough) {
    const auto n = ::recv(connection.fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n > 0) {
      connection.buffer.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  return true;
}

// Whether the client's next request arrived whole within a short wait, with nothing for the gateway to do first:
// without a body, with a small body received whole, or with one its route refuses unread. Any other goes back to
// the gateway.
bool next_request_arrived(Connection& connection, const ConnectionLimits& limits, const BodyLimitLookup& lookup) {
  if (connection.buffer.empty() && !wait_for(connection.fd(), POLLIN, kNextRequestWait)) return false;
  if (!receive_available(connection, limits.max_head_bytes + limits.prefetch_body_bytes)) return false;
  HeadScanner scanner(limits.max_head_bytes, limits.max_header_count);
  if (scanner.scan(connection.buffer) != HeadScanner::Status::Complete) return false;
  auto head = scanner.head();
  attach_body_limit(head, lookup);
  switch (body_reception(head, limits)) {
    case BodyReception::None:
    case BodyReception::Refused:
      break;
    case BodyReception::InMemory:
      if (head.framing != BodyFraming::Length || head.expects_continue ||
          connection.buffer.size() < head.head_bytes + head.content_length) {
        return false;
      }
      break;
    case BodyReception::Spooled:
      return false;
  }
  connection.head = std::move(head);
  return true;
}

// How many bytes from the start of the buffer belong to the request at its front.
std::size_t request_allowance(const RequestHead& head) {
  switch (head.framing) {
    case BodyFraming::None:
      return head.head_bytes;
    case BodyFraming::Length:
      return head.content_length > std::numeric_limits<std::size_t>::max() - head.head_bytes
                 ? std::numeric_limits<std::size_t>::max()
                 : head.head_bytes + head.content_length;
    case BodyFraming::Chunked:
      break;
  }
  return std::numeric_limits<std::size_t>::max();
}

// The library's view of one request on a connection: what the gateway received first, then the socket, never
// beyond the request's own bytes, with the body held to its pace. Writes are gathered until flushed.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(Connection& connection, const ConnectionLimits& limits)
      : connection_(connection),
        limits_(limits),
        started_(Clock::now()),
        allowance_(request_allowance(connection.head)) {}

  bool is_readable() const override {
    return offset_ < buffered_end() || spooled_left() > 0 ||
           wait_for(connection_.fd(), POLLIN, limits_.socket_wait);
  }
  bool is_writable() const override { return wait_for(connection_.fd(), POLLOUT, limits_.socket_wait); }

  ssize_t read(char* ptr, size_t size) override {
    if (allowance_ == 0) return 0;
    auto& buffer = connection_.buffer;
    if (connection_.spooled_body && offset_ == buffered_end()) return read_spooled(ptr, size);
    if (offset_ == buffer.size()) {
      buffer.clear();
      offset_ = 0;
      // The client may be waiting for an interim answer ("100 Continue") before it sends more.
      if (!flush()) return -1;
      if (const auto received = receive(); received <= 0) return received;
    }
    const auto n = std::min({size, buffered_end() - offset_, allowance_});
    std::memcpy(ptr, buffer.data() + offset_, n);
    offset_ += n;
    allowance_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    pending_.append(ptr, size);
    if (pending_.size() >= kSendBufferBytes && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.remote_ip();
    port = connection_.remote_port();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = connection_.local_ip();
    port = connection_.local_port();
  }
  socket_t socket() const override { return connection_.fd(); }

  bool flush() {
    // The gateway told the client to go on before it received the body; the library's own word is one too many.
    if (connection_.head.continue_sent && pending_.starts_with(kContinue)) {
      pending_.erase(0, kContinue.size());
      connection_.head.continue_sent = false;
    }
    std::size_t sent = 0;
    while (sent < pending_.size()) {
      const auto n = ::send(connection_.fd(), pending_.data() + sent, pending_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
                 wait_for(connection_.fd(), POLLOUT, limits_.socket_wait)) {
        continue;
      } else {
        return false;
      }
    }
    pending_.clear();
    return true;
  }

  // Drops what the request consumed, keeping any next request behind it. Whether the request's own bytes were
  // all read (a chunked body ends where the library stopped reading it).
  bool finish_request() {
    connection_.buffer.erase(0, offset_);
    connection_.spooled_body.reset();
    offset_ = 0;
    return allowance_ == 0 || connection_.head.framing == BodyFraming::Chunked;
  }

 private:
  // With a spooled body the buffer holds the request's head and then what follows the body.
  [[nodiscard]] std::size_t buffered_end() const {
    return connection_.spooled_body ? connection_.head.head_bytes : connection_.buffer.size();
  }
  [[nodiscard]] std::size_t spooled_left() const {
    return connection_.spooled_body ? connection_.spooled_body->size() - spooled_offset_ : 0;
  }

  // The body from its file; its end is the end of the request.
  ssize_t read_spooled(char* ptr, size_t size) {
    const auto wanted = std::min({size, spooled_left(), allowance_});
    if (wanted == 0) return 0;
    const auto n = connection_.spooled_body->read_at(spooled_offset_, ptr, wanted);
    if (n <= 0) return -1;
    spooled_offset_ += static_cast<std::size_t>(n);
    allowance_ -= static_cast<std::size_t>(n);
    return n;
  }

  // Waits for more bytes within the body's pace: after the grace, the body must keep up the minimum rate.
  ssize_t receive() {
    const auto allowance = std::chrono::milliseconds(received_ * 1000 / limits_.min_body_bytes_per_second);
    const auto deadline = started_ + limits_.body_grace + allowance;
    std::array<char, kReceiveChunk> chunk{};
    while (true) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !wait_for(connection_.fd(), POLLIN, std::min(left, limits_.socket_wait))) {
        outcome().body_too_slow = true;
        return -1;
      }
      const auto n = ::recv(connection_.fd(), chunk.data(), chunk.size(), 0);
      if (n > 0) {
        connection_.buffer.append(chunk.data(), static_cast<std::size_t>(n));
        received_ += static_cast<std::size_t>(n);
        return n;
      }
      if (n == 0) return 0;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }

  Connection& connection_;
  const ConnectionLimits& limits_;
  const Clock::time_point started_;
  std::size_t allowance_;
  std::size_t offset_ = 0;
  std::size_t spooled_offset_ = 0;
  std::size_t received_ = 0;
  std::string pending_;
};

// A request body as it arrives, decoded, held to the route's limit: refused past it, or, for an upload that keeps
// the head of an oversized body, cut to what the route keeps while the rest is read and dropped.
class BodyCollector {
 public:
  BodyCollector(BodyLimit limit, std::size_t max_parts) : limit_(limit), max_parts_(max_parts) {}

  bool add(const char* data, std::size_t size) {
    if (limit_.overflow == BodyOverflow::KeepHead && !parts_.empty()) {
      keep_head(parts_.back(), std::string_view(data, size));
      return true;
    }
    if (size > limit_.max_bytes - total_) return refuse();
    total_ += size;
    (parts_.empty() ? body_ : parts_.back().content).append(data, size);
    return true;
  }

  bool begin_part(const httplib::MultipartFormData& part) {
    if (parts_.size() >= max_parts_) return refuse();
    parts_.push_back({part.name, part.filename, part.content_type, {}});
    return true;
  }

  [[nodiscard]] bool over_limit() const { return over_limit_; }

  void move_into(Request& request) {
    request.body = std::move(body_);
    for (auto& part : parts_) {
      if (part.filename.empty()) {
        request.multipart_fields.emplace(std::move(part.name), std::move(part.content));
      } else {
        request.files.emplace(std::move(part.name), UploadedPart{std::move(part.filename),
                                                                 std::move(part.content_type),
                                                                 std::move(part.content)});
      }
    }
  }

 private:
  struct Part {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
  };

  bool refuse() {
    over_limit_ = true;
    return false;
  }

  // Files share limit + 1 bytes between them; each text field keeps its own first KEPT_FIELD_BYTES.
  void keep_head(Part& part, std::string_view data) {
    const bool is_file = !part.filename.empty();
    const auto room = is_file ? limit_.max_bytes + 1 - std::min(limit_.max_bytes + 1, kept_file_bytes_)
                              : KEPT_FIELD_BYTES - std::min(KEPT_FIELD_BYTES, part.content.size());
    const auto kept = std::min(room, data.size());
    part.content.append(data.substr(0, kept));
    if (is_file) kept_file_bytes_ += kept;
  }

  const BodyLimit limit_;
  const std::size_t max_parts_;
  std::size_t total_ = 0;
  std::size_t kept_file_bytes_ = 0;
  bool over_limit_ = false;
  std::string body_;
  std::vector<Part> parts_;
};

std::string query_of(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

void copy_head(const httplib::Request& from, Request& to) {
  to.method = from.method;
  to.path = from.path;
  to.target = from.target;
  to.query_string = query_of(from.target);
  for (const auto& [name, value] : from.headers) to.headers.emplace(name, value);
  to.remote_addr = from.remote_addr;
  to.remote_port = from.remote_port;
}

// Hands our answer to the library; the body is moved, not copied.
void copy_response(Response&& from, httplib::Response& to) {
  to.status = from.status;
  for (auto& [name, value] : from.headers) to.headers.emplace(name, std::move(value));
  for (const auto& cookie : from.cookies) to.headers.emplace("Set-Cookie", format_set_cookie(cookie));
  if (!from.body.empty() || from.status != 204) {
    to.body = std::move(from.body);
    to.headers.erase("Content-Type");
    to.headers.emplace("Content-Type", std::move(from.content_type));
  }
}

int failed_body_status(const BodyCollector& body, int library_status) {
  if (body.over_limit()) return 413;
  if (outcome().body_too_slow) return 408;
  return std::max(library_status, 400);
}

bool has_body(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") || request.get_header_value<std::uint64_t>("Content-Length") > 0;
}

// The library, with its accepted sockets handed to the gateway and requests answered on our own workers.
class LibraryServer final : public httplib::Server {
 public:
  explicit LibraryServer(ConnectionGateway& gateway) : gateway_(gateway) {}

  bool serve_request(httplib::Stream& stream, bool last_on_connection, bool& client_closes) {
    return process_request(stream, last_on_connection, client_closes, nullptr);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    gateway_.adopt(sock);
    return true;
  }

  ConnectionGateway& gateway_;
};

// The library's task queue: an accepted socket goes to the gateway at once, on the accepting thread.
class AcceptedSockets final : public httplib::TaskQueue {
 public:
  explicit AcceptedSockets(std::function<void()> on_shutdown) : on_shutdown_(std::move(on_shutdown)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { on_shutdown_(); }

 private:
  std::function<void()> on_shutdown_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(const WebApp& application, ServerOptions opts)
      : app(application),
        options(std::move(opts)),
        spool_folder(app.body_spool_folder().empty() ? std::filesystem::temp_directory_path()
                                                     : std::filesystem::path(app.body_spool_folder())),
        body_limits([this](const std::string& method, const std::string& path) { return body_limit(method, path); }),
        gateway(options.limits, body_limits, spool_folder,
                [this](std::unique_ptr<Connection> c) { workers.submit(std::move(c)); }),
        workers(options.worker_threads, [this](std::unique_ptr<Connection> c) { serve_connection(std::move(c)); }),
        server(gateway) {}

  enum class AfterAnswer { KeepAlive, CloseGracefully, Close };
  void serve_connection(std::unique_ptr<Connection> connection);
  AfterAnswer answer_one_request(Connection& connection);
  void answer(const httplib::Request& req, httplib::Response& res) const;
  void answer_with_body(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) const;
  void answer_refusal(const httplib::Request& req, httplib::Response& res, int status) const;
  [[nodiscard]] std::optional<int> refusal_before_body(const httplib::Request& req) const;
  [[nodiscard]] BodyLimit body_limit(const std::string& method, const std::string& path) const;

  const WebApp& app;
  ServerOptions options;
  const std::filesystem::path spool_folder;
  const BodyLimitLookup body_limits;
  ConnectionGateway gateway;
  ConnectionWorkers workers;
  LibraryServer server;
  socket_t listening = INVALID_SOCKET;
  std::mutex stop_mutex;
};

void HttpServer::Impl::serve_connection(std::unique_ptr<Connection> connection) {
  do {
    switch (answer_one_request(*connection)) {
      case AfterAnswer::Close:
        return;  // the client went away: the connection closes here
      case AfterAnswer::CloseGracefully:
        return gateway.close_gracefully(std::move(connection));
      case AfterAnswer::KeepAlive:
        break;
    }
  } while (next_request_arrived(*connection, options.limits, body_limits));
  gateway.take_back(std::move(connection));
}

HttpServer::Impl::AfterAnswer HttpServer::Impl::answer_one_request(Connection& connection) {
  RequestOutcome result;
  result.head = &connection.head;
  const OutcomeScope scope(result);
  ConnectionStream stream(connection, options.limits);
  bool client_closes = false;
  const bool last = ++connection.requests_served >= options.limits.keep_alive_max_requests;
  const bool answered = server.serve_request(stream, last, client_closes) && stream.flush();
  const bool read_whole = stream.finish_request();
  if (!answered) return AfterAnswer::Close;
  if (client_closes || last || result.close_after || !read_whole) return AfterAnswer::CloseGracefully;
  return AfterAnswer::KeepAlive;
}

void HttpServer::Impl::answer(const httplib::Request& req, httplib::Response& res) const {
  outcome().handler_ran = true;
  Request request;
  copy_head(req, request);
  copy_response(app.handle(request), res);
}

void HttpServer::Impl::answer_with_body(const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) const {
  outcome().handler_ran = true;
  BodyCollector body(current_head().limit, options.limits.max_multipart_parts);
  const auto add = [&body](const char* data, std::size_t size) { return body.add(data, size); };
  const bool read = req.is_multipart_form_data()
                        ? reader([&body](const httplib::MultipartFormData& part) { return body.begin_part(part); },
                                 add)
                        : reader(add);
  if (!read) return answer_refusal(req, res, failed_body_status(body, res.status));
  Request request;
  copy_head(req, request);
  body.move_into(request);
  copy_response(app.handle(request), res);
}

void HttpServer::Impl::answer_refusal(const httplib::Request& req, httplib::Response& res, int status) const {
  auto& result = outcome();
  result.handler_ran = true;
  result.close_after = true;
  Request request;
  copy_head(req, request);
  res.headers.clear();
  copy_response(app.answer_status(request, status), res);
}

std::optional<int> HttpServer::Impl::refusal_before_body(const httplib::Request& req) const {
  if (!has_body(req)) return std::nullopt;
  // Browsers never compress what they send; a compressed body is only a way to grow past the limit unseen.
  const auto encoding = ascii_lower(trim(req.get_header_value("Content-Encoding")));
  if (!encoding.empty() && encoding != "identity") return 415;
  if (req.get_header_value<std::uint64_t>("Content-Length") > body_ceiling(current_head(), options.limits)) {
    return 413;
  }
  return std::nullopt;
}

BodyLimit HttpServer::Impl::body_limit(const std::string& method, const std::string& path) const {
  return app.body_limit(method, path).value_or(BodyLimit{options.limits.max_body_bytes, BodyOverflow::Refuse});
}

HttpServer::HttpServer(const WebApp& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {
  auto& server = impl_->server;
  // httplib takes ownership of the queue it is handed.
  server.new_task_queue = [this] {
    return std::make_unique<AcceptedSockets>([this] {
             impl_->gateway.stop();
             impl_->workers.stop();
           })
        .release();
  };
  // Without TCP_NODELAY small answers wait for the peer's delayed ACK (~40 ms each).
  server.set_tcp_nodelay(true);
  // The port may be taken again at once after a restart, but never shared with a second server: the library's
  // default would let two Tavrio processes listen on one port and split the tills between them.
  // The library calls this for each address it tries; the last call is the socket that binds.
  server.set_socket_options([this](socket_t sock) {
    const int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl_->listening = sock;
  });
  const auto keep_alive = std::chrono::duration_cast<std::chrono::seconds>(impl_->options.limits.idle_keep_alive);
  server.set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(keep_alive.count())));
  server.set_keep_alive_max_count(impl_->options.limits.keep_alive_max_requests);

  const auto answer = [this](const httplib::Request& req, httplib::Response& res) { impl_->answer(req, res); };
  const auto answer_with_body = [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
    impl_->answer_with_body(req, res, reader);
  };
  server.Get(".*", answer);
  server.Options(".*", answer);
  server.Post(".*", answer_with_body);
  server.Put(".*", answer_with_body);
  server.Patch(".*", answer_with_body);
  server.Delete(".*", answer_with_body);

  // A body the route would refuse is refused before a byte of it is read.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const auto refusal = impl_->refusal_before_body(req);
    if (!refusal) return httplib::Server::HandlerResponse::Unhandled;
    impl_->answer_refusal(req, res, *refusal);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
    const auto refusal = impl_->refusal_before_body(req);
    if (!refusal) return 100;
    impl_->answer_refusal(req, res, *refusal);
    return *refusal;
  });

  // Answers the library gives by itself (a malformed request) get our error answer; answers our handlers
  // wrote are left alone. Either way the answer is "handled", which makes the library give it its length.
  server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                       httplib::Response& res) {
    if (res.body.empty()) {
      Request request;
      copy_head(req, request);
      copy_response(impl_->app.answer_status(request, res.status), res);
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
    outcome().close_after = true;
    res.status = 500;
    res.set_content("Something went wrong.", "text/plain; charset=utf-8");
  });
  // After a request the library answered by itself, or one whose bytes were not all read, the connection
  // closes: what follows on it cannot be trusted to start a request.
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    auto& result = outcome();
    if (result.handler_ran && !result.close_after) return;
    result.close_after = true;
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
  });
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::serve() {
  // Only a folder of the server's own is swept; the system's temporary folder is shared.
  if (!impl_->app.body_spool_folder().empty()) prepare_spool_folder(impl_->spool_folder);
  impl_->app.startup();
  auto& server = impl_->server;
  const auto& options = impl_->options;
  int bound = options.port;
  if (options.port == 0) {
    bound = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, options.port)) {
    bound = -1;
  }
  if (bound <= 0) {
    impl_->app.shutdown();
    return false;
  }
  // The library listens with a backlog of five; listening again on the bound socket only widens it.
  (void)::listen(impl_->listening, limits::kListenBacklog);
  port_ = bound;
  bool served = true;
  bool listen = false;
  {
    // Decided under the stop lock, so that a stop() arriving now is never lost.
    const std::lock_guard lock(impl_->stop_mutex);
    listen = !stop_requested_;
    started_ = listen;
  }
  if (listen) {
    impl_->workers.start();
    impl_->gateway.start();
    served = server.listen_after_bind();
  }
  started_ = false;
  impl_->app.shutdown();
  return served;
}

void HttpServer::stop() {
  const std::lock_guard lock(impl_->stop_mutex);
  stop_requested_ = true;
  // serve() may be between deciding to listen and the listener running (starting the workers takes a while on a
  // busy computer): wait until it runs, since the library forgets a stop that comes before, or serve() has ended.
  while (started_ && !impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (impl_->server.is_running()) impl_->server.stop();
}

std::size_t HttpServer::open_connections() const { return impl_->gateway.open_connections(); }

}  // namespace tavrio::web

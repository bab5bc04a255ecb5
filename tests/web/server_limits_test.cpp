// The server under hostile and slow clients: bodies bounded however they are sent, heads bounded in time, size
// and count, connections bounded per address, and a till's request answered whatever the others do.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/server.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::web {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kTestBodyLimit = 64u * 1024u;
constexpr std::size_t kUploadLimit = 4 * kTestBodyLimit;

TEST(ServerLimits, ABodyOverTheLimitIsRefusedWithOurAnswer) {
  WebApp app("Tavrio", "0.1.0");
  FailureHandlers handlers;
  handlers.status_only = [](Request&, int status) {
    return Response::json({{"message", "Something went wrong."}}, status);
  };
  app.set_failure_handlers(handlers);
  Router router;
  router.post("/in", [](Request& r) { return Response::text(std::to_string(r.body.size())); });
  app.include_router(router);

  HttpServer server(app, {.limits = {.max_body_bytes = 1024}});
  std::thread serving([&] { (void)server.serve(); });
  while (!server.started()) std::this_thread::yield();
  testing::TestClient client(server.port());
  EXPECT_EQ(client.request("POST", "/in", std::string(1000, 'x'), "text/plain", {}).body, "1000");
  const auto refused = client.request("POST", "/in", std::string(4096, 'x'), "text/plain", {});
  EXPECT_EQ(refused.status, 413);
  EXPECT_NE(refused.body.find("Something went wrong."), std::string::npos);
  server.stop();
  serving.join();
}

// A bare TCP connection to the server, for what a polite HTTP client would never send.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* source_address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_address, &source.sin_addr);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  // False once the server no longer takes what is sent.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Whether an answer (or the close) is waiting to be read.
  [[nodiscard]] bool answer_waiting() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }

  // The status of the next answer, after reading it whole; 0 when the connection closed first.
  int read_status(std::chrono::milliseconds timeout = 5s) {
    last_body_.clear();
    const auto deadline = SteadyClock::now() + timeout;
    std::size_t head_end = std::string::npos;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive_until(deadline)) return 0;
    }
    const auto head = received_.substr(0, head_end);
    const auto length_at = head.find("Content-Length: ");
    const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(head.substr(length_at + 16));
    while (received_.size() < head_end + 4 + length) {
      if (!receive_until(deadline)) return 0;
    }
    last_head_ = head;
    last_body_ = received_.substr(head_end + 4, length);
    received_.erase(0, head_end + 4 + length);
    return std::stoi(head.substr(9, 3));
  }

  [[nodiscard]] const std::string& last_head() const { return last_head_; }
  [[nodiscard]] const std::string& last_body() const { return last_body_; }

  // Whether the server closed the connection within the time.
  bool closed_within(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    while (receive_until(deadline)) {
    }
    return closed_;
  }

 private:
  bool receive_until(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd entry{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[16384];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  std::string last_head_;
  std::string last_body_;
};

std::string post_head(const std::string& path, const std::string& headers) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0;
  std::size_t resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A small application behind a real server, with limits small enough to reach in a test.
class LimitsServer : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { stop(); }

  void start(ConnectionLimits limits) {
    limits.max_body_bytes = kTestBodyLimit;
    FailureHandlers handlers;
    handlers.status_only = [](Request&, int status) {
      return Response::json({{"message", "Something went wrong."}}, status);
    };
    app_ = std::make_unique<WebApp>("Tavrio", "0.1.0");
    app_->set_failure_handlers(handlers);
    Router router;
    router.get("/ping", [](Request&) { return Response::text("pong"); });
    router.post("/in", [](Request& r) {
      return Response::text(std::to_string(r.body.size()) + " " +
                            std::to_string(first_value(r.form(), "note").value_or("").size()));
    });
    router.post("/upload", [](Request& r) {
      std::size_t bytes = 0;
      for (const auto& [name, part] : r.files) bytes += part.content.size();
      return Response::text(std::to_string(r.files.size()) + " " + std::to_string(bytes));
    }).body_limit(kUploadLimit);
    router.post("/kept", [](Request& r) {
      std::size_t bytes = 0;
      for (const auto& [name, part] : r.files) bytes += part.content.size();
      const auto note = first_value(r.form(), "note").value_or("");
      return Response::text(std::to_string(bytes) + " " + std::to_string(note.size()));
    }).body_limit(kTestBodyLimit, BodyOverflow::KeepHead);
    app_->include_router(router);
    server_ = std::make_unique<HttpServer>(*app_, ServerOptions{.worker_threads = 4, .limits = limits});
    serving_ = std::thread([this] { (void)server_->serve(); });
    while (!server_->started()) std::this_thread::yield();
  }

  void stop() {
    if (!server_) return;
    server_->stop();
    serving_.join();
    server_.reset();
  }

  [[nodiscard]] int port() const { return server_->port(); }

  // A normal request on a fresh connection, as a till would send it; its status (0: no answer in time).
  [[nodiscard]] int ping(std::chrono::milliseconds timeout) const {
    RawConnection till(port());
    if (!till.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return 0;
    return till.read_status(timeout);
  }

  std::unique_ptr<WebApp> app_;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
};

TEST_F(LimitsServer, FormsAndUploadsUpToTheirLimitsAreRead) {
  testing::TestClient client(port());
  // Far above the HTTP library's own 8 KiB ceiling for forms, and received whole by the gateway.
  const auto form = client.post_form("/in", {{"note", std::string(20 * 1024, 'n')}});
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.body, std::to_string(20 * 1024 + 5) + " " + std::to_string(20 * 1024));

  // Above the server's default, within the route's own limit, and large enough to be read by the worker.
  const std::string boundary = "XyZ";
  const std::string file(3 * kTestBodyLimit, 'f');
  const auto upload = client.request("POST", "/upload",
                                     "--" + boundary + "\r\nContent-Disposition: form-data; name=\"doc\"; "
                                     "filename=\"a.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" + file +
                                         "\r\n--" + boundary + "--\r\n",
                                     "multipart/form-data; boundary=" + boundary, {});
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.body, "1 " + std::to_string(file.size()));
}

TEST_F(LimitsServer, AnUploadThatKeepsTheHeadOfItsBodyReadsTheRestAndDropsIt) {
  testing::TestClient client(port());
  const std::string boundary = "XyZ";
  const auto body = [&](std::size_t file_bytes) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" +
           std::string(KEPT_FIELD_BYTES + 10, 'n') + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.pdf\"\r\n\r\n" +
           std::string(file_bytes, 'f') + "\r\n--" + boundary + "--\r\n";
  };
  for (const auto file_bytes : {kTestBodyLimit - 1, 40 * kTestBodyLimit}) {
    const auto answer =
        client.request("POST", "/kept", body(file_bytes), "multipart/form-data; boundary=" + boundary, {});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, std::to_string(std::min(file_bytes, kTestBodyLimit + 1)) + " " +
                               std::to_string(KEPT_FIELD_BYTES));
  }
  // Not a multipart form: refused as any other body past the limit.
  EXPECT_EQ(client.request("POST", "/kept", std::string(2 * kTestBodyLimit, 'x'), "text/plain", {}).status, 413);
}

struct BodyRefusal {
  const char* name;
  std::string head;
  std::string body;  // sent after the head, unless the answer came first
  int status;
};

TEST_F(LimitsServer, BodiesTheRouteWouldNotTakeAreRefusedWithOurAnswer) {
  const std::string over(kTestBodyLimit + 1, 'x');
  const std::vector<BodyRefusal> cases = {
      {"declared length over the limit, nothing sent",
       post_head("/in", "Content-Length: 314572800\r\nContent-Type: text/plain\r\n"), "", 413},
      {"declared length over the limit, waiting for 100 Continue",
       post_head("/in", "Content-Length: 314572800\r\nExpect: 100-continue\r\n"), "", 413},
      {"plain body over the limit",
       post_head("/in", "Content-Length: " + std::to_string(over.size()) + "\r\n"), over, 413},
      {"upload over its own limit", post_head("/upload", "Content-Length: " + std::to_string(kUploadLimit + 1) +
                                                             "\r\nContent-Type: multipart/form-data; boundary=b\r\n"),
       std::string(kUploadLimit + 1, 'u'), 413},
      {"compressed body", post_head("/in", "Content-Length: 20\r\nContent-Encoding: gzip\r\n"),
       std::string(20, '\x1f'), 415},
  };
  for (const auto& c : cases) {
    RawConnection client(port());
    ASSERT_TRUE(client.send(c.head)) << c.name;
    if (!c.body.empty()) (void)client.send(c.body);
    EXPECT_EQ(client.read_status(), c.status) << c.name;
    EXPECT_NE(client.last_body().find("Something went wrong."), std::string::npos) << c.name;
    EXPECT_NE(client.last_head().find("Connection: close"), std::string::npos) << c.name;
    EXPECT_TRUE(client.closed_within(5s)) << c.name;
  }
  EXPECT_EQ(ping(1s), 200);
}

TEST_F(LimitsServer, AChunkedBodyIsBoundedAsItArrivesAndThe300MiBAreNeverHeld) {
  const auto before = resident_bytes();
  RawConnection client(port());
  ASSERT_TRUE(client.send(post_head("/in", "Transfer-Encoding: chunked\r\n")));
  const std::string chunk_body(1024u * 1024u, 'c');
  const std::string chunk = "100000\r\n" + chunk_body + "\r\n";
  std::size_t sent = 0;
  while (sent < 300 && !client.answer_waiting() && client.send(chunk)) ++sent;
  EXPECT_EQ(client.read_status(), 413);
  EXPECT_LT(sent, 300u);
  EXPECT_LT(resident_bytes(), before + 64u * 1024u * 1024u);
  EXPECT_EQ(ping(1s), 200);
}

TEST_F(LimitsServer, TooManyOrTooLargeHeadersAreRefused) {
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"10,000 headers", many},
      {"one header of 1 MiB", "X-Big: " + std::string(1024u * 1024u, 'b') + "\r\n"},
  };
  for (const auto& [name, headers] : cases) {
    RawConnection client(port());
    (void)client.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    EXPECT_EQ(client.read_status(), 431) << name;
    EXPECT_TRUE(client.closed_within(5s)) << name;
  }
}

TEST_F(LimitsServer, TwoHundredSlowClientsDoNotHoldUpATill) {
  // One hostile machine trickles the headers of 200 requests, a line every 300 ms.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port(), "127.0.0.2"));
    (void)slow.back()->send("GET /ping HTTP/1.1\r\n");
  }
  for (int round = 0; round < 4; ++round) {
    for (auto& connection : slow) (void)connection->send("X-Slow: " + std::to_string(round) + "\r\n");
    const auto asked = SteadyClock::now();
    EXPECT_EQ(ping(1s), 200) << "round " << round;
    EXPECT_LT(SteadyClock::now() - asked, 1s);
    std::this_thread::sleep_for(300ms);
  }
  // Beyond what one address may hold, the rest were turned away at once.
  EXPECT_LE(server_->open_connections(), limits::kMaxConnectionsPerAddress + 1);
}

TEST_F(LimitsServer, RequestsOnOneConnectionAreAnsweredInOrderAndAnIdleOneDoesNotHoldUpTheStop) {
  RawConnection client(port());
  ASSERT_TRUE(client.send("GET /ping HTTP/1.1\r\nHost: a\r\n\r\n" +
                          post_head("/in", "Content-Length: 7\r\nContent-Type: text/plain\r\n") + "payload" +
                          "GET /ping HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(client.last_body(), "pong");
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(client.last_body(), "7 0");
  EXPECT_EQ(client.read_status(), 200);
  EXPECT_EQ(client.last_body(), "pong");

  // The connection is kept alive and idle: stopping closes it rather than waiting for it.
  const auto stopping = SteadyClock::now();
  stop();
  EXPECT_LT(SteadyClock::now() - stopping, limits::kIdleKeepAlive / 2);
  EXPECT_TRUE(client.closed_within(1s));
}

TEST_F(LimitsServer, ASecondServerCannotTakeAPortInUse) {
  WebApp other_app("Tavrio", "0.1.0");
  HttpServer second(other_app, {.port = port(), .worker_threads = 1});
  EXPECT_FALSE(second.serve());
  EXPECT_EQ(ping(1s), 200);
}

class ShortLimitsServer : public LimitsServer {
 protected:
  void SetUp() override {
    start({.head_deadline = 300ms,
           .idle_keep_alive = 300ms,
           .prefetch_body_bytes = 1024,
           .body_grace = 300ms,
           .min_body_bytes_per_second = 1024u * 1024u,
           .linger_on_close = 200ms,
           .max_connections_per_address = 4});
  }
};

TEST_F(ShortLimitsServer, SlowHeadsAndBodiesRunOutOfTime) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"head never finished", "GET /ping HTTP/1.1\r\nHost: a\r\n"},
      {"small body never finished", post_head("/in", "Content-Length: 100\r\n") + "only part"},
      {"large body never finished", post_head("/in", "Content-Length: 50000\r\n") + "only part"},
  };
  for (const auto& [name, bytes] : cases) {
    RawConnection client(port());
    ASSERT_TRUE(client.send(bytes)) << name;
    EXPECT_EQ(client.read_status(3s), 408) << name;
    EXPECT_TRUE(client.closed_within(2s)) << name;
  }
  // A connection that never says anything is closed without an answer.
  RawConnection silent(port());
  EXPECT_TRUE(silent.closed_within(2s));
  EXPECT_EQ(silent.read_status(10ms), 0);
}

TEST_F(ShortLimitsServer, OneAddressHoldsOnlyItsShareOfConnections) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(port(), "127.0.0.2"));
  while (server_->open_connections() < 4) std::this_thread::yield();
  RawConnection fifth(port(), "127.0.0.2");
  EXPECT_EQ(fifth.read_status(2s), 503);
  EXPECT_TRUE(fifth.closed_within(1s));
  EXPECT_EQ(ping(1s), 200);  // another address is served
}

}  // namespace
}  // namespace tavrio::web

// The server under hostile and slow clients: bodies bounded however they are sent, heads bounded in time, size
// and count, connections bounded per address, and a till's request answered whatever the others do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/server.hpp"
#include "tests/support/raw_connection.hpp"
#include "tests/support/test_app.hpp"

namespace tavrio::web {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using SteadyClock = std::chrono::steady_clock;

// Each LimitsServer start writes this into max_body_bytes, so the fixture's tests build their
// sizes from it: 65,536 bytes pass by default and 65,537 are too many.
constexpr std::size_t kTestBodyLimit = 64u * 1024u;
// 262,144 bytes, the /upload route's own limit. It must stay above three times the default plus
// the multipart framing, or the upload that proves a route can raise its limit would itself be
// refused.
constexpr std::size_t kUploadLimit = 4 * kTestBodyLimit;
// Above what the gateway holds in memory: its bodies wait in the spool folder.
constexpr std::size_t kLargeUploadLimit = 8u * 1024u * 1024u;

// Runs its own application instead of the fixture's, with a limit of 1,024 bytes: a body of 1,000
// is echoed back as its size and one of 4,096 gets 413 with the text set by status_only.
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
  // serve() holds its thread until stop(), so it gets one of its own, and the port is asked for
  // only after started() turns true.
  std::thread serving([&] { (void)server.serve(); });
  while (!server.started()) std::this_thread::yield();
  testing::TestClient client(server.port());
  EXPECT_EQ(client.request("POST", "/in", std::string(1000, 'x'), "text/plain", {}).body, "1000");
  const auto refused = client.request("POST", "/in", std::string(4096, 'x'), "text/plain", {});
  EXPECT_EQ(refused.status, 413);
  EXPECT_NE(refused.body.find("Something went wrong."), std::string::npos);
  // stop() has to come before join(), which would otherwise wait for good; leaving the thread
  // unjoined would end the whole process when it is destroyed.
  server.stop();
  serving.join();
}

// Lower-case hex without a prefix, the form a chunk's size line takes: 65,539 becomes "10003".
std::string fmt_hex(std::size_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

// Each header passed in must bring its own line end, because the last "\r\n" here is the blank
// line that closes the head. A header without one would swallow that blank line and leave the head
// unfinished.
std::string post_head(const std::string& path, const std::string& headers) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Reads the second field of statm, which counts resident pages, and multiplies it by the page
// size. The server runs in this same process, so its memory is included, along with whatever the
// test itself holds. If the file cannot be read the result is 0.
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

  // Takes the limits by value and overwrites max_body_bytes, so a test can vary everything but
  // that. A running server must be stopped first: assigning to serving_ while it still has a
  // thread to join would end the process.
  void start(ConnectionLimits limits) {
    limits.max_body_bytes = kTestBodyLimit;
    FailureHandlers handlers;
    handlers.status_only = [](Request&, int status) {
      return Response::json({{"message", "Something went wrong."}}, status);
    };
    app_ = std::make_unique<WebApp>("Tavrio", "0.1.0");
    app_->set_failure_handlers(handlers);
    app_->set_body_spool_folder(spool_folder().string());
    Router router;
    router.get("/ping", [](Request&) { return Response::text("pong"); });
    // Answers with the body's size and the size of its "note" field, which counts as 0 when there
    // is none: a plain "payload" gives "7 0".
    router.post("/in", [](Request& r) {
      return Response::text(std::to_string(r.body.size()) + " " +
                            std::to_string(first_value(r.form(), "note").value_or("").size()));
    });
    router.post("/upload", [](Request& r) {
      std::size_t bytes = 0;
      for (const auto& [name, part] : r.files) bytes += part.content.size();
      return Response::text(std::to_string(r.files.size()) + " " + std::to_string(bytes));
    }).body_limit(kUploadLimit);
    // The counterpart of /upload for KeepHead: the same default limit as /in, but an oversized
    // multipart form reaches the handler with its file cut short, and the answer tells how much of
    // the file and of the note was left.
    router.post("/kept", [](Request& r) {
      std::size_t bytes = 0;
      for (const auto& [name, part] : r.files) bytes += part.content.size();
      const auto note = first_value(r.form(), "note").value_or("");
      return Response::text(std::to_string(bytes) + " " + std::to_string(note.size()));
    }).body_limit(kTestBodyLimit, BodyOverflow::KeepHead);
    router.post("/large", [this](Request& r) {
      // What the handler met: the files as they came, and whether the spool folder showed any of it by name.
      std::string seen = std::to_string(folder_entries()) + " " + r.header("X-Sent");
      for (const auto& [name, part] : r.files) seen += " " + name + "=" + part.filename + ":" + fingerprint(part.content);
      return Response::text(seen);
    }).body_limit(kLargeUploadLimit);
    app_->include_router(router);
    // The server works on *app_ by reference, so the application has to exist before it and
    // outlive it.
    server_ = std::make_unique<HttpServer>(*app_, ServerOptions{.worker_threads = 4, .limits = limits});
    serving_ = std::thread([this] { (void)server_->serve(); });
    while (!server_->started()) std::this_thread::yield();
  }

  // Does nothing without a server, so a test may stop it early and TearDown can still call this.
  // The order matters: the thread is inside serve() until stop() lets it return, so the server may
  // be destroyed only after the join.
  void stop() {
    if (!server_) return;
    server_->stop();
    serving_.join();
    server_.reset();
  }

  // Valid only between start() and stop(), since stop() leaves server_ null.
  [[nodiscard]] int port() const { return server_->port(); }
  [[nodiscard]] std::filesystem::path spool_folder() const { return data_folder_.path() / "tmp"; }
  // Throws if the folder does not exist, so it is for use once a server has been started on it.
  [[nodiscard]] std::size_t folder_entries() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(spool_folder())) ++entries;
    return entries;
  }
  // Size and hash stand in for the content, so a handler can report megabytes in a short line.
  // std::hash is only comparable within one run of a program, which is enough as handler and test
  // share the process.
  static std::string fingerprint(const std::string& bytes) {
    return std::to_string(bytes.size()) + "/" + std::to_string(std::hash<std::string>{}(bytes));
  }

  // A normal request on a fresh connection, as a till would send it; its status (0: no answer in time).
  [[nodiscard]] int ping(std::chrono::milliseconds timeout) const {
    RawConnection till(port());
    // A failed send gives 0 as well, so comparing with 200 covers a refused connection and a late
    // answer alike.
    if (!till.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return 0;
    return till.read_status(timeout);
  }

  // Declared first so that it is destroyed last: the folder outlasts the application that spools
  // into it. For the same reason app_ stands before server_.
  testing::TempFolder data_folder_;
  std::unique_ptr<WebApp> app_;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
};

TEST_F(LimitsServer, FormsAndUploadsUpToTheirLimitsAreRead) {
  testing::TestClient client(port());
  // Far above the HTTP library's own 8 KiB ceiling for forms, and received whole by the gateway.
  const auto form = client.post_form("/in", {{"note", std::string(20 * 1024, 'n')}});
  EXPECT_EQ(form.status, 200);
  // "note=" adds 5 bytes and the letters need no escaping, so the answer is "20485 20480".
  EXPECT_EQ(form.body, std::to_string(20 * 1024 + 5) + " " + std::to_string(20 * 1024));

  // Above the server's default, within the route's own limit, and large enough to be read by the worker.
  const std::string boundary = "XyZ";
  // 196,608 bytes: three times the default limit, and still under the route's 262,144 with the
  // framing added.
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
  // The note comes before the file and is 10 bytes longer than a kept field may be, so each answer
  // also shows the field cut to KEPT_FIELD_BYTES.
  const auto body = [&](std::size_t file_bytes) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" +
           std::string(KEPT_FIELD_BYTES + 10, 'n') + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.pdf\"\r\n\r\n" +
           std::string(file_bytes, 'f') + "\r\n--" + boundary + "--\r\n";
  };
  // The first file, 65,535 bytes, arrives whole although note and framing push the body past the
  // limit. The second, 2,621,440 bytes, is cut to 65,537: one byte more than the limit, which
  // tells a cut file from one that just fits.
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

// One request and the status it must get; name labels the case in a failure message.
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
    // A fresh connection for each case, as the server closes the one it refused on.
    RawConnection client(port());
    ASSERT_TRUE(client.send(c.head)) << c.name;
    // The result is ignored because the server may refuse on the head alone and close while the
    // body is still being sent.
    if (!c.body.empty()) (void)client.send(c.body);
    EXPECT_EQ(client.read_status(), c.status) << c.name;
    EXPECT_NE(client.last_body().find("Something went wrong."), std::string::npos) << c.name;
    // The connection cannot be used again: what is left of the unread body would stand where the
    // next request should begin.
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
  // 100000 is hex for 1,048,576, the size of chunk_body. The two must change together, or the
  // framing breaks and the refusal would no longer be about size.
  const std::string chunk = "100000\r\n" + chunk_body + "\r\n";
  std::size_t sent = 0;
  while (sent < 300 && !client.answer_waiting() && client.send(chunk)) ++sent;
  EXPECT_EQ(client.read_status(), 413);
  // Fewer than 300 chunks sent means the answer came, or the connection broke, while the body was
  // still on its way.
  EXPECT_LT(sent, 300u);
  // The 64 MiB of room also has to cover the test's own two copies of the chunk, about 2 MiB, made
  // after the first measurement.
  EXPECT_LT(resident_bytes(), before + 64u * 1024u * 1024u);
  EXPECT_EQ(ping(1s), 200);
}

// Every byte value, with the line ends and dashes a multipart reader could stumble on.
std::string awkward_bytes(std::size_t size) {
  std::string bytes;
  bytes.reserve(size);
  // Steps of 31 visit all 256 values before repeating, since 31 is odd. Every 97th step adds
  // "\r\n--" instead, the start of a boundary line, beginning with the very first.
  for (std::size_t i = 0; bytes.size() < size; ++i) {
    bytes += i % 97 == 0 ? std::string("\r\n--") : std::string(1, static_cast<char>(i * 31 % 256));
  }
  // The last step may add four bytes where one was wanted, so the surplus is cut off.
  bytes.resize(size);
  return bytes;
}

// Frames a body for chunked transfer: 10 bytes in chunks of 4 give sizes 4, 4 and 2, then the
// closing 0. An empty body gives the closing chunk alone. chunk_bytes must not be 0, or the loop
// would never advance.
std::string chunked(std::string_view body, std::size_t chunk_bytes) {
  std::string framed;
  for (std::size_t at = 0; at < body.size(); at += chunk_bytes) {
    const auto part = body.substr(at, chunk_bytes);
    framed += fmt_hex(part.size()) + "\r\n" + std::string(part) + "\r\n";
  }
  return framed + "0\r\n\r\n";
}

struct SpooledUpload {
  const char* name;
  bool chunked;
  bool expects_continue;
};

TEST_F(LimitsServer, ALargeUploadWaitsInAPrivateFileAndReachesItsHandlerIntactLeavingNothingBehind) {
  const std::string boundary = "----tavrio7MA4YWxk";
  const auto file = awkward_bytes(3u * 1024u * 1024u + 17u);
  const auto form = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"a.bin\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
  const std::vector<SpooledUpload> cases = {
      {"declared length", false, false},
      {"chunked", true, false},
      {"declared length, waiting for 100 Continue", false, true},
  };
  for (const auto& c : cases) {
    // 65,539 bytes to a chunk, so the chunk edges drift against any power-of-two buffer instead of
    // lining up with it.
    const auto body = c.chunked ? chunked(form, 64u * 1024u + 3u) : form;
    RawConnection client(port());
    ASSERT_TRUE(client.send(post_head("/large", "Content-Type: multipart/form-data; boundary=" + boundary +
                                                    "\r\nX-Sent: whole\r\n" +
                                                    (c.chunked ? "Transfer-Encoding: chunked\r\n"
                                                               : "Content-Length: " + std::to_string(body.size()) +
                                                                     "\r\n") +
                                                    (c.expects_continue ? "Expect: 100-continue\r\n" : ""))))
        << c.name;
    // The interim 100 has to be read here, or it would be taken below for the answer to the
    // upload.
    if (c.expects_continue) {
      EXPECT_EQ(client.read_status(), 100) << c.name;
    }
    // The body goes out in two sends, the second carrying the next request too, so the server must
    // stop exactly at the body's end and keep the bytes after it.
    ASSERT_TRUE(client.send(std::string_view(body).substr(0, body.size() / 2))) << c.name;
    // The next request follows the body on the same connection.
    ASSERT_TRUE(client.send(body.substr(body.size() / 2) + "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        << c.name;
    EXPECT_EQ(client.read_status(60s), 200) << c.name;
    // The leading 0 is the number of entries the handler saw in the spool folder while it had the
    // upload in hand: the waiting file has no name there.
    EXPECT_EQ(client.last_body(), "0 whole doc=a.bin:" + fingerprint(file)) << c.name;
    EXPECT_EQ(client.read_status(60s), 200) << c.name;
    EXPECT_EQ(client.last_body(), "pong") << c.name;
    EXPECT_EQ(folder_entries(), 0u) << c.name;
  }
}

TEST_F(LimitsServer, TheSpoolFolderIsTheOwnersAloneAndWhatAnEarlierRunLeftThereGoes) {
  // The running server goes first, so that the folder can be prepared as an earlier run might have
  // left it and start() meets it afresh.
  stop();
  namespace fs = std::filesystem;
  fs::create_directories(spool_folder());
  // Opened to the group and others on purpose; otherwise the last check could pass without start()
  // having tightened anything.
  fs::permissions(spool_folder(), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  // The stream is a temporary, so the file is written and closed by the end of the statement,
  // before the server starts.
  std::ofstream(spool_folder() / "request-body-Ab12Cd") << "half an upload";
  std::ofstream(spool_folder() / "workbook.xlsx") << "another part's file";
  start({});
  EXPECT_FALSE(fs::exists(spool_folder() / "request-body-Ab12Cd"));
  EXPECT_TRUE(fs::exists(spool_folder() / "workbook.xlsx"));
  // The mask keeps only the read, write and execute bits, so special bits on the folder do not
  // affect the comparison.
  EXPECT_EQ(fs::status(spool_folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LimitsServer, TooManyOrTooLargeHeadersAreRefused) {
  std::string many;
  // Each line is tiny, about 119 kB in all, so this case leans on many headers where the next
  // leans on one large one.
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
    // Results are ignored: connections turned away for being too many can no longer be written to.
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
  // All three requests leave in one send, so the server already has the later ones while it
  // answers the first, and must neither lose nor reorder them.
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
  // Well under the idle time, so the stop cannot have simply waited for the connection to expire.
  EXPECT_LT(SteadyClock::now() - stopping, limits::kIdleKeepAlive / 2);
  EXPECT_TRUE(client.closed_within(1s));
}

TEST_F(LimitsServer, ASecondServerCannotTakeAPortInUse) {
  WebApp other_app("Tavrio", "0.1.0");
  HttpServer second(other_app, {.port = port(), .worker_threads = 1});
  // serve() returns false at once when the port is taken, which is why it can be called on the
  // test's own thread here.
  EXPECT_FALSE(second.serve());
  EXPECT_EQ(ping(1s), 200);
}

// Replaces the base SetUp without calling it, so only one server is started. The body limit is
// still the fixture's, as start() sets it.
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
  // With 1,024 bytes read ahead, the 100-byte body fits in that and the 50,000-byte one does not,
  // so both ways of waiting for a body are timed.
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
  // 0 means no status line arrived: a connection that sent nothing gets no 408, unlike the
  // unfinished requests above.
  EXPECT_EQ(silent.read_status(10ms), 0);
}

TEST_F(ShortLimitsServer, OneAddressHoldsOnlyItsShareOfConnections) {
  // Keeps the four connections open for the whole test; letting one go would free a place for the
  // fifth.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawConnection>(port(), "127.0.0.2"));
  while (server_->open_connections() < 4) std::this_thread::yield();
  // Opened only after the server counts four, so that it is certainly the one beyond
  // max_connections_per_address.
  RawConnection fifth(port(), "127.0.0.2");
  EXPECT_EQ(fifth.read_status(2s), 503);
  EXPECT_TRUE(fifth.closed_within(1s));
  EXPECT_EQ(ping(1s), 200);  // another address is served
}

}  // namespace
}  // namespace tavrio::web

#pragma once
// The HTTP server that carries a WebApp: binds, runs the application's start-up, serves until told to
// stop, then runs its shutdown. cpp-httplib stays inside server.cpp.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "app/web/app.hpp"
#include "app/web/limits.hpp"

namespace tavrio::web {

// Workers only ever hold a request being answered (idle and slow connections, and requests whose bodies are still
// arriving, wait in the gateway); a request may wait for the database's write lock, so there are more of them than
// cores.
inline constexpr std::size_t kDefaultWorkerThreads = 64;
static_assert(limits::kMaxConnectionsPerAddress < kDefaultWorkerThreads,
              "one address must not be able to occupy every worker");

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port the operating system chooses
  std::size_t worker_threads = kDefaultWorkerThreads;
  ConnectionLimits limits{};
};

class HttpServer {
 public:
  HttpServer(const WebApp& app, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Runs the application's start-up, binds and serves until stop(); then runs its shutdown. Returns false
  // when the address cannot be bound. A start-up failure propagates and nothing is served.
  bool serve();
  // Thread-safe; a no-op once stopped.
  void stop();
  // Whether the server is accepting connections.
  [[nodiscard]] bool started() const { return started_.load(); }
  // The bound port (after serve() has bound it).
  [[nodiscard]] int port() const { return port_.load(); }
  // Connections open now, waiting or being answered.
  [[nodiscard]] std::size_t open_connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> port_{0};
};

}  // namespace tavrio::web

#include "app/web/server.hpp"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>


namespace tavrio::web {

namespace {

std::string query_of(const std::string& target) {
  const auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

void copy_request(const httplib::Request& from, Request& to) {
  to.method = from.method;
  to.path = from.path;
  to.target = from.target;
  to.query_string = query_of(from.target);
  for (const auto& [name, value] : from.headers) to.headers.emplace(name, value);
  to.body = from.body;
  to.remote_addr = from.remote_addr;
  to.remote_port = from.remote_port;
  for (const auto& [name, part] : from.files) {
    if (part.filename.empty()) {
      to.multipart_fields.emplace(name, part.content);
    } else {
      to.files.emplace(name, UploadedPart{part.filename, part.content_type, part.content});
    }
  }
}

void copy_response(const Response& from, httplib::Response& to) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.headers.emplace(name, value);
  for (const auto& cookie : from.cookies) to.headers.emplace("Set-Cookie", format_set_cookie(cookie));
  if (!from.body.empty() || from.status != 204) to.set_content(from.body, from.content_type.c_str());
}

}  // namespace

struct HttpServer::Impl {
  Impl(const WebApp& application, ServerOptions opts) : app(application), options(std::move(opts)) {}
  const WebApp& app;
  ServerOptions options;
  httplib::Server server;
  std::mutex stop_mutex;
};

HttpServer::HttpServer(const WebApp& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {
  auto& server = impl_->server;
  const auto workers = impl_->options.worker_threads;
  // httplib takes ownership of the queue it is handed.
  server.new_task_queue = [workers] { return std::make_unique<httplib::ThreadPool>(workers).release(); };
  // Without TCP_NODELAY small answers wait for the peer's delayed ACK (~40 ms each).
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100);
  // A stop waits for every idle kept-alive connection to time out (a web view keeps a few open), so the idle
  // wait is kept short: on the shop's network a new connection costs far less than a slow close of the window.
  server.set_keep_alive_timeout(1);
  server.set_payload_max_length(impl_->options.max_body_bytes);

  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    Request request;
    copy_request(req, request);
    copy_response(impl_->app.handle(request), res);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);

  // Answers the server itself gives (too large a body, a malformed request) get our error answer;
  // answers our handler already wrote are left alone.
  server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    Request request;
    copy_request(req, request);
    copy_response(impl_->app.answer_status(request, res.status), res);
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
    res.status = 500;
    res.set_content("Something went wrong.", "text/plain; charset=utf-8");
  });
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::serve() {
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
  port_ = bound;
  bool served = true;
  bool listen = false;
  {
    // Decided under the stop lock, so that a stop() arriving now is never lost.
    const std::lock_guard lock(impl_->stop_mutex);
    listen = !stop_requested_;
    started_ = listen;
  }
  if (listen) served = server.listen_after_bind();
  started_ = false;
  impl_->app.shutdown();
  return served;
}

void HttpServer::stop() {
  const std::lock_guard lock(impl_->stop_mutex);
  stop_requested_ = true;
  // serve() may be between deciding to listen and the listener running: give it a moment to get there.
  for (int i = 0; i < 200 && started_ && !impl_->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (impl_->server.is_running()) impl_->server.stop();
}

}  // namespace tavrio::web

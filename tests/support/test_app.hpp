#pragma once
// Test support: a temporary data folder (HOME), an in-process server on a free port, and a small HTTP
// client that keeps cookies.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/web/server.hpp"
#include "main/application.hpp"

namespace tavrio::testing {

// A fresh folder in the system temp folder, removed with its contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME at a fresh temporary folder for the life of the object and installs default settings
// (with overrides); puts everything back afterwards.
class TempHome {
 public:
  explicit TempHome(const std::map<std::string, std::string>& env = {});
  TempHome(std::initializer_list<std::pair<const std::string, std::string>> env)
      : TempHome(std::map<std::string, std::string>(env)) {}
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& home() const { return home_; }
  [[nodiscard]] std::filesystem::path data_dir() const { return home_ / ".tavrio"; }

 private:
  std::filesystem::path home_;
  std::optional<std::string> old_home_;
  std::map<std::string, std::optional<std::string>> old_env_;
};

// Sets the process's local time zone (TZ) for the life of the object and puts the previous one back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

struct HttpResult {
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;
  [[nodiscard]] std::string header(const std::string& name) const;
};

// Serves an application on 127.0.0.1 and a free port on a thread of its own, with a small worker pool unless
// the test asks for another.
class TestServer {
 public:
  explicit TestServer(ApplicationOptions options = {}, web::ServerOptions server = {.worker_threads = 8});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  [[nodiscard]] int port() const { return server_->port(); }
  [[nodiscard]] Application& app() { return *app_; }
  // The start-up's failure, when the server did not start (read it once the server stopped or failed).
  [[nodiscard]] std::optional<std::string> startup_error() const {
    return serve_returned_ ? startup_error_ : std::nullopt;
  }
  [[nodiscard]] bool started() const { return server_->started(); }
  void stop();

 private:
  std::unique_ptr<Application> app_;
  std::unique_ptr<web::HttpServer> server_;
  std::thread thread_;
  std::optional<std::string> startup_error_;
  std::atomic<bool> serve_returned_{false};
};

// An HTTP client that keeps the cookies the server sets.
class TestClient {
 public:
  explicit TestClient(int port);
  ~TestClient();

  HttpResult get(const std::string& path, const std::map<std::string, std::string>& headers = {});
  HttpResult post_form(const std::string& path, const std::map<std::string, std::string>& fields,
                       const std::map<std::string, std::string>& headers = {});
  HttpResult post_json(const std::string& path, const std::string& json,
                       const std::map<std::string, std::string>& headers = {});
  // A form posted as a page's own form posts it: with the CSRF token of the client's cookie.
  HttpResult submit_form(const std::string& path, std::map<std::string, std::string> fields = {});
  // The same as a multipart form holding one file (of the content type given), after the text fields.
  HttpResult submit_file(const std::string& path, const std::string& field, const std::string& filename,
                         const std::string& content, const std::map<std::string, std::string>& fields = {},
                         const std::string& content_type = "application/octet-stream");
  HttpResult request(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& content_type, const std::map<std::string, std::string>& headers);

  [[nodiscard]] std::optional<std::string> cookie(const std::string& name) const;
  void set_cookie(const std::string& name, const std::string& value) { cookies_[name] = value; }

  // Connects from this loopback address ("127.0.0.7", say) instead of 127.0.0.1, as a till on a computer of its own
  // would: the server counts connections by the address they come from.
  void connect_from(std::string loopback_address) { source_address_ = std::move(loopback_address); }

 private:
  void remember_cookies(const HttpResult& result);
  int port_;
  std::map<std::string, std::string> cookies_;
  std::optional<std::string> source_address_;
};

// The text of an HTML body with the entity escapes undone, for searching a sentence in it.
[[nodiscard]] std::string html_text(const std::string& html);

// A TCP port free on every interface, below the range the system hands out for outgoing connections: a port
// from that range may be taken by any client socket of a test running beside this one before the test binds it.
[[nodiscard]] int unused_port_outside_ephemeral_range();

// The whole text of a file ("" when missing).
[[nodiscard]] std::string read_file(const std::filesystem::path& file);

}  // namespace tavrio::testing

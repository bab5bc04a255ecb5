// The whole application over a throw-away data folder, for a benchmark that measures a page as a browser gets it:
// the request goes through every layer (host check, session, guards, handler, template) without a socket. The
// benchmark seeds the database; user 1 is then signed in and `request` answers requests of that user.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "app/config.hpp"
#include "app/core/access/security.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/web/app.hpp"
#include "app/web/http.hpp"
#include "main/application.hpp"

namespace tavrio::bench {

class BenchApplication {
 public:
  // `name` tells apart the folders of the benchmark programs.
  BenchApplication(std::string_view name, const std::function<void(db::Engine&)>& seed)
      : folder_(std::filesystem::temp_directory_path() / fmt::format("tavrio-{}-{}", name, ::getpid())) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    ::setenv("HOME", folder_.c_str(), 1);
    install_settings(load_settings(process_environment(), folder_ / ".env"));
    app_ = build_application();
    app_->web().startup();
    seed(app_->engine());
    db::Session s(app_->engine());
    s.begin(db::TxMode::Write);
    session_ = create_session(s, load_user(s, 1).value(), "127.0.0.1", "bench");
    s.commit();
  }
  ~BenchApplication() {
    app_->web().shutdown();
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  BenchApplication(const BenchApplication&) = delete;
  BenchApplication& operator=(const BenchApplication&) = delete;

  // A GET with its query, or a POST of an urlencoded form that carries the CSRF token in its header.
  [[nodiscard]] web::Response request(std::string_view method, const std::string& path,
                                      const std::string& query_or_form = "") const {
    web::Request request;
    request.method = std::string(method);
    request.path = path;
    request.remote_addr = "127.0.0.1";
    request.headers.emplace("Host", "127.0.0.1:8000");
    std::string cookies = fmt::format("{}={}", SESSION_COOKIE_NAME, session_);
    if (method == "GET") {
      request.query_string = query_or_form;
    } else {
      request.body = query_or_form;
      request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
      request.headers.emplace(CSRF_HEADER_NAME, kCsrfToken);
      cookies += fmt::format("; {}={}", CSRF_COOKIE_NAME, kCsrfToken);
    }
    request.target = request.query_string.empty() ? path : path + "?" + request.query_string;
    request.headers.emplace("Cookie", cookies);
    return app_->web().handle(request);
  }
  // A POST of a JSON body, as a page script sends it: the CSRF token in its header, a JSON answer asked for.
  // `more_cookies` ("name=value; ...") go with the session's, as a browser that was given them sends them.
  [[nodiscard]] web::Response post_json(const std::string& path, const std::string& body,
                                        std::string_view more_cookies = {}) const {
    web::Request request;
    request.method = "POST";
    request.path = path;
    request.target = path;
    request.remote_addr = "127.0.0.1";
    request.body = body;
    request.headers.emplace("Host", "127.0.0.1:8000");
    request.headers.emplace("Content-Type", "application/json");
    request.headers.emplace("Accept", "application/json");
    request.headers.emplace(CSRF_HEADER_NAME, kCsrfToken);
    auto cookies = fmt::format("{}={}; {}={}", SESSION_COOKIE_NAME, session_, CSRF_COOKIE_NAME, kCsrfToken);
    if (!more_cookies.empty()) cookies += fmt::format("; {}", more_cookies);
    request.headers.emplace("Cookie", cookies);
    return app_->web().handle(request);
  }
  [[nodiscard]] db::Engine& engine() const { return app_->engine(); }

 private:
  static constexpr const char* kCsrfToken = "bench-csrf-token";
  std::filesystem::path folder_;
  std::unique_ptr<Application> app_;
  std::string session_;
};

}  // namespace tavrio::bench

// The whole application over a throw-away data folder for a benchmark, with its owner signed in: pages are asked
// for as the server hands requests to the application, without a socket. The folder is removed when it goes.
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
#include "app/core/security.hpp"
#include "app/db/engine.hpp"
#include "app/db/session.hpp"
#include "app/web/app.hpp"
#include "app/web/http.hpp"
#include "main/application.hpp"

namespace tavrio::bench {

class BenchApp {
 public:
  // `seed` writes the benchmark's data; it must add the user with id 1, who is signed in.
  BenchApp(std::string_view name, const std::function<void(db::Engine&)>& seed) : folder_(fresh_folder(name)) {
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
  ~BenchApp() {
    app_->web().shutdown();
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // A GET of the path with the query ("" for none) as the signed-in owner.
  [[nodiscard]] web::Response get(const std::string& path, const std::string& query = "") const {
    web::Request request;
    request.method = "GET";
    request.path = path;
    request.query_string = query;
    request.target = query.empty() ? path : path + "?" + query;
    request.remote_addr = "127.0.0.1";
    request.headers.emplace("Host", "127.0.0.1:8000");
    request.headers.emplace("Cookie", fmt::format("{}={}", SESSION_COOKIE_NAME, session_));
    return app_->web().handle(request);
  }
  [[nodiscard]] db::Engine& engine() const { return app_->engine(); }

 private:
  static std::filesystem::path fresh_folder(std::string_view name) {
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("tavrio-{}-{}", name, ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::filesystem::path folder_;
  std::unique_ptr<Application> app_;
  std::string session_;
};

}  // namespace tavrio::bench

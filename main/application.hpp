#pragma once
// The assembly of the application: failure handlers, request layers, static files, routers, start-up.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/background/background.hpp"
#include "app/core/maintenance/sharing.hpp"
#include "app/core/maintenance/startup.hpp"
#include "app/db/engine.hpp"
#include "app/web/app.hpp"

namespace tavrio {

struct ApplicationOptions {
  std::optional<StartupOptions> startup;        // default: from the environment and the resource folder
  std::shared_ptr<MigrationSafety> safety;      // default: the local backups
  std::vector<web::Router> extra_routers;       // included after the application's own (tests use this)
  sharing::AddressSource lan_addresses = sharing::lan_addresses;  // this machine's addresses (tests give theirs)
};

class Application {
 public:
  explicit Application(ApplicationOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  [[nodiscard]] web::WebApp& web() { return web_; }
  [[nodiscard]] db::Engine& engine() { return *engine_; }
  // What the last start-up found (set once the server ran the start-up).
  [[nodiscard]] const StartupResult& startup_result() const { return startup_result_; }
  // The background tasks start-up started (empty before start-up and after shutdown).
  [[nodiscard]] std::vector<std::string> background_task_names() const;
  // The names of the tasks that were still running when the last shutdown's grace period ran out.
  [[nodiscard]] const std::vector<std::string>& abandoned_tasks() const { return abandoned_tasks_; }

 private:
  void install_module_catalogue();
  [[nodiscard]] std::map<std::string_view, web::Router, std::less<>> core_slot_routers() const;
  void include_routers();
  void install_answered_pages();
  void lifespan_startup();
  void lifespan_shutdown();

  ApplicationOptions options_;
  std::shared_ptr<db::Engine> engine_;
  web::WebApp web_;
  StartupResult startup_result_;
  std::shared_ptr<ShutdownEvent> shutdown_event_;
  std::unique_ptr<TaskRegister> tasks_;
  std::vector<std::string> abandoned_tasks_;
};

[[nodiscard]] std::unique_ptr<Application> build_application(ApplicationOptions options = {});

}  // namespace tavrio

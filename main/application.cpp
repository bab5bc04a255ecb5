#include "main/application.hpp"

#include "app/config.hpp"
#include "app/core/background/background_tasks.hpp"
#include "app/core/backup.hpp"
#include "app/core/error_handlers.hpp"
#include "app/core/host_check.hpp"
#include "app/core/base/log.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/page_context.hpp"
#include "app/core/permissions.hpp"
#include "app/modules/accounting/chart.hpp"
#include "app/core/base/resources.hpp"
#include "app/core/root.hpp"
#include "app/core/routes.hpp"
#include "app/core/route_support.hpp"
#include "app/core/security.hpp"
#include "app/core/setup_wizard.hpp"
#include "app/web/middleware.hpp"
#include "main/catalogues.hpp"

namespace tavrio {

Application::Application(ApplicationOptions options)
    : options_(std::move(options)),
      engine_(std::make_shared<db::Engine>(settings().database_url())),
      web_(settings().APP_NAME, settings().APP_VERSION) {
  if (!options_.startup) options_.startup = default_startup_options();
  if (!options_.safety) options_.safety = std::make_shared<LocalMigrationSafety>(*engine_);
  web_.attach_engine(engine_.get());
  install_permission_registry(build_permission_registry());
  // Switching accounting on for a business without a chart seeds it: without one every posting refuses.
  modules::clear_module_enabled_hooks();
  modules::on_module_enabled("accounting", [](db::Session& db, std::int64_t business_id) {
    accounting::seed_accounting(db, business_id);
  });

  // 1. The failure handlers; the error pages have a renderer of their own, without the page context.
  install_error_handlers(web_, std::make_shared<TemplateEngine>(templates_dir()));
  auto pages = std::make_shared<PageRenderer>(std::make_shared<TemplateEngine>(templates_dir()));
  pages->add_context_step(_nav_context);
  install_templates(std::move(pages));

  // 2. The request layers, from the outside in: no route, not even the wizard, answers under a foreign name.
  web_.add_middleware(host_check_middleware(options_.lan_addresses));
  web_.add_middleware(baseline_headers_middleware());
  web_.add_middleware(setup::setup_gate_middleware());
  web_.add_middleware(csrf_cookie_middleware());
  web_.add_middleware(web::signed_cookie_session(settings().SECRET_KEY, is_secure_request));
  web_.add_middleware(navigation_counts_scope());

  // 3. The static files.
  web_.include_router(web::static_files("/static", static_dir()));

  // 4. The routers, in their order.
  web_.include_router(core_router());
  web_.include_router(setup::router());
  for (const auto& router : options_.extra_routers) web_.include_router(router);

  // 5. Last, the root.
  web_.include_router(root_router());

  web_.on_startup([this] { lifespan_startup(); });
  web_.on_shutdown([this] { lifespan_shutdown(); });
}

void Application::lifespan_startup() {
  startup_result_ = run_startup(*engine_, *options_.safety, *options_.startup);
  // 6. The shutdown event and the background tasks, in their order.
  shutdown_event_ = std::make_shared<ShutdownEvent>();
  tasks_ = std::make_unique<TaskRegister>(shutdown_event_);
  start_background_tasks(*tasks_, shutdown_event_, engine_, startup_result_.business_id);
}

void Application::lifespan_shutdown() {
  if (!tasks_) return;
  abandoned_tasks_ = stop_background_tasks(*tasks_, *shutdown_event_, Seconds(settings().SHUTDOWN_GRACE_SECONDS));
  tasks_.reset();
}

std::vector<std::string> Application::background_task_names() const {
  return tasks_ ? tasks_->names() : std::vector<std::string>{};
}

std::unique_ptr<Application> build_application(ApplicationOptions options) {
  return std::make_unique<Application>(std::move(options));
}

}  // namespace tavrio

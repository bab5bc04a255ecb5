#include "main/application.hpp"

#include <algorithm>

#include "app/base/log.hpp"
#include "app/base/resources.hpp"
#include "app/config.hpp"
#include "app/core/access/permissions.hpp"
#include "app/core/access/security.hpp"
#include "app/core/background/background_tasks.hpp"
#include "app/core/maintenance/backup.hpp"
#include "app/core/maintenance/host_check.hpp"
#include "app/core/maintenance/integrity.hpp"
#include "app/core/modules/answered_pages.hpp"
#include "app/core/modules/routers.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/notifications/loop.hpp"
#include "app/core/ports/ledger_port.hpp"
#include "app/core/reports/reports.hpp"
#include "app/core/screens/root.hpp"
#include "app/core/screens/routes.hpp"
#include "app/core/setup/setup_wizard.hpp"
#include "app/core/shell/dashboard.hpp"
#include "app/core/shell/error_handlers.hpp"
#include "app/core/shell/navigation_counts.hpp"
#include "app/core/shell/page_context.hpp"
#include "app/core/shell/route_support.hpp"
#include "app/core/shell/search.hpp"
#include "app/db/session.hpp"
#include "app/web/middleware.hpp"
#include "app/web/server.hpp"
#include "main/catalogues.hpp"
#include "main/modules.hpp"

namespace tavrio {

Application::Application(ApplicationOptions options)
    : options_(std::move(options)),
      // As many pooled connections as request workers, so that a burst of requests never closes a connection
      // only to open another, which reads the whole schema again.
      engine_(std::make_shared<db::Engine>(settings().database_url(), web::ServerOptions{}.worker_threads)),
      web_(settings().APP_NAME, settings().APP_VERSION) {
  if (!options_.startup) options_.startup = default_startup_options();
  if (!options_.safety) options_.safety = std::make_shared<LocalMigrationSafety>(*engine_);
  web_.attach_engine(engine_.get());
  web_.set_body_spool_folder(settings().temp_dir().string());
  install_module_catalogue();

  // 1. The failure handlers; the error pages have a renderer of their own, without the page context.
  install_error_handlers(web_, std::make_shared<TemplateEngine>(templates_dir()));
  auto pages = std::make_shared<PageRenderer>(std::make_shared<TemplateEngine>(templates_dir()));
  pages->add_context_step(add_navigation);
  install_templates(std::move(pages));

  // 2. The request layers, from the outside in: no route, not even the wizard, answers under a foreign name.
  web_.add_middleware(host_check_middleware(options_.lan_addresses));
  web_.add_middleware(baseline_headers_middleware());
  web_.add_middleware(setup::setup_gate_middleware());
  web_.add_middleware(csrf_cookie_middleware());
  web_.add_middleware(web::signed_cookie_session(settings().SECRET_KEY, web::is_secure_request));
  web_.add_middleware(navigation_counts_scope());

  // 3. The static files.
  web_.include_router(web::static_files("/static", static_dir()));

  // 4. The routers, in their order: the core's own, and each module's behind its guards.
  include_routers();
  for (const auto& router : options_.extra_routers) web_.include_router(router);

  // 5. Last, the root.
  web_.include_router(root_router());
  install_answered_pages();

  web_.on_startup([this] { lifespan_startup(); });
  web_.on_shutdown([this] { lifespan_shutdown(); });
}

Application::~Application() { modules::clear_answered_pages(); }

namespace {

// Whether the path is a report's page ("/reports/{key}") of a key no report is registered under: a menu may name a
// report that its module brings later than its screens.
bool names_a_missing_report(std::string_view path) {
  constexpr std::string_view kReportPages = "/reports/";
  if (!path.starts_with(kReportPages)) return false;
  const auto key = path.substr(kReportPages.size());
  if (key.empty() || key.find('/') != std::string_view::npos) return false;
  return std::ranges::none_of(*installed_reports(), [key](const ReportSpec& report) { return report.key == key; });
}

}  // namespace

// The menus offer only the pages some route answers, in modules that have pages.
void Application::install_answered_pages() {
  modules::AnsweredPages pages{
      .routes_get = [this](std::string_view path) { return web_.routes_get(path) && !names_a_missing_report(path); },
      .modules_with_pages = {}};
  for (const auto& slot : modules::ROUTER_SLOTS) {
    const auto routes = module_catalogue().routers().find(slot.name);
    if (slot.module.empty() || routes == module_catalogue().routers().end()) continue;
    const auto all = routes->second.routes();
    if (std::ranges::any_of(all, [](const web::Route& route) { return route.method == "GET"; })) {
      pages.modules_with_pages.emplace(slot.module);
    }
  }
  modules::install_answered_pages(std::move(pages));
}

// What the modules declared: the permission catalogue, the switch-on hooks, the badge counters, the search targets,
// the notification generators, the integrity checks, the reports, the approval entity types, the ledger's poster
// and the dashboard cards. The routers are included in their place, the task bodies at start-up.
void Application::install_module_catalogue() {
  const auto& catalogue = module_catalogue();
  install_permission_registry(build_permission_registry());
  modules::clear_module_enabled_hooks();
  for (const auto& [key, hook] : catalogue.enabled_hooks()) modules::on_module_enabled(key, hook);
  install_count_runners(catalogue.count_runners());
  install_search_targets(catalogue.search_targets());
  notifications::install_generators(catalogue.notification_generators());
  integrity::install_checks(catalogue.integrity_checks());
  install_reports(catalogue.reports());
  register_approval_entities();
  ledger_port::install_role_poster(catalogue.role_poster());
  install_dashboard_cards(catalogue.cards());
}

// The routers of the slots that belong to no module. The dashboard's cards and the update screens stand behind a
// signed-in person; the update screens take their slot when they come, and until then nothing answers there.
std::map<std::string_view, web::Router, std::less<>> Application::core_slot_routers() const {
  const auto signed_in_slot = [](std::string_view name, const web::Router& routes) {
    return modules::signed_in_router(*modules::router_slot(name), routes);
  };
  return {{"core", core_router(options_.lan_addresses)},
          {"setup", setup::router()},
          {"dashboard_cards", signed_in_slot("dashboard_cards", dashboard_cards_router())},
          {"updater", signed_in_slot("updater", web::Router{})}};
}

void Application::include_routers() {
  const auto& module_routers = module_catalogue().routers();
  const auto core_routers = core_slot_routers();
  for (const auto& slot : modules::ROUTER_SLOTS) {
    if (const auto core = core_routers.find(slot.name); core != core_routers.end()) {
      web_.include_router(core->second);
    } else if (const auto routes = module_routers.find(slot.name); routes != module_routers.end()) {
      web_.include_router(routes->second);
    }
  }
}

namespace {

// Before the first answer, so that a role made or copied in the first moments is offered, and given, every code.
// A failure is logged and the start goes on: the next start writes the catalogue again.
void write_permission_catalogue(db::Engine& engine) {
  try {
    db::Session session(engine);
    seed_permissions(session);
  } catch (...) {
    log::get("tavrio.main")->error("Could not write the permission catalogue\n{}",
                                   log::describe_exception(std::current_exception()));
  }
}

}  // namespace

void Application::lifespan_startup() {
  startup_result_ = run_startup(*engine_, *options_.safety, *options_.startup);
  write_permission_catalogue(*engine_);
  // 6. The shutdown event and the background tasks, in their order.
  shutdown_event_ = std::make_shared<ShutdownEvent>();
  tasks_ = std::make_unique<TaskRegister>(shutdown_event_);
  start_background_tasks(*tasks_, shutdown_event_, engine_, startup_result_.business_id,
                         module_catalogue().task_bodies());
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

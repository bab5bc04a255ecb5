#pragma once
// The application's catalogue of what the modules declared, gathered once by running every manifest through its
// registrar (registrar.hpp) when the application is assembled.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/permission_def.hpp"
#include "app/core/approvals/entity.hpp"
#include "app/core/background/task_pass.hpp"
#include "app/core/maintenance/integrity.hpp"
#include "app/core/modules/registrar.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/core/ports/ledger_port.hpp"
#include "app/core/reports/report_definition.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/core/shell/dashboard_card.hpp"
#include "app/core/shell/search_target.hpp"
#include "app/web/router.hpp"

namespace tavrio::modules {

// Task name → a module's work for it.
using TaskBodies = std::map<std::string, TaskPass, std::less<>>;

// One package's permission codes; every code belongs to the module of the same name.
struct PackagePermissions {
  std::string package;
  std::vector<PermissionDef> declarations;
};

// Everything the modules declared, gathered once when the application is assembled.
class ModuleCatalogue {
 public:
  // The modules in the order their manifests ran.
  [[nodiscard]] const std::vector<std::string>& module_keys() const { return module_keys_; }
  [[nodiscard]] const std::vector<PackagePermissions>& permissions() const { return permissions_; }
  // Router slot name → the module's routes, already behind their guards; the routes other modules serve under
  // the slot come first, each behind its own module's switch as well.
  [[nodiscard]] const std::map<std::string, web::Router, std::less<>>& routers() const { return routers_; }
  [[nodiscard]] const std::map<std::string, ModuleEnabledHook, std::less<>>& enabled_hooks() const {
    return enabled_hooks_;
  }
  [[nodiscard]] const TaskBodies& task_bodies() const { return task_bodies_; }
  [[nodiscard]] const CountRunners& count_runners() const { return count_runners_; }
  [[nodiscard]] const integrity::DeclaredChecks& integrity_checks() const { return integrity_checks_; }
  // In the fixed order of SEARCH_TARGET_ORDER.
  [[nodiscard]] std::vector<SearchTarget> search_targets() const;
  [[nodiscard]] const notifications::Generators& notification_generators() const { return notification_generators_; }
  // In the order the manifests declared them.
  [[nodiscard]] const std::vector<ReportSpec>& reports() const { return reports_; }
  // The document kinds that may need sign-off, in the order they were declared.
  [[nodiscard]] const std::vector<approvals::EntityHandler>& approval_entities() const { return approval_entities_; }
  // The ledger's poster for modules that post without depending on accounting; empty when no module supplies it.
  [[nodiscard]] const ledger_port::RolePoster& role_poster() const { return role_poster_; }
  // In the order the manifests declared them.
  [[nodiscard]] const std::vector<DashboardCard>& cards() const { return cards_; }

 private:
  friend class Registrar;
  friend ModuleCatalogue collect_modules(const std::vector<ManifestEntry>& manifests);
  struct GuestRoutes {
    std::string module;
    std::string slot;
    web::Router routes;
  };
  // Puts every declared router behind its slot's guards, once all manifests have run.
  void mount_routers();

  std::vector<std::string> module_keys_;
  std::map<std::string, web::Router, std::less<>> declared_routers_;  // slot → the routes as the module gave them
  std::vector<GuestRoutes> guest_routes_;
  std::vector<PackagePermissions> permissions_;
  std::map<std::string, web::Router, std::less<>> routers_;
  std::map<std::string, ModuleEnabledHook, std::less<>> enabled_hooks_;
  TaskBodies task_bodies_;
  CountRunners count_runners_;
  integrity::DeclaredChecks integrity_checks_;
  std::vector<SearchTarget> search_targets_;
  notifications::Generators notification_generators_;
  std::vector<ReportSpec> reports_;
  std::vector<approvals::EntityHandler> approval_entities_;
  ledger_port::RolePoster role_poster_;
  std::vector<DashboardCard> cards_;
};

// Runs every manifest, in order, into one catalogue.
[[nodiscard]] ModuleCatalogue collect_modules(const std::vector<ManifestEntry>& manifests);

// The tasks of the task table whose work a module may supply.
[[nodiscard]] bool is_module_task(std::string_view task);

}  // namespace tavrio::modules

#pragma once
// How a module plugs into the application. Each module folder has one manifest, `register_module(Registrar&)`,
// that declares what the module brings; the registrar files every piece into the application's catalogue, so
// that the core names no module and a new module touches only its own folder and one line of main/modules.cpp.
//
// The registrar also applies what must never be forgotten: a module's router is mounted under its prefix behind
// the module switch, its base permission and the CSRF check (see routers.hpp).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/approvals/entity.hpp"
#include "app/core/background/background_tasks.hpp"
#include "app/core/badge_counts.hpp"
#include "app/core/integrity.hpp"
#include "app/core/ledger_port.hpp"
#include "app/core/modules/service.hpp"
#include "app/core/notifications/generator.hpp"
#include "app/core/permission_def.hpp"
#include "app/core/report_definition.hpp"
#include "app/core/search_target.hpp"
#include "app/web/router.hpp"

namespace tavrio::db {
class Engine;
class Session;
}  // namespace tavrio::db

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
  // Router slot name → the module's routes, already behind their guards.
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

 private:
  friend class Registrar;
  std::vector<std::string> module_keys_;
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
};

// What one module's manifest declares. Every declaration is checked as it is made: a code of another module, a
// router slot, task or watch key the central tables do not hold, or a second declaration of one thing is a
// programming error (std::logic_error), found when the application is assembled. So is a notification generator
// under a name outside notifications::GENERATORS, and a report of another module, without a key or without its
// function.
class Registrar {
 public:
  // The key must be a module of the registry.
  Registrar(std::string module_key, ModuleCatalogue& catalogue);

  [[nodiscard]] const std::string& module_key() const { return key_; }

  Registrar& permissions(const std::vector<PermissionDef>& codes);
  // The module's router, under the slot of the module's key.
  Registrar& router(const web::Router& routes);
  // A further router of the module, under another slot of the module ("efris" of the integrations module).
  Registrar& router(std::string_view slot_name, const web::Router& routes);
  Registrar& on_enabled(ModuleEnabledHook hook);
  // The work of a background task of the task table, in place of the core's placeholder.
  Registrar& task_body(std::string_view task, TaskPass body);
  // The counter of one of the rail's watch keys.
  Registrar& badge_count(std::string_view watch_key, CountRunner runner);
  // A kind of record the search box finds; its module must be this one.
  Registrar& search_target(SearchTarget target);
  // The notification generator of one of the fixed names (notifications::GENERATORS).
  Registrar& notification_generator(std::string_view name, notifications::Generator generator);
  // The check of one of integrity::CHECK_SLOTS, with the rebuild its offences name as their fix where the slot
  // has one.
  // A document kind of this module that may need sign-off (approvals::register_entity).
  Registrar& approval_entity(approvals::EntityHandler handler);
  Registrar& integrity_check(std::string_view key, integrity::IntegrityCheck check,
                             integrity::IntegrityRebuild rebuild = {});
  // The module's `MODULE_REPORTS`: reports whose module is this one, each key unique across the application.
  Registrar& reports(const std::vector<ReportSpec>& specs);
  // The one poster behind ledger_port::post_by_role (the accounting module's).
  Registrar& role_poster(ledger_port::RolePoster poster);

 private:
  std::string key_;
  ModuleCatalogue& catalogue_;
};

// A module's manifest.
using ModuleManifest = void (*)(Registrar& registrar);

struct ManifestEntry {
  std::string_view key;
  ModuleManifest manifest;
};

// Runs every manifest, in order, into one catalogue.
[[nodiscard]] ModuleCatalogue collect_modules(const std::vector<ManifestEntry>& manifests);

// The tasks of the task table whose work a module may supply.
[[nodiscard]] bool is_module_task(std::string_view task);

}  // namespace tavrio::modules

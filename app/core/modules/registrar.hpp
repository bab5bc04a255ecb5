#pragma once
// How a module plugs into the application. Each module folder has one manifest, `register_module(Registrar&)`,
// that declares what the module brings; the registrar files every piece into the application's catalogue, so
// that the core names no module and a new module touches only its own folder and one line of main/modules.cpp.
//
// The registrar also applies what must never be forgotten: a module's router is mounted under its prefix behind
// the module switch, its base permission and the CSRF check (see routers.hpp).
//
// This is the light header a manifest includes: the shapes of what a module hands over, and the registrar. The
// catalogue the registrar fills, with everything it holds, is catalogue.hpp, which only the assembly reads.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/access/permission_def.hpp"
#include "app/core/background/task_pass.hpp"
#include "app/core/maintenance/integrity_check.hpp"
#include "app/core/modules/enabled_hook.hpp"
#include "app/core/shell/badge_counts.hpp"
#include "app/core/shell/dashboard_card.hpp"
#include "app/core/shell/search_target.hpp"

// Named here, declared by their own headers, which a manifest includes where it hands one over.
namespace tavrio {
struct ReportSpec;
namespace approvals {
struct EntityHandler;
}
namespace ledger_port {
struct RolePoster;
}
namespace notifications {
struct Generator;
}
namespace web {
class Router;
}
}  // namespace tavrio

namespace tavrio::modules {

// Everything the modules declared (catalogue.hpp).
class ModuleCatalogue;

// What one module's manifest declares. Every declaration is checked as it is made: a code of another module, a
// router slot, task or watch key the central tables do not hold, or a second declaration of one thing is a
// programming error (std::logic_error), found when the application is assembled. So is a notification generator
// under a name outside notifications::GENERATORS, and a report of another module, without a key or without its
// function.
class Registrar {
 public:
  // The key must be a module of the registry ("core" for the core's own entry).
  Registrar(std::string module_key, ModuleCatalogue& catalogue);

  [[nodiscard]] const std::string& module_key() const { return key_; }

  Registrar& permissions(const std::vector<PermissionDef>& codes);
  // The module's router, under the slot of the module's key.
  Registrar& router(const web::Router& routes);
  // A further router of the module, under another slot of the module ("efris" of the integrations module).
  Registrar& router(std::string_view slot_name, const web::Router& routes);
  // Routes of this module served by another module's router, under that router's prefix and guards and then
  // this module's switch, ahead of that router's own routes (the sales module's daily summary among the report
  // screens under "/reports"). The slot must be another module's, and filled by it.
  Registrar& routes_under(std::string_view slot_name, const web::Router& routes);
  Registrar& on_enabled(ModuleEnabledHook hook);
  // The work of a background task of the task table, in place of the core's placeholder.
  Registrar& task_body(std::string_view task, TaskPass body);
  // The counter of one of the rail's watch keys.
  Registrar& badge_count(std::string_view watch_key, CountRunner runner);
  // A kind of record the search box finds; its module must be this one.
  Registrar& search_target(SearchTarget target);
  // The notification generator of one of the fixed names (notifications::GENERATORS).
  Registrar& notification_generator(std::string_view name, notifications::Generator generator);
  // A document kind of this module that may need sign-off (approvals::register_entity).
  Registrar& approval_entity(approvals::EntityHandler handler);
  // The check of one of integrity::CHECK_SLOTS, with the rebuild its offences name as their fix where the slot
  // has one.
  Registrar& integrity_check(std::string_view key, integrity::IntegrityCheck check,
                             integrity::IntegrityRebuild rebuild = {});
  // The module's `MODULE_REPORTS`: reports whose module is this one, each key unique across the application.
  Registrar& reports(const std::vector<ReportSpec>& specs);
  // The one poster behind ledger_port::post_by_role (the accounting module's).
  Registrar& role_poster(ledger_port::RolePoster poster);
  // The module's dashboard cards, in the order the dashboard shows them; each key unique across the application.
  Registrar& cards(const std::vector<DashboardCard>& cards);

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

}  // namespace tavrio::modules

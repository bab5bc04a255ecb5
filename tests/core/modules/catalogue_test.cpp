// The catalogues fixed in one place each (the module registry, the rail, the module homes, the router table, the
// badge order and the search order) agree with one another and with what the modules' manifests declared: every
// module key they name exists, every permission code exists, every badge key of the rail has a counter or is
// knowingly pending. Checked on the real catalogues, and shown to catch each kind of slip on broken copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/core/modules/navigation.hpp"
#include "app/core/modules/registry.hpp"
#include "app/core/modules/routers.hpp"
#include "app/core/shell/navigation.hpp"
#include "app/core/shell/navigation_counts.hpp"
#include "main/catalogues.hpp"
#include "main/modules.hpp"

namespace tavrio {
namespace {

// The rail's badges whose counts wait for their modules' tables. A module that lands registers the counter and
// takes its key off this list.
const std::set<std::string> kPendingWatchKeys = {
    "vehicle_documents_expiring",
    "payroll_run_awaiting_approval",
    "timesheets_to_approve",
};

// The catalogues as data, so that a broken copy can be checked too.
struct Catalogues {
  // The first two sets are the reference: the rail, the homes, the router slots and the search
  // targets are checked against them.
  std::set<std::string> module_keys;
  std::set<std::string> permission_codes;
  modules::NavStructure rail;
  std::map<std::string, std::string> home_permissions;  // module → code
  // A list of pairs and not a map, so a module guarding several routers keeps each slot. The
  // permission may be empty.
  std::vector<std::pair<std::string, std::string>> router_slots;  // guarding module → base permission
  std::vector<std::string> watch_count_order;
  std::set<std::string> counted_keys;
  std::set<std::string> pending_keys;
  std::vector<SearchTarget> search_targets;
};

// Everything is copied out of the real catalogues, so a test can damage the result without
// touching what other tests read.
Catalogues real_catalogues() {
  Catalogues c;
  for (const auto& module : modules::REGISTRY()) c.module_keys.insert(module.key);
  const auto permissions = build_permission_registry();
  for (const auto& def : permissions.all()) c.permission_codes.insert(def.key());
  c.rail = modules::NAV_STRUCTURE;
  for (const auto& [module, code] : MODULE_HOME_PERMISSIONS) c.home_permissions.emplace(module, code);
  for (const auto& slot : modules::ROUTER_SLOTS) {
    // A slot without a guarding module has no key to check and is left out.
    if (!slot.module.empty()) c.router_slots.emplace_back(slot.module, slot.permission);
  }
  c.watch_count_order.assign(WATCH_COUNT_ORDER.begin(), WATCH_COUNT_ORDER.end());
  for (const auto& [key, runner] : module_catalogue().count_runners()) c.counted_keys.insert(key);
  c.pending_keys = kPendingWatchKeys;
  c.search_targets = module_catalogue().search_targets();
  return c;
}

// Every disagreement, one sentence each.
std::vector<std::string> catalogue_problems(const Catalogues& c) {
  // Problems are gathered and not cut off at the first, so one failing run shows all of them.
  std::vector<std::string> problems;
  const auto need_module = [&](const std::string& key, const std::string& where) {
    if (!c.module_keys.contains(key)) problems.push_back(where + " names the unknown module " + key);
  };
  const auto need_code = [&](const std::string& code, const std::string& where) {
    // An empty code means that no permission is asked for and passes. An empty module key gets no
    // such pass in the check above.
    if (!code.empty() && !c.permission_codes.contains(code)) problems.push_back(where + " needs the unknown code " + code);
  };
  // A set, so a badge shown at several destinations is reported once.
  std::set<std::string> rail_keys;
  for (const auto& [group, entry] : c.rail) {
    for (const auto& section : entry.sections) {
      for (const auto& destination : section.destinations) {
        const auto where = "the rail's \"" + destination.label + "\"";
        for (const auto& module : destination.modules) need_module(module, where);
        for (const auto& code : destination.permissions) need_code(code, where);
        if (destination.watch_key) rail_keys.insert(*destination.watch_key);
      }
    }
  }
  // The checks are independent, and one slip may yield several sentences: "period_stil_open" has
  // no counter and no place in the order either.
  for (const auto& key : rail_keys) {
    const bool counted = c.counted_keys.contains(key);
    // A key must be either counted or pending: neither is a badge without a number, both is a
    // pending entry that should have been removed when the counter landed.
    if (!counted && !c.pending_keys.contains(key)) problems.push_back("the badge " + key + " has no counter");
    if (counted && c.pending_keys.contains(key)) problems.push_back("the badge " + key + " is counted but listed as pending");
    if (std::ranges::find(c.watch_count_order, key) == c.watch_count_order.end()) {
      problems.push_back("the badge " + key + " has no place in the counting order");
    }
  }
  // The opposite direction: a counter whose badge has left the rail, or was renamed there, is
  // found only here.
  for (const auto& key : c.counted_keys) {
    if (!rail_keys.contains(key)) problems.push_back("the counter " + key + " counts no badge of the rail");
  }
  for (const auto& [module, code] : c.home_permissions) {
    need_module(module, "the home of " + module);
    need_code(code, "the home of " + module);
  }
  for (const auto& [module, code] : c.router_slots) {
    need_module(module, "the router of " + module);
    need_code(code, "the router of " + module);
  }
  for (const auto& target : c.search_targets) {
    need_module(target.module, "the search target " + target.type);
    need_code(target.permission, "the search target " + target.type);
  }
  return problems;
}

// Compared with an empty list, so that a failure prints the sentences themselves.
TEST(Catalogues, TheRealCataloguesAgree) { EXPECT_EQ(catalogue_problems(real_catalogues()), std::vector<std::string>{}); }

// Returns a reference into `c.rail`, so an assignment to the result changes the given copy. If
// several destinations share the label, the first in the rail's order is taken.
modules::NavDestination& first_destination(Catalogues& c, const std::string& label) {
  for (auto& [group, entry] : c.rail) {
    for (auto& section : entry.sections) {
      for (auto& destination : section.destinations) {
        if (destination.label == label) return destination;
      }
    }
  }
  // A label renamed on the real rail ends the test here with its name, so no slip is silently made
  // on nothing.
  throw std::logic_error("no destination " + label);
}

// `make` damages a copy and `problem` is the exact sentence expected from it, so rewording a
// message in catalogue_problems() means changing it here too.
struct Slip {
  const char* name;
  std::function<void(Catalogues&)> make;
  std::string problem;
};

TEST(Catalogues, EachKindOfSlipIsCaught) {
  const std::vector<Slip> slips = {
      {"a misspelled badge key", [](Catalogues& c) { first_destination(c, "Period still open").watch_key = "period_stil_open"; },
       "the badge period_stil_open has no counter"},
      {"a counter left on the pending list", [](Catalogues& c) { c.pending_keys.insert("period_still_open"); },
       "the badge period_still_open is counted but listed as pending"},
      {"a badge without a place in the order", [](Catalogues& c) { std::erase(c.watch_count_order, "low_stock"); },
       "the badge low_stock has no place in the counting order"},
      {"a misspelled permission code on the rail",
       [](Catalogues& c) { first_destination(c, "Period still open").permissions = {"accounting.close_periods"}; },
       "the rail's \"Period still open\" needs the unknown code accounting.close_periods"},
      {"a misspelled module key on the rail",
       [](Catalogues& c) { first_destination(c, "Period still open").modules = {"acounting"}; },
       "the rail's \"Period still open\" names the unknown module acounting"},
      {"a home's unknown code", [](Catalogues& c) { c.home_permissions["crm"] = "crm.look"; },
       "the home of crm needs the unknown code crm.look"},
      {"a router of an unknown module", [](Catalogues& c) { c.router_slots.emplace_back("billing", ""); },
       "the router of billing names the unknown module billing"},
      {"a search target of an unknown code",
       [](Catalogues& c) {
         // The type, module and permission are all filled in because the check reads all three;
         // "crm.see" is the slip.
         SearchTarget customers;
         customers.type = "Customers";
         customers.module = "crm";
         customers.permission = "crm.see";
         c.search_targets.push_back(customers);
       },
       "the search target Customers needs the unknown code crm.see"},
  };
  for (const auto& slip : slips) {
    // A fresh copy for each slip, so that no sentence is found because of an earlier one.
    auto broken = real_catalogues();
    slip.make(broken);
    const auto problems = catalogue_problems(broken);
    // Looks for the sentence among the others and does not compare the whole list, since a slip
    // may cause more than one problem.
    EXPECT_NE(std::ranges::find(problems, slip.problem), problems.end()) << slip.name;
  }
}

}  // namespace
}  // namespace tavrio

// The module registry, its dependency closure and presets, and the navigation rail built from the
// enabled modules and a role's codes.
#include "app/core/modules/registry.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/base/errors.hpp"
#include "app/core/modules/navigation.hpp"

namespace tavrio::modules {
namespace {

using Codes = std::set<std::string>;

// Keeps the order in which the registry is walked, which is the order of registration; the first
// test below relies on this.
std::vector<std::string> registry_keys() {
  std::vector<std::string> keys;
  for (const auto& module : REGISTRY()) keys.push_back(module.key);
  return keys;
}

KeySet every_module_key() {
  // The vector is kept in a variable because both iterators must come from the same object; two
  // calls would give iterators into two different temporaries.
  const auto keys = registry_keys();
  return {keys.begin(), keys.end()};
}

// Gathers every code asked for anywhere in the navigation. A user holding this set loses no
// destination for lack of a code, so only the switches could still shorten the rail.
Codes every_destination_code() {
  Codes codes;
  for (const auto& [name, group] : NAV_STRUCTURE) {
    for (const auto& section : group.sections) {
      for (const auto& target : section.destinations) {
        codes.insert(target.permissions.begin(), target.permissions.end());
      }
    }
  }
  return codes;
}

// Flattens the sections in their order. Tests that care which section an item stands in must look
// at the entry itself.
std::vector<std::string> item_names(const NavEntry& entry) {
  std::vector<std::string> names;
  for (const auto& section : entry.sections) {
    for (const auto& item : section.items) names.push_back(item.name);
  }
  return names;
}

// The result points into the rail given, so it may be used only while that rail lives. A null
// result means the group has no entry at all.
const NavEntry* entry_named(const Rail& rail, const std::string& group) {
  for (const auto& entry : rail) {
    if (entry.group == group) return &entry;
  }
  return nullptr;
}

TEST(ModulesRegistry, HoldsTheTwentyThreeModulesInRegistrationOrder) {
  // The order is part of the check: a module registered in another place fails here even if the
  // set of keys is the same.
  EXPECT_EQ(registry_keys(), (std::vector<std::string>{
                                 "core", "approvals", "notifications", "crm", "inventory", "sales", "purchasing",
                                 "accounting", "hr", "payroll", "projects", "assets", "manufacturing", "fleet",
                                 "integrations", "documents", "reports", "ai", "quotations", "jobs", "procurement",
                                 "costing", "deliveries"}));
  const auto& sales = REGISTRY().at("sales");
  EXPECT_EQ(sales.name, "Sales");
  EXPECT_EQ(sales.nav_group, "Sales");
  // Holds only what sales names directly. Core isn't among them; resolve adds it.
  EXPECT_EQ(sales.depends_on, (std::vector<std::string>{"crm", "inventory", "accounting"}));
  EXPECT_EQ(sales.icon, "ph-cash-register");
  EXPECT_EQ(REGISTRY().at("ai").name, "AI Assistant");
}

// Walks the registry once and sorts the keys by mark. Since whole sets are compared, a new module
// that gains one of the marks fails here until it is added on purpose.
TEST(ModulesRegistry, OnlyCoreIsCoreAndOnlyTheSharedInfrastructureIsAlwaysOn) {
  KeySet core;
  KeySet always_on;
  KeySet with_navigation_permission;
  for (const auto& module : REGISTRY()) {
    if (module.core) core.insert(module.key);
    if (module.always_on) always_on.insert(module.key);
    // The permission is optional, so this asks whether one is set at all, not what it says.
    if (module.navigation_permission) with_navigation_permission.insert(module.key);
  }
  // Core carries the core mark but not the always-on one, so code asking what can't be switched
  // off has to look at both.
  EXPECT_EQ(core, KeySet{"core"});
  EXPECT_EQ(always_on, (KeySet{"approvals", "documents", "notifications"}));
  EXPECT_EQ(with_navigation_permission, KeySet{"integrations"});
  EXPECT_EQ(REGISTRY().at("integrations").navigation_permission, "core.manage_settings");
}

TEST(ModulesRegistry, EveryDependencyIsRegisteredAndEveryGroupHasAnIcon) {
  for (const auto& module : REGISTRY()) {
    EXPECT_TRUE(NAV_GROUP_ICONS.contains(module.nav_group)) << module.key;
    // A dependency must be registered because resolve follows it by key and throws on one it
    // doesn't know.
    for (const auto& dependency : module.depends_on) EXPECT_TRUE(REGISTRY().contains(dependency)) << module.key;
  }
}

TEST(ModulesRegistry, ADuplicateKeyIsRefused) {
  // A registry of its own keeps the duplicate away from the shared one that the other tests read.
  ModuleRegistry registry;
  registry.register_module({.key = "crm", .name = "Customers", .nav_group = "Sales"});
  try {
    registry.register_module({.key = "crm", .name = "Clients", .nav_group = "Sales"});
    FAIL() << "a second crm was accepted";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "duplicate module key: crm");
  }
  // The refused entry must not have replaced the first: "Customers" stays and "Clients" leaves no
  // trace.
  EXPECT_EQ(registry.at("crm").name, "Customers");
}

TEST(ModulesRegistry, ResolveGivesTheWholeClosureWithCore) {
  struct Case {
    KeySet keys;
    KeySet closure;
  };
  // An empty set still gives core. With fleet and hr, fleet brings assets and accounting while hr
  // adds nothing but itself, so overlapping closures simply merge. The always-on modules appear
  // only when named, as in the last case.
  const std::vector<Case> cases = {
      {{}, {"core"}},
      {{"sales"}, {"sales", "crm", "inventory", "accounting", "core"}},
      {{"projects"}, {"projects", "inventory", "sales", "hr", "payroll", "crm", "accounting", "core"}},
      {{"costing"}, {"costing", "jobs", "quotations", "inventory", "crm", "core"}},
      {{"fleet", "hr"}, {"fleet", "assets", "accounting", "hr", "core"}},
      {{"core", "approvals"}, {"core", "approvals"}},
  };
  for (const auto& [keys, closure] : cases) EXPECT_EQ(resolve(keys), closure);
}

TEST(ModulesRegistry, ResolveAndAtRefuseAnUnknownKey) {
  // One unknown key refuses the whole set; the closure of sales isn't returned without it.
  EXPECT_THROW((void)resolve({"sales", "bakery"}), ValueError);
  try {
    (void)REGISTRY().at("bakery");
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "unknown module: bakery");
  }
}

TEST(ModulesRegistry, EachPresetSwitchesOnItsKeysAndWhatTheyNeed) {
  // The keys a preset lists and those its closure adds are kept apart, so a failure tells whether
  // the preset or a dependency has changed.
  struct Case {
    std::string category;
    KeySet listed;
    KeySet added;
  };
  const std::vector<Case> cases = {
      {"retail", {"crm", "inventory", "sales", "purchasing", "reports"}, {"accounting"}},
      {"services", {"crm", "sales", "projects", "reports"}, {"inventory", "accounting", "hr", "payroll"}},
      {"manufacturing",
       {"sales", "purchasing", "assets", "manufacturing", "reports"},
       {"crm", "inventory", "accounting"}},
      {"transport",
       {"hr", "projects", "fleet", "reports"},
       {"crm", "inventory", "sales", "accounting", "payroll", "assets"}},
      {"institution",
       {"sales", "purchasing", "hr", "payroll", "assets", "reports", "procurement"},
       {"crm", "inventory", "accounting"}},
      {"contracting",
       {"crm", "inventory", "sales", "purchasing", "accounting", "reports", "quotations", "jobs", "procurement",
        "costing", "deliveries"},
       {"hr"}},
  };
  // Equal sizes together with the lookup below mean that no preset exists beyond those in the
  // table.
  ASSERT_EQ(PRESETS.size(), cases.size());
  for (const auto& [category, listed, added] : cases) {
    ASSERT_TRUE(PRESETS.contains(category)) << category;
    EXPECT_EQ(PRESETS.at(category), listed) << category;
    KeySet expected = listed;
    expected.insert(added.begin(), added.end());
    // Core is in every closure, so it is added here and not repeated in each case. Retail, for
    // example, has five listed keys, accounting and core, seven in all.
    expected.insert("core");
    EXPECT_EQ(resolve(PRESETS.at(category)), expected) << category;
  }
}

TEST(ModulesRegistry, DependentsAreTransitiveAndPassOverStaleKeys) {
  // The second argument limits the answer to modules that are running. "legacy" isn't in the
  // registry and must be passed over without an error.
  const KeySet running = {"core", "crm", "inventory", "accounting", "sales", "hr", "payroll", "projects", "legacy"};
  // Accounting, hr and payroll run too but don't need inventory, so only projects and sales are
  // named.
  EXPECT_EQ(dependents("inventory", running), (KeySet{"projects", "sales"}));
  EXPECT_EQ(dependents("payroll", running), KeySet{"projects"});
  // Nothing running needs projects, so the answer is empty, which is what lets disable go ahead.
  EXPECT_EQ(dependents("projects", running), KeySet{});
  // Inventory is in the set but doesn't need crm, so it isn't counted among the dependents.
  EXPECT_EQ(dependents("crm", {"core", "crm", "inventory", "quotations", "jobs", "costing"}),
            (KeySet{"costing", "jobs", "quotations"}));
}

TEST(ModulesNavigation, SixGroupsEachWithDoFindAndNeedsAttention) {
  struct Case {
    std::string group;
    std::string heading;
    std::size_t destinations;
  };
  const std::vector<Case> cases = {{"Sales", "Sell", 12},     {"Stock", "Stock & Buying", 13},
                                   {"Work", "Work", 14},      {"Finance", "Finance", 12},
                                   {"People", "People", 16},  {"System", "System", 7}};
  // The loop reads both lists by the same index, so a difference in length has to end the test
  // here.
  ASSERT_EQ(NAV_STRUCTURE.size(), cases.size());
  std::vector<std::string> dangerous;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, group] = NAV_STRUCTURE[i];
    EXPECT_EQ(name, cases[i].group);
    EXPECT_EQ(group.heading, cases[i].heading);
    // Must be an ASSERT: the three lines below index the sections directly.
    ASSERT_EQ(group.sections.size(), 3U) << name;
    EXPECT_EQ(group.sections[0].label, "Do");
    EXPECT_EQ(group.sections[1].label, "Find");
    EXPECT_EQ(group.sections[2].label, "Needs attention");
    std::size_t count = 0;
    for (const auto& section : group.sections) {
      count += section.destinations.size();
      for (const auto& target : section.destinations) {
        if (target.danger) dangerous.push_back(target.label);
        // A mistyped module key would name a module that can't be switched on, and the destination
        // would never show.
        for (const auto& key : target.modules) EXPECT_TRUE(REGISTRY().contains(key)) << target.label;
      }
    }
    EXPECT_EQ(count, cases[i].destinations) << name;
  }
  // Collected over all six groups, so marking a second destination as dangerous anywhere fails
  // here.
  EXPECT_EQ(dangerous, std::vector<std::string>{"Overdue accounts"});
}

TEST(ModulesNavigation, EverythingOnAndEveryCodeHeldKeepsEveryDestination) {
  // With nothing filtered out, the rail must match the structure group by group, which gives the
  // other rail tests a full one to cut down from.
  const auto rail = build_rail(every_module_key(), every_destination_code());
  ASSERT_EQ(rail.size(), NAV_STRUCTURE.size());
  for (std::size_t i = 0; i < rail.size(); ++i) {
    const auto& group = NAV_STRUCTURE[i].second;
    EXPECT_EQ(rail[i].group, NAV_STRUCTURE[i].first);
    EXPECT_EQ(rail[i].description, group.description);
    // A group links to the first destination of its first section. When destinations are filtered
    // out, the link moves to the first one left.
    EXPECT_EQ(rail[i].url, group.sections.front().destinations.front().url);
    std::size_t count = 0;
    for (const auto& section : group.sections) count += section.destinations.size();
    EXPECT_EQ(rail[i].destination_count, count);
  }
}

TEST(ModulesNavigation, MyPayslipsNeedsNoCodeWhilePayrollIsOn) {
  // The user holds no code, so what remains is only what asks for none. Payroll's one such
  // destination is enough to keep the People group.
  const auto rail = build_rail(resolve({"payroll"}), {});
  ASSERT_EQ(rail.size(), 1U);
  EXPECT_EQ(rail[0].group, "People");
  EXPECT_EQ(item_names(rail[0]), std::vector<std::string>{"My payslips"});
  // "Find" stands at index 0 although "Do" comes first in the structure: a section left without
  // items is dropped.
  EXPECT_EQ(rail[0].sections[0].name, "Find");
  EXPECT_EQ(rail[0].url, "/payroll/my-payslips");
  EXPECT_EQ(rail[0].destination_count, 1U);
  // With hr alone nothing is open without a code, and a group without items is left out entirely,
  // not shown empty.
  EXPECT_TRUE(build_rail(resolve({"hr"}), {}).empty());
}

TEST(ModulesNavigation, OverdueAccountsNeedsCrmAndReportsButOnlyReportsView) {
  // The rail is kept in a variable because entry_named returns a pointer into it, which is read
  // further down.
  const auto rail = build_rail(resolve({"crm", "reports"}), {"reports.view"});
  const auto* sales = entry_named(rail, "Sales");
  ASSERT_NE(sales, nullptr);
  ASSERT_EQ(item_names(*sales), std::vector<std::string>{"Overdue accounts"});
  // The destination lists two modules but only one code, so holding crm.view isn't needed.
  const auto& item = sales->sections[0].items[0];
  EXPECT_EQ(sales->sections[0].name, "Needs attention");
  // The item's key is the first of its modules, not a name of its own.
  EXPECT_EQ(item.key, "crm");
  EXPECT_EQ(item.modules, (std::vector<std::string>{"crm", "reports"}));
  EXPECT_EQ(item.watch_key, "overdue_accounts");
  EXPECT_TRUE(item.danger);
  // Either module alone isn't enough: all modules of a destination must be on. The rails here are
  // temporaries, so the pointer is only compared with null and never followed.
  EXPECT_EQ(entry_named(build_rail(resolve({"crm"}), {"reports.view"}), "Sales"), nullptr);
  EXPECT_EQ(entry_named(build_rail(resolve({"reports"}), {"reports.view"}), "Sales"), nullptr);
}

TEST(ModulesNavigation, AGroupStartsAtTheFirstDestinationTheUserHolds) {
  // The closure also switches on inventory and accounting, so it is the missing codes, not the
  // switches, that keep their groups off the rail.
  const auto rail = build_rail(resolve({"sales"}), {"sales.view"});
  ASSERT_EQ(rail.size(), 1U) << "no Stock or Finance entry for a user holding none of their codes";
  EXPECT_EQ(rail[0].group, "Sales");
  // Destinations before the invoices ask for codes this user lacks, so the group's link passes
  // over them and doesn't lead to a refused page.
  EXPECT_EQ(rail[0].url, "/sales/invoices");
  EXPECT_EQ(item_names(rail[0]), std::vector<std::string>{"Invoices"});
}

TEST(ModulesNavigation, TheRailAsTheTemplatesReadIt) {
  // The groups are keyed by name in an ordered object, so the template can walk them in rail
  // order; a plain JSON object would sort them by name.
  const auto json = rail_to_json(build_rail(resolve({"crm", "reports"}), {"crm.view", "reports.view"}));
  ASSERT_EQ(json.size(), 3U);
  EXPECT_EQ(json.begin().key(), "Sales");
  const auto& sales = json.at("Sales");
  EXPECT_EQ(sales.at("heading"), "Sell");
  EXPECT_EQ(sales.at("url"), "/crm/customers");
  // Counts Customers and Overdue accounts, the two destinations left under Sales.
  EXPECT_EQ(sales.at("destination_count"), 2);
  const auto& find = sales.at("sections").at(0);
  EXPECT_EQ(find.at("name"), "Find");
  // Compares the whole item, so a field added, dropped or renamed is noticed. A destination
  // without a watch key still carries the field, as null.
  EXPECT_EQ(find.at("items").at(0),
            (nlohmann::ordered_json{{"key", "crm"},
                                    {"name", "Customers"},
                                    {"url", "/crm/customers"},
                                    {"icon", "ph-user-circle"},
                                    {"modules", {"crm"}},
                                    {"permissions", {"crm.view"}},
                                    {"watch_key", nullptr},
                                    {"danger", false}}));
  // Needs attention is at index 1 and not 2, since the empty Do section was dropped.
  EXPECT_EQ(sales.at("sections").at(1).at("items").at(0).at("watch_key"), "overdue_accounts");
}

}  // namespace
}  // namespace tavrio::modules

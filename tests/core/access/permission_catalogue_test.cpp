// The permission catalogue collected from every package: its size, its texts and its package list.
#include "main/catalogues.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace tavrio {
namespace {

namespace fs = std::filesystem;

// Searches the registry by full code and returns the text as a string of its own. An unknown code
// gives nothing, which equals no expected text, so the caller's comparison fails instead of
// reading past the end.
std::optional<std::string> description_of(const PermissionRegistry& registry, const std::string& code) {
  const auto& all = registry.all();
  const auto found = std::ranges::find_if(all, [&](const PermissionDef& def) { return def.key() == code; });
  if (found == all.end()) return std::nullopt;
  return found->description;
}

std::set<std::string> listed_packages() {
  std::set<std::string> names;
  for (const auto& package : package_permissions()) names.emplace(package.package);
  return names;
}

// The packages under a folder of the tree that carry a permissions unit.
std::set<std::string> packages_with_permissions_under(const fs::path& folder) {
  // Looks at direct children only and keeps the last part of each path. A folder that does not
  // exist makes directory_iterator throw, so a wrong path fails the test instead of passing with
  // an empty set.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory() && fs::exists(entry.path() / "permissions.hpp")) {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

TEST(PermissionCatalogue, RegistryHoldsEveryDeclaredCodeExactlyOnce) {
  std::size_t declared = 0;
  // Counted per package before the registry is built, so a code declared in two places adds two
  // here.
  for (const auto& package : package_permissions()) declared += package.declarations.size();

  const auto registry = build_permission_registry();

  // A fixed total: adding or removing a permission means changing this number as well.
  EXPECT_EQ(registry.all().size(), 111U);
  EXPECT_EQ(declared, registry.all().size()) << "a code is declared twice";
}

TEST(PermissionCatalogue, DescriptionsAreTheTextsTheRolesScreenShows) {
  struct Case {
    std::string code;
    std::string description;
  };
  const Case cases[] = {
      {"core.manage_users", "Create, edit, and deactivate user accounts"},
      {"approvals.act", "Approve or reject assigned requests"},
      {"sales.override_price", "Override a line price or discount"},
      {"hr.attendance_backdate", "Mark attendance for a date more than 7 days in the past"},
      {"payroll.view_all", "View any employee's payslips, not just your own"},
      {"reports.view_all_branches", "See a consolidated, all-branch view instead of just the active branch"},
  };
  const auto registry = build_permission_registry();
  for (const auto& c : cases) {
    EXPECT_EQ(description_of(registry, c.code), c.description) << c.code;
  }
}

TEST(PermissionCatalogue, EveryCodeBelongsToTheModuleOfItsPackage) {
  for (const auto& package : package_permissions()) {
    for (const auto& def : package.declarations) {
      EXPECT_EQ(def.module, package.package) << def.key();
      EXPECT_FALSE(def.action.empty()) << package.package;
      EXPECT_FALSE(def.description.empty()) << def.key();
    }
  }
}

TEST(PermissionCatalogue, CoreUnitsComeFirstThenModulesInNameOrder) {
  const auto packages = package_permissions();
  // An ASSERT, because the indexes and subspan(3) below are undefined on a shorter list. With
  // exactly three packages the rest is empty and counts as sorted.
  ASSERT_GE(packages.size(), 3U);
  EXPECT_EQ(packages[0].package, "core");
  EXPECT_EQ(packages[1].package, "approvals");
  EXPECT_EQ(packages[2].package, "notifications");
  // The projection compares the package names only; the first three are left out because their
  // order is fixed, not alphabetical.
  EXPECT_TRUE(std::ranges::is_sorted(packages.subspan(3), {}, &PackagePermissions::package));
}

TEST(PermissionCatalogue, EveryPackageWithAPermissionsUnitIsListed) {
  // The macro must expand to a string literal, since it is joined to "/app" at compile time. The
  // test reads the source tree when it runs, so the tree must still be at that path.
  const fs::path app = TAVRIO_SOURCE_DIR "/app";
  const auto listed = listed_packages();
  for (const auto& folder : {app / "core", app / "modules"}) {
    for (auto name : packages_with_permissions_under(folder)) {
      // The core's own codes are declared beside its permission checks, in its access room.
      if (folder == app / "core" && name == "access") name = "core";
      // Checks one direction only: a listed package that has no such folder goes unnoticed here.
      EXPECT_TRUE(listed.contains(name)) << name << " declares permissions but is not collected";
    }
  }
}

}  // namespace
}  // namespace tavrio

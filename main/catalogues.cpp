/*
 * Turns what the modules declared into the forms the application installs. Permission packages are
 * sorted once into a fixed order, and the registry is filled in that order; approval handlers go
 * straight to the approval engine in catalogue order.
 */
#include "main/catalogues.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "app/core/approvals/entity.hpp"
#include "main/modules.hpp"

namespace tavrio {

namespace {

// The core's own list first, then the core's units that declare codes of their own.
constexpr std::array<std::string_view, 3> kCoreUnits = {"core", "approvals", "notifications"};

// A package not in the list gets the end position, 3, so "approvals" (1) sorts before any business
// module, and equal ranks fall back to the name.
std::size_t catalogue_rank(const PackagePermissions& package) {
  const auto unit = std::ranges::find(kCoreUnits, package.package);
  return static_cast<std::size_t>(unit - kCoreUnits.begin());
}

std::vector<PackagePermissions> ordered_packages() {
  auto packages = module_catalogue().permissions();
  std::ranges::sort(packages, [](const PackagePermissions& a, const PackagePermissions& b) {
    return std::pair(catalogue_rank(a), a.package) < std::pair(catalogue_rank(b), b.package);
  });
  return packages;
}

}  // namespace

std::span<const PackagePermissions> package_permissions() {
  // Sorted at the first call and kept for the life of the process, so the returned span stays
  // valid.
  static const std::vector<PackagePermissions> packages = ordered_packages();
  return packages;
}

PermissionRegistry build_permission_registry() {
  PermissionRegistry registry;
  for (const auto& package : package_permissions()) registry.add(package.declarations);
  return registry;
}

void register_approval_entities() {
  for (const auto& handler : module_catalogue().approval_entities()) approvals::register_entity(handler);
}

}  // namespace tavrio

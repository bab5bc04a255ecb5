#include "main/catalogues.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "app/core/approvals/entity.hpp"
#include "main/modules.hpp"

namespace tavrio {

namespace {

// The core's units that declare codes of their own; they come right after the core's list.
constexpr std::array<std::string_view, 2> kCoreUnits = {"approvals", "notifications"};

std::size_t catalogue_rank(const PackagePermissions& package) {
  const auto unit = std::ranges::find(kCoreUnits, package.package);
  return static_cast<std::size_t>(unit - kCoreUnits.begin());
}

std::vector<PackagePermissions> ordered_packages() {
  std::vector<PackagePermissions> packages = {{"core", CORE_PERMISSIONS}};
  auto declared = module_catalogue().permissions();
  std::ranges::sort(declared, [](const PackagePermissions& a, const PackagePermissions& b) {
    return std::pair(catalogue_rank(a), a.package) < std::pair(catalogue_rank(b), b.package);
  });
  packages.insert(packages.end(), declared.begin(), declared.end());
  return packages;
}

}  // namespace

std::span<const PackagePermissions> package_permissions() {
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
